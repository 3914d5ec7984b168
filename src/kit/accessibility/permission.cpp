/*
 * Turns permissions into text and JSON and back, and finds out which are granted by running
 * probes. The probing checker treats permissions in two ways: those in its background set are
 * answered from the last kept result, the others are probed whenever the status is asked for. Kept
 * results change through a request or a background round, and a change calls the listener. They
 * live in a shared, mutex-guarded block that a background round holds on to as well, so it can
 * outlast the checker.
 */
#include "kit/accessibility/permission.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kit/support/log.h"
#include "kit/support/task.h"

namespace kestrova {

std::string_view rawValue(Permission permission) {
  switch (permission) {
    case Permission::accessibility: return "accessibility";
    case Permission::microphone: return "microphone";
    case Permission::screenRecording: return "screenRecording";
  }
  // Reached only by a value outside the enum.
  return "accessibility";
}

template <>
std::optional<Permission> fromRawValue<Permission>(std::string_view text) {
  // Compares with rawValue, so the spellings exist in one place. The match is exact: "microphone"
  // is found, "Microphone" gives nullopt.
  for (auto p : kAllPermissions)
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

void to_json(nlohmann::json& j, const Permission& value) { j = std::string(rawValue(value)); }

void from_json(const nlohmann::json& j, Permission& value) {
  const auto parsed = fromRawValue<Permission>(j.get<std::string>());
  // The same exception type that get throws for a value that is not a string, so a caller catches
  // one type for both. `value` is left untouched on failure.
  if (!parsed) throw nlohmann::json::type_error::create(302, "unknown permission " + j.get<std::string>(), &j);
  value = *parsed;
}

PermissionStatus PermissionStatus::accessibilityOnly(bool accessibility) {
  PermissionStatus status;
  if (accessibility) status.grants.insert(Permission::accessibility);
  return status;
}

bool PermissionStatus::isGranted(const std::set<Permission>& allOf) const {
  // Needs both ranges sorted, which std::set guarantees. With accessibility and microphone
  // granted, asking for microphone is true, asking for microphone and screenRecording is false,
  // and an empty set is always true.
  return std::includes(grants.begin(), grants.end(), allOf.begin(), allOf.end());
}

// By default only accessibility has a request of its own; for the others this reports the current
// state.
bool PermissionChecking::request(Permission permission) {
  if (permission == Permission::accessibility) return requestAccessibility();
  return current().isGranted(permission);
}

struct ProbingPermissionChecker::Answers {
  std::mutex mutex;
  std::map<Permission, bool> granted;
  bool probing = false;
  std::function<void()> onChanged;

  void keep(Permission permission, bool value) {
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex);
      // A permission not seen before starts as false here, so a first answer of true counts as a
      // change and a first false does not.
      bool& kept = granted[permission];
      if (kept != value) notify = onChanged;
      kept = value;
    }
    // Called on a copy after the lock is released, since the listener may well call current(),
    // which takes the same mutex. It runs on the thread that brought the answer.
    if (notify) notify();
  }
};

ProbingPermissionChecker::ProbingPermissionChecker(PermissionProbes probes, std::set<Permission> background)
    : probes_(std::move(probes)), background_(std::move(background)), answers_(std::make_shared<Answers>()) {}

bool ProbingPermissionChecker::probe(Permission permission) const {
  const std::function<bool()>* probe = nullptr;
  switch (permission) {
    case Permission::accessibility: probe = &probes_.accessibility; break;
    case Permission::microphone: probe = &probes_.microphone; break;
    case Permission::screenRecording: probe = &probes_.screenRecording; break;
  }
  // A permission whose probe was not supplied counts as not granted.
  return probe && *probe && (*probe)();
}

bool ProbingPermissionChecker::probeAndKeep(Permission permission) {
  const bool granted = probe(permission);
  if (background_.count(permission)) answers_->keep(permission, granted);
  return granted;
}

PermissionStatus ProbingPermissionChecker::current() const {
  PermissionStatus status;
  std::map<Permission, bool> kept;
  {
    std::lock_guard lock(answers_->mutex);
    // Copied so that the probes below run without the lock and a slow one does not block keep().
    kept = answers_->granted;
  }
  for (auto p : kAllPermissions) {
    // A background permission reads as not granted until its first answer has been kept.
    const bool granted = background_.count(p) ? kept[p] : probe(p);
    if (granted) status.grants.insert(p);
  }
  return status;
}

void ProbingPermissionChecker::setOnChanged(std::function<void()> onChanged) {
  std::lock_guard lock(answers_->mutex);
  answers_->onChanged = std::move(onChanged);
}

void ProbingPermissionChecker::refreshInBackground() {
  if (background_.empty()) return;
  {
    std::lock_guard lock(answers_->mutex);
    // A call during a running round is dropped, not queued; that round's answers serve both
    // callers.
    if (answers_->probing) return;
    answers_->probing = true;
  }
  // The probes and the answers are the task's own, so the checker may go first.
  BackgroundTask task("perm-probe", [answers = answers_, probes = probes_, background = background_](std::stop_token) {
    // A local checker, used only for its probe(). The results go into the shared answers one at a
    // time, so the listener can be called while isProbing() is still true.
    const ProbingPermissionChecker probing(probes);
    for (auto p : background) answers->keep(p, probing.probe(p));
    std::lock_guard lock(answers->mutex);
    answers->probing = false;
  });
  task.detach();
}

bool ProbingPermissionChecker::isProbing() const {
  std::lock_guard lock(answers_->mutex);
  return answers_->probing;
}

bool ProbingPermissionChecker::requestAccessibility() { return probeAndKeep(Permission::accessibility); }

// Probes on the calling thread, background permissions included, so it can block, and the listener
// may run before it returns.
bool ProbingPermissionChecker::request(Permission permission) {
  const Logger& log = Log::permissions();
  switch (permission) {
    case Permission::accessibility: {
      const bool trusted = probeAndKeep(Permission::accessibility);
      log.notice("request(accessibility): trusted={} → probing again if untrusted", trusted);
      // The second probe runs only if the first one failed.
      const bool result = trusted || probeAndKeep(Permission::accessibility);
      log.notice("request(accessibility): result={}", result);
      return result;
    }
    case Permission::microphone: {
      // For a background microphone this is the kept answer and may be out of date. It only feeds
      // the log: the probe below decides, so a kept true can still end in a false result.
      const bool before = background_.count(Permission::microphone) ? current().isGranted(Permission::microphone)
                                                                    : probeAndKeep(Permission::microphone);
      log.notice("request(microphone): preStatus={} → probing the sound server", before ? "authorized" : "denied");
      const bool granted = probeAndKeep(Permission::microphone);
      log.notice("request(microphone): result granted={}", granted);
      return granted;
    }
    case Permission::screenRecording: {
      const bool preflight = probeAndKeep(Permission::screenRecording);
      log.notice("request(screenRecording): preflight={} → {}", preflight,
                 preflight ? "already granted" : "probing the screen image");
      if (preflight) return true;
      const bool granted = probeAndKeep(Permission::screenRecording);
      log.notice("request(screenRecording): result granted={}", granted);
      return granted;
    }
  }
  return false;
}

}  // namespace kestrova
