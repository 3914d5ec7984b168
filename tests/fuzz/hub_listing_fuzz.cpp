// Hands arbitrary bytes to the hub search as the hub's listing of repositories; each
// repository's details request is answered with that repository's own element of the
// listing (or a 404 when there is none). Checks for any input:
//  - the search returns candidates or fails with the documented "unreadable response"
//    error, never anything else;
//  - compatible candidates come first, each with a catalog row; every size is a byte
//    count (never negative) and a size that had to be left out is unknown, not wrapped;
//  - candidate ids are trimmed, and display names are the last part of the id.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "kit/http/fake_http_transport.h"
#include "kit/model_hub/hugging_face_text_model_discovery.h"
#include "kit/support/text.h"

using namespace kestrova;
using fuzzing::require;

namespace {

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The element of the listing whose id is the repository of a details request.
std::pair<std::string, int> details(const nlohmann::json& listing, const std::string& url) {
  const std::string_view prefix = "/api/models/";
  const auto start = url.find(prefix);
  const auto end = url.find('?', start);
  const std::string_view path = std::string_view(url).substr(start + prefix.size(), end - start - prefix.size());
  const auto slash = path.find('/');
  const std::string repoID = percentDecoded(path.substr(0, slash)) + "/" + percentDecoded(path.substr(slash + 1));
  if (listing.is_array()) {
    for (const auto& element : listing) {
      const auto id = element.is_object() ? element.find("id") : element.end();
      if (id != element.end() && id->is_string() && trimWhitespace(id->get<std::string>()) == repoID)
        return {element.dump(), 200};
    }
  }
  return {"{\"error\":\"Repository not found\"}", 404};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto listing = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  auto transport = std::make_shared<FakeHTTPTransport>([&](const HTTPRequest& request) -> std::pair<std::string, int> {
    if (request.url.find("/api/models?") != std::string::npos) return {body, 200};
    return details(listing, request.url);
  });
  const HuggingFaceTextModelDiscovery discovery(transport, "https://hub.invalid");
  std::vector<HuggingFaceTextModelCandidate> candidates;
  try {
    candidates = discovery.search("qwen", HuggingFaceTextModelSort::mostDownloaded, 50);
  } catch (const HuggingFaceTextModelDiscoveryError& error) {
    require(error.kind() == HuggingFaceTextModelDiscoveryError::Kind::invalidResponse);
    require(std::string_view(error.what()) == "Hugging Face returned an unreadable model catalog response.");
    return 0;
  }
  require(listing.is_array() && candidates.size() == listing.size());
  bool compatible = true;
  for (const auto& candidate : candidates) {
    require(compatible || !candidate.isCompatible());
    compatible = candidate.isCompatible();
    require(candidate.catalogSpec().has_value() == candidate.isCompatible());
    require(trimWhitespace(candidate.repoID) == candidate.repoID);
    require(candidate.displayName.find('/') == std::string::npos || candidate.displayName == candidate.repoID);
    require(candidate.approxBytes >= 0);
    require(!candidate.weightBytes || *candidate.weightBytes >= 1);
    require(!candidate.sizeIsRepositoryStorage || candidate.approxBytes > 0);
    (void)std::hash<HuggingFaceTextModelCandidate>{}(candidate);
  }
  return 0;
}
