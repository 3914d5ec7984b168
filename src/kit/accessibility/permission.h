#pragma once
// The three privacy permissions the program needs, the set granted at one moment, and
// the interface through which the rest of the program reads and requests them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class Permission { accessibility, microphone, screenRecording };

inline constexpr Permission kAllPermissions[] = {Permission::accessibility, Permission::microphone,
                                                 Permission::screenRecording};

std::string_view rawValue(Permission permission);
template <>
std::optional<Permission> fromRawValue<Permission>(std::string_view text);

// Written as its raw value.
void to_json(nlohmann::json& j, const Permission& value);
void from_json(const nlohmann::json& j, Permission& value);

struct PermissionStatus {
  std::set<Permission> grants;

  PermissionStatus() = default;
  explicit PermissionStatus(std::set<Permission> granted) : grants(std::move(granted)) {}
  // {accessibility} when true, else nothing.
  static PermissionStatus accessibilityOnly(bool accessibility);

  bool isGranted(Permission permission) const { return grants.count(permission) != 0; }
  // The given set is a subset of the grants (true for the empty set).
  bool isGranted(const std::set<Permission>& allOf) const;
  bool accessibility() const { return isGranted(Permission::accessibility); }
  // Only accessibility counts.
  bool isFullyGranted() const { return accessibility(); }

  bool operator==(const PermissionStatus&) const = default;
};

class PermissionChecking {
 public:
  virtual ~PermissionChecking() = default;
  // The present grants, read without asking the user.
  virtual PermissionStatus current() const = 0;
  // Asks for accessibility when missing; whether it is granted afterwards.
  virtual bool requestAccessibility() = 0;
  // Asks for one permission; whether it is granted afterwards. May block while asking:
  // call it off the main thread. The default asks for accessibility through
  // requestAccessibility() and answers the other two from current() without asking.
  virtual bool request(Permission permission);
};

// The three checks a checker runs; each answers whether its permission holds now.
struct PermissionProbes {
  std::function<bool()> accessibility;
  std::function<bool()> microphone;
  std::function<bool()> screenRecording;
};

// A checker over three probes. On this platform nothing can be granted from inside
// the program: a request probes again and logs what it saw ("permissions" category).
//
// A probe named in `background` may take long (a sound server that stalls): current()
// never runs it but answers from the last probe of it that ended (not granted before the
// first). It runs on a background thread at refreshInBackground() (one at a time; a call
// while one runs does nothing) and on the caller's thread in each request(); when its
// answer changes, `onChanged` is called on the probing thread.
class ProbingPermissionChecker : public PermissionChecking {
 public:
  explicit ProbingPermissionChecker(PermissionProbes probes, std::set<Permission> background = {});

  PermissionStatus current() const override;
  bool requestAccessibility() override;
  bool request(Permission permission) override;

  // Set before the first refresh; any thread.
  void setOnChanged(std::function<void()> onChanged);
  // Starts a background probe of every background permission; returns at once.
  void refreshInBackground();
  // Whether a background probe is running.
  bool isProbing() const;

 private:
  struct Answers;
  bool probe(Permission permission) const;
  // Runs the probe here and keeps its answer; false for a permission without a probe.
  bool probeAndKeep(Permission permission);
  PermissionProbes probes_;
  std::set<Permission> background_;
  // Shared with background probes, which may outlive the checker.
  std::shared_ptr<Answers> answers_;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::PermissionStatus> {
  std::size_t operator()(const kestrova::PermissionStatus& s) const noexcept {
    std::size_t bits = 0;
    for (auto p : s.grants) bits |= std::size_t{1} << static_cast<int>(p);
    return std::hash<std::size_t>{}(bits);
  }
};
