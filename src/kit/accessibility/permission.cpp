#include "kit/accessibility/permission.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kit/support/log.h"

namespace kestrova {

std::string_view rawValue(Permission permission) {
  switch (permission) {
    case Permission::accessibility: return "accessibility";
    case Permission::microphone: return "microphone";
    case Permission::screenRecording: return "screenRecording";
  }
  return "accessibility";
}

template <>
std::optional<Permission> fromRawValue<Permission>(std::string_view text) {
  for (auto p : kAllPermissions)
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

void to_json(nlohmann::json& j, const Permission& value) { j = std::string(rawValue(value)); }

void from_json(const nlohmann::json& j, Permission& value) {
  const auto parsed = fromRawValue<Permission>(j.get<std::string>());
  if (!parsed) throw nlohmann::json::type_error::create(302, "unknown permission " + j.get<std::string>(), &j);
  value = *parsed;
}

PermissionStatus PermissionStatus::accessibilityOnly(bool accessibility) {
  PermissionStatus status;
  if (accessibility) status.grants.insert(Permission::accessibility);
  return status;
}

bool PermissionStatus::isGranted(const std::set<Permission>& allOf) const {
  return std::includes(grants.begin(), grants.end(), allOf.begin(), allOf.end());
}

bool PermissionChecking::request(Permission permission) {
  if (permission == Permission::accessibility) return requestAccessibility();
  return current().isGranted(permission);
}

bool ProbingPermissionChecker::probe(Permission permission) const {
  const std::function<bool()>* probe = nullptr;
  switch (permission) {
    case Permission::accessibility: probe = &probes_.accessibility; break;
    case Permission::microphone: probe = &probes_.microphone; break;
    case Permission::screenRecording: probe = &probes_.screenRecording; break;
  }
  return probe && *probe && (*probe)();
}

PermissionStatus ProbingPermissionChecker::current() const {
  PermissionStatus status;
  for (auto p : kAllPermissions)
    if (probe(p)) status.grants.insert(p);
  return status;
}

bool ProbingPermissionChecker::requestAccessibility() { return probe(Permission::accessibility); }

bool ProbingPermissionChecker::request(Permission permission) {
  const Logger& log = Log::permissions();
  switch (permission) {
    case Permission::accessibility: {
      const bool trusted = probe(Permission::accessibility);
      log.notice("request(accessibility): trusted={} → probing again if untrusted", trusted);
      const bool result = trusted || probe(Permission::accessibility);
      log.notice("request(accessibility): result={}", result);
      return result;
    }
    case Permission::microphone: {
      const bool before = probe(Permission::microphone);
      log.notice("request(microphone): preStatus={} → probing the sound server", before ? "authorized" : "denied");
      const bool granted = probe(Permission::microphone);
      log.notice("request(microphone): result granted={}", granted);
      return granted;
    }
    case Permission::screenRecording: {
      const bool preflight = probe(Permission::screenRecording);
      log.notice("request(screenRecording): preflight={} → {}", preflight,
                 preflight ? "already granted" : "probing the screen image");
      if (preflight) return true;
      const bool granted = probe(Permission::screenRecording);
      log.notice("request(screenRecording): result granted={}", granted);
      return granted;
    }
  }
  return false;
}

}  // namespace kestrova
