// Reads arbitrary bytes as what another process sends on the instance socket: the frame
// reader takes them as they arrive (whole and in small pieces), the payload is read as a
// request and as a reply, and an "openURL" request's argument (or else the bytes
// themselves) as an automation URL. Checks for any input:
//  - the frame read does not depend on how the bytes arrived, never holds more than the
//    frame's length and never more than the protocol's largest frame (the run's inputs
//    must be able to hold more than that, or this could never fail: it refuses to start
//    with a smaller -max_len);
//  - a request or reply that decodes, encoded and framed again, reads back the same;
//  - a URL that parses, written again with every part percent-encoded, parses to the
//    same request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/automation_urls.h"
#include "fuzz_support.h"
#include "platform/xdg/instance_channel.h"

using namespace kestrova;
using fuzzing::require;
namespace wire = xdg::instance_wire;

namespace {

struct Read {
  bool complete = false;
  bool failed = false;
  std::string payload;
  bool operator==(const Read&) const = default;
};

Read readFrame(std::string_view bytes, std::size_t piece) {
  wire::FrameReader reader;
  bool complete = false;
  for (std::size_t at = 0; at < bytes.size() && !complete && !reader.failed(); at += piece)
    complete = reader.feed(bytes.substr(at, piece));
  return {complete, reader.failed(), reader.payload()};
}

std::string percentEncodedEverywhere(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void parseURL(std::string_view url) {
  const auto request = app::AutomationURLs::parse(url);
  if (!request) return;
  std::string again = "kestrova://mm/" + percentEncodedEverywhere(request->action);
  char separator = '?';
  for (const auto& [name, value] : request->parameters) {
    again += separator + percentEncodedEverywhere(name) + "=" + percentEncodedEverywhere(value);
    separator = '&';
  }
  require(app::AutomationURLs::parse(again) == request);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kFlag = "-max_len=";
  for (int i = 1; i < *argc; ++i) {
    const std::string_view argument((*argv)[i]);
    if (!argument.starts_with(kFlag)) continue;
    const auto maxLen = std::strtoull(argument.substr(kFlag.size()).data(), nullptr, 10);
    if (maxLen <= 4 + wire::kMaxFrame) {
      std::fprintf(stderr, "fuzz_instance_message: -max_len=%llu cannot hold a frame over the %zu-byte limit\n",
                   maxLen, wire::kMaxFrame);
      std::exit(2);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Read whole = readFrame(bytes, bytes.size() + 1);
  require(readFrame(bytes, 1) == whole);
  require(readFrame(bytes, 5) == whole);
  require(whole.payload.size() <= wire::kMaxFrame);
  if (whole.complete) require(wire::frame(whole.payload) == bytes.substr(0, 4 + whole.payload.size()));
  if (whole.failed) require(whole.payload.empty() && !whole.complete);
  // A frame over the limit is refused, one within it taken once all of it is in.
  if (bytes.size() >= 4) {
    std::size_t declared = 0;
    for (const unsigned char c : bytes.substr(0, 4)) declared = declared << 8 | c;
    require(whole.failed == (declared > wire::kMaxFrame));
    require(whole.complete == (!whole.failed && bytes.size() >= 4 + declared));
  }

  const std::string_view payload = whole.complete ? std::string_view(whole.payload) : bytes;
  if (const auto request = wire::decodeRequest(payload)) {
    require(readFrame(wire::frame(wire::encode(*request)), 3).payload == wire::encode(*request));
    require(wire::decodeRequest(wire::encode(*request)) == request);
    if (request->action == "openURL" && request->argument) parseURL(*request->argument);
  } else {
    parseURL(bytes);
  }
  if (const auto reply = wire::decodeReply(payload)) {
    auto expected = *reply;
    if (expected.ok) expected.error.clear();  // a reply that succeeded carries no error text
    require(wire::decodeReply(wire::encode(*reply)) == expected);
  }
  return 0;
}
