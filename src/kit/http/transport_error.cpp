/*
 * Builds transport errors from curl codes and describes caught exceptions in two ways: as a
 * readable reason that names the server, and as a compact pair of domain or type name and number.
 * Both describing functions rethrow the given pointer and sort it by catch clause, so the pointer
 * must not be null.
 */
#include "kit/http/transport_error.h"

#include <curl/curl.h>
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <typeinfo>

#include "kit/http/cross_origin_auth_stripper.h"

namespace kestrova {

TransportError::TransportError(std::string domain, long code, const std::string& description)
    : Error(description), domain_(std::move(domain)), code_(code) {}

TransportError curlError(long code) {
  return TransportError(std::string(kCurlErrorDomain), code,
                        curl_easy_strerror(static_cast<CURLcode>(code)));
}

namespace {

std::string typeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
  // the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace

namespace {

// The host and port of a URL as the user wrote it, the port filled in from the scheme:
// "127.0.0.1:8080", "[::1]:443"; the host alone when no port is known.
struct Address {
  std::string host;
  std::string hostAndPort;
};

Address addressOf(std::string_view url) {
  const URLOriginAsSpelled origin = URLOriginAsSpelled::of(url);
  Address address;
  address.host = origin.host.value_or("");
  std::string port = origin.port && *origin.port >= 0 ? std::to_string(*origin.port) : std::string();
  if (port.empty()) port = origin.scheme == "https" ? "443" : origin.scheme == "http" ? "80" : "";
  address.hostAndPort = port.empty() ? address.host : address.host + ":" + port;
  return address;
}

}  // namespace

std::string transportFailureReason(std::exception_ptr error, std::string_view url) {
  long code = 0;
  try {
    std::rethrow_exception(error);
  } catch (const TransportError& e) {
    // The number is a curl code only in the curl domain; in another domain an equal number would
    // pick a wrong sentence.
    if (e.domain() != kCurlErrorDomain) return {};
    code = e.code();
  } catch (...) {
    return {};
  }
  const Address address = addressOf(url);
  // An empty result means that no specific reason is known, here because there is no host to name.
  if (address.host.empty()) return {};
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_CONNECT: return "nothing listens at " + address.hostAndPort;
    case CURLE_COULDNT_RESOLVE_HOST: return "the name " + address.host + " does not resolve";
    case CURLE_OPERATION_TIMEDOUT: return address.hostAndPort + " did not answer in time";
    case CURLE_SSL_CONNECT_ERROR: return "the secure connection to " + address.hostAndPort + " failed";
    case CURLE_PEER_FAILED_VERIFICATION: return "the certificate of " + address.host + " is not trusted";
    case CURLE_GOT_NOTHING: return address.hostAndPort + " closed the connection without an answer";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "the connection to " + address.hostAndPort + " broke off";
    default: return {};
  }
}

std::string errorDomainAndCode(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransportError& e) {
    return e.domain() + " " + std::to_string(e.code());
  } catch (const nlohmann::json::exception& e) {
    // typeid on the reference gives the thrown type, so a parse error is named as such and not as
    // the base class.
    return typeName(typeid(e)) + " " + std::to_string(e.id);
  } catch (const std::exception& e) {
    return typeName(typeid(e)) + " 0";
  } catch (...) {
    return "unknown 0";
  }
}

}  // namespace kestrova
