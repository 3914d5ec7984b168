#include "kit/http/transport_error.h"

#include <curl/curl.h>
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <typeinfo>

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
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace

std::string errorDomainAndCode(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TransportError& e) {
    return e.domain() + " " + std::to_string(e.code());
  } catch (const nlohmann::json::exception& e) {
    return typeName(typeid(e)) + " " + std::to_string(e.id);
  } catch (const std::exception& e) {
    return typeName(typeid(e)) + " 0";
  } catch (...) {
    return "unknown 0";
  }
}

}  // namespace kestrova
