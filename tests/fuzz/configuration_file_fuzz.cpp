// Loads arbitrary bytes as config.json and as preferences.json, the way the program reads
// them, and checks what must hold for any file a person or another program left there:
//  - the configuration that comes back is within range and can be saved again; what is
//    saved loads back to the same value with nothing discarded;
//  - a file that is not a JSON object gives exactly what a new configuration on this desktop
//    has, never a half-read value, and the load keeps it aside at once;
//  - the chooser's switches read from any preferences file are in range (the defaults
//    when the file holds no object); a write keeps every other stored key as it was, and
//    a file that held no object is first kept aside byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/config/configuration_store.h"
#include "kit/support/json_codable.h"
#include "kit/support/preferences_store.h"

using namespace kestrova;
using fuzzing::require;

namespace {

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void loadConfiguration(std::string_view bytes) {
  const auto path = fuzzing::freshFile("config.json", bytes);
  FileConfigurationStore store(path);
  const Configuration loaded = store.load();
  require(loaded == loaded.validated());

  const auto document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() && !isBlank(bytes)) {
    require(loaded == Configuration::newOnThisDesktop().validated());
    require(store.lastDiscardedKeys() == std::vector<std::string>{""});
  }
  // A file that did not load completely is kept aside by the load, byte for byte; the
  // next save makes no second copy and writes what loads back to the same value.
  const bool keepAside = !store.lastDiscardedKeys().empty();
  require(store.keptAside().has_value() == keepAside && !store.isBackupPending());
  require(!keepAside || fuzzing::keptAside("config.json") == bytes);
  try {
    store.save(loaded);
  } catch (const std::exception&) {
    require(false);  // a loaded configuration can always be saved
  }
  require(!keepAside || fuzzing::keptAside("config.json") == bytes);
  const auto again = Configuration::decode(nlohmann::json::parse(fuzzing::contents(path)));
  require(again.discardedKeys.empty());
  require(again.value == loaded);
  require(std::hash<Configuration>{}(again.value) == std::hash<Configuration>{}(loaded));
}

void loadPreferences(std::string_view bytes) {
  constexpr std::string_view kOnboarded = "com.tarq.kestrova.hasOnboarded";
  const auto path = fuzzing::freshFile("preferences.json", bytes);
  PreferencesStore store(path);
  const auto stored = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  const auto preferences = TranscriptComparisonPreferences::load(store);
  require(preferences.collapseMaxPhrase >= TranscriptComparisonPreferences::minimumCollapseMaxPhrase &&
          preferences.collapseMaxPhrase <= TranscriptComparisonPreferences::maximumCollapseMaxPhrase);
  if (!stored.is_object()) {
    require(preferences == TranscriptComparisonPreferences());
    require(!store.contains(kOnboarded) && !store.boolean(kOnboarded));
  }

  // A write changes its own key and keeps every other one as it was.
  require(store.setBoolean(kOnboarded, true));
  require(store.boolean(kOnboarded));
  require(TranscriptComparisonPreferences::load(store) == preferences);
  const auto written = nlohmann::json::parse(fuzzing::contents(path), nullptr, /*allow_exceptions=*/false);
  require(written.is_object());
  if (stored.is_object()) {
    for (const auto& [key, value] : stored.items()) {
      if (key != kOnboarded) require(written.contains(key) && written.at(key) == value);
    }
  } else {
    // The unreadable file is kept aside whole before anything replaces it.
    require(fuzzing::keptAside("preferences.json") == bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::capturedLog().clear();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  loadConfiguration(bytes);
  loadPreferences(bytes);
  return 0;
}
