#pragma once
// The request and response values that cross the HTTP seam. Code above the seam builds
// one of these and never touches the HTTP library itself.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// Header fields in the order they were set. Names compare without regard to ASCII case;
// setting a field replaces every earlier field of that name.
class HTTPHeaders {
 public:
  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<std::pair<std::string, std::string>> fields);

  void set(std::string_view name, std::string_view value);
  // Appends without replacing (response headers may repeat a name).
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

  bool operator==(const HTTPHeaders&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HTTPRequest {
  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::optional<std::string> body;
  // Seconds the exchange may stay idle (nothing sent, nothing received) before it fails.
  double timeout = 60.0;
  // Most bytes a whole-body read keeps; a longer body fails the read with the over-size
  // transport error ("curl" 63). Streamed lines have their own limits.
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;

  bool operator==(const HTTPRequest&) const = default;
};

struct HTTPResponse {
  int statusCode = 0;
  HTTPHeaders headers;
  // The address that answered (the last one when redirects were followed).
  std::string url;

  bool operator==(const HTTPResponse&) const = default;
};

// What a whole-body exchange returns: the complete body and the response it came with.
struct HTTPResult {
  std::string body;
  HTTPResponse response;
};

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

}  // namespace kestrova
