#pragma once
// The open-source libraries whose notices the editions with on-device speech and
// on-device models show, with their licences and source repositories: the libraries the
// full edition links for them, nothing the program does not carry.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

struct ThirdPartyLicense {
  std::string name;     // as shown; also its identity in the About panel's list
  std::string license;  // the licence's short name
  std::string url;      // the project's public source repository

  bool operator==(const ThirdPartyLicense&) const = default;
};

struct ThirdPartyLicenseCatalog {
  // The on-device speech recognizer and the library it is built on.
  static const ThirdPartyLicense& speechEngine();
  static const ThirdPartyLicense& speechSupport();

  // The text recognizer that reads window images on this computer (window search).
  static const ThirdPartyLicense& textRecognizer();

  // speechEngine, speechSupport.
  static const std::vector<ThirdPartyLicense>& asr();
  // What runs models on this computer besides speech: textRecognizer. No language-model
  // runtime is linked; those models are reached over HTTP.
  static const std::vector<ThirdPartyLicense>& onDeviceInference();
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::ThirdPartyLicense> {
  std::size_t operator()(const kestrova::ThirdPartyLicense& l) const noexcept {
    const std::hash<std::string> h;
    std::size_t seed = h(l.name);
    for (const auto* part : {&l.license, &l.url}) seed ^= h(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};
