#pragma once
// A failure below HTTP (connection, time-out, cancellation, a limit of the line reader),
// identified like a platform error object by a domain and a numeric code.
#include <exception>
#include <string>
#include <string_view>

#include "kit/support/error.h"

namespace kestrova {

// libcurl's error numbers, under the domain "curl".
inline constexpr std::string_view kCurlErrorDomain = "curl";
inline constexpr long kCurlAbortedByCallback = 42;   // cancelled by the caller
inline constexpr long kCurlOperationTimedOut = 28;   // idle for longer than the time-out
inline constexpr long kCurlTooManyRedirects = 47;    // redirect chain longer than allowed
inline constexpr long kCurlFileSizeExceeded = 63;    // a streamed line or the backlog too large

class TransportError : public Error {
 public:
  TransportError(std::string domain, long code, const std::string& description);
  const std::string& domain() const { return domain_; }
  long code() const { return code_; }

 private:
  std::string domain_;
  long code_;
};

// A libcurl failure: domain "curl", libcurl's number and its message.
TransportError curlError(long code);

// "<domain> <code>" of any error: a TransportError gives its own pair; any other error
// gives a domain named after its type (a JSON library error with its own number, other
// errors with 0).
std::string errorDomainAndCode(std::exception_ptr error);

// What went wrong with a request to `url`, in words fit to show, for the failures a user
// can act on: "nothing listens at 127.0.0.1:8080", "the name example.invalid does not
// resolve", "127.0.0.1:8080 did not answer in time", a refused secure connection, an
// answer cut off; empty for any other failure.
std::string transportFailureReason(std::exception_ptr error, std::string_view url);

}  // namespace kestrova
