#include "kit/diagnostics/notice_catalog.h"

namespace kestrova {

const ThirdPartyLicense& ThirdPartyLicenseCatalog::speechEngine() {
  static const ThirdPartyLicense entry{"WhisperKit", "MIT", "https://github.com/argmaxinc/WhisperKit"};
  return entry;
}

const ThirdPartyLicense& ThirdPartyLicenseCatalog::speechDiarizer() {
  static const ThirdPartyLicense entry{"FluidAudio", "Apache-2.0", "https://github.com/FluidInference/FluidAudio"};
  return entry;
}

const ThirdPartyLicense& ThirdPartyLicenseCatalog::inferenceRuntime() {
  static const ThirdPartyLicense entry{"MLX Swift LM", "MIT", "https://github.com/ml-explore/mlx-swift-lm"};
  return entry;
}

const ThirdPartyLicense& ThirdPartyLicenseCatalog::inferenceHub() {
  static const ThirdPartyLicense entry{"Swift Hugging Face", "Apache-2.0",
                                       "https://github.com/huggingface/swift-huggingface"};
  return entry;
}

const ThirdPartyLicense& ThirdPartyLicenseCatalog::inferenceTokenizers() {
  static const ThirdPartyLicense entry{"Swift Transformers", "Apache-2.0",
                                       "https://github.com/huggingface/swift-transformers"};
  return entry;
}

const std::vector<ThirdPartyLicense>& ThirdPartyLicenseCatalog::asr() {
  static const std::vector<ThirdPartyLicense> list{speechEngine(), speechDiarizer()};
  return list;
}

const std::vector<ThirdPartyLicense>& ThirdPartyLicenseCatalog::onDeviceInference() {
  static const std::vector<ThirdPartyLicense> list{inferenceRuntime(), inferenceHub(), inferenceTokenizers()};
  return list;
}

}  // namespace kestrova
