#pragma once
// Starting the program at login. The state lives in the system's login-item service;
// LoginItem only reads it and changes it when it differs from what is asked. A failed
// change is logged once and not retried: the next read shows what the system holds.
#include <string_view>

namespace kestrova {

// The system's record of the program as a login item.
class LoginItemService {
 public:
  enum class Status { notRegistered, enabled, requiresApproval, notFound };

  virtual ~LoginItemService() = default;
  virtual Status status() const = 0;
  // Each throws an exception whose what() describes the failure.
  virtual void register_() = 0;
  virtual void unregister() = 0;
};

std::string_view rawValue(LoginItemService::Status status);

namespace LoginItem {
// True exactly when the service reports `enabled`.
bool isEnabled(const LoginItemService& service);
// Reads the status once; registers (on) or unregisters (off) only when that differs
// from `enabled`. A failure logs "login item update failed: <description>" at error
// level on the app log. Never throws.
void setEnabled(LoginItemService& service, bool on);
}  // namespace LoginItem

}  // namespace kestrova
