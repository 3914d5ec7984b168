/*
 * Turns an on/off request into at most one change call on the service, after comparing it with the
 * status read just before.
 */
#include "kit/support/login_item.h"

#include <exception>

#include "kit/support/log.h"

namespace kestrova {

std::string_view rawValue(LoginItemService::Status status) {
  switch (status) {
    case LoginItemService::Status::notRegistered: return "notRegistered";
    case LoginItemService::Status::enabled: return "enabled";
    case LoginItemService::Status::requiresApproval: return "requiresApproval";
    case LoginItemService::Status::notFound: return "notFound";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "notFound";
}

namespace LoginItem {

bool isEnabled(const LoginItemService& service) {
  try {
    return service.status() == LoginItemService::Status::enabled;
  } catch (const std::exception&) {
    // An unreadable status counts as off, so setEnabled(true) still tries to register and
    // setEnabled(false) does nothing.
    return false;
  }
}

void setEnabled(LoginItemService& service, bool on) {
  const bool enabled = isEnabled(service);
  // With requiresApproval, enabled is false: on registers again, off returns here.
  if (on == enabled) return;
  try {
    if (on) {
      service.register_();
    } else {
      service.unregister();
    }
  } catch (const std::exception& error) {
    Log::app().error("login item update failed: {}", error.what());
  }
}

}  // namespace LoginItem
}  // namespace kestrova
