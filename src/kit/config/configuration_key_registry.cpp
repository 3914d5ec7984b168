/*
 * Reads and writes single settings of a Configuration as text, addressed by dotted key path. Each
 * row of a table built once joins a key and a summary to a pair of functions that print the field
 * and parse text into it; one helper per kind of value makes the pair. set() finds the row,
 * applies the text to a copy, validates that copy as a whole and returns it with the value before
 * and after. The parse functions decide only whether a text has the right form; ranges are left to
 * Configuration::validated(). set() does not change the configuration passed in, so the caller
 * must store the returned one.
 */
#include "kit/config/configuration_key_registry.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <locale.h>

#include "kit/support/number_format.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

using R = ConfigFieldRegistry;
using Stt = SpeechToTextConfiguration;
using Tp = TranscriptProcessingConfiguration;
using Bt = BluetoothAudioDelayConfiguration;
using Ws = WindowSearchConfiguration;
using Vp = VLMPlannerConfiguration;

// Each row reaches its field through an accessor; reading goes through the same accessor
// on a configuration it does not change.
template <class T>
using Access = T& (*)(Configuration&);

// The accessor takes a mutable reference so that one accessor can serve both reading and writing.
// The cast holds only while accessors do nothing but name a field, which is what FIELD produces;
// one that wrote to its argument would change a configuration its caller holds as const.
template <class T>
const T& readAccess(Access<T> access, const Configuration& c) {
  return access(const_cast<Configuration&>(c));
}

// Prints one fixed spelling whatever was typed: a field set with "YES" reads back as "true". As in
// the integer, decimal and enum rows, the parse is checked before the assignment, so text that
// does not parse returns false and leaves the field as it was.
ConfigField boolRow(std::string key, std::string summary, Access<bool> access) {
  return {std::move(key), std::move(summary),
          [access](const Configuration& c) { return std::string(readAccess(access, c) ? "true" : "false"); },
          [access](Configuration& c, std::string_view text) {
            const auto value = R::parseBool(text);
            if (!value) return false;
            access(c) = *value;
            return true;
          }};
}

// The field must be a std::int64_t: a reference to a narrower integer does not match the accessor
// type, so such a row fails to compile. Range is not checked here; any 64-bit number is stored
// until validated() runs.
ConfigField integerRow(std::string key, std::string summary, Access<std::int64_t> access) {
  return {std::move(key), std::move(summary),
          [access](const Configuration& c) { return std::to_string(readAccess(access, c)); },
          [access](Configuration& c, std::string_view text) {
            const auto value = R::parseInteger(text);
            if (!value) return false;
            access(c) = *value;
            return true;
          }};
}

ConfigField decimalRow(std::string key, std::string summary, Access<double> access) {
  return {std::move(key), std::move(summary),
          [access](const Configuration& c) { return formatDecimal(readAccess(access, c)); },
          [access](Configuration& c, std::string_view text) {
            const auto value = R::parseDecimal(text);
            if (!value) return false;
            access(c) = *value;
            return true;
          }};
}

// Cannot fail: the text is stored byte for byte, with its blanks, line breaks and commas, and
// empty text becomes an empty string. Whether that is acceptable for the field is left to the
// validation in set().
ConfigField textRow(std::string key, std::string summary, Access<std::string> access) {
  return {std::move(key), std::move(summary), [access](const Configuration& c) { return readAccess(access, c); },
          [access](Configuration& c, std::string_view text) {
            access(c) = std::string(text);
            return true;
          }};
}

// trim: the text is trimmed first; in both forms an empty text stores none.
ConfigField optionalTextRow(std::string key, std::string summary, Access<std::optional<std::string>> access,
                            bool trim) {
  return {std::move(key), std::move(summary),
          [access](const Configuration& c) { return readAccess(access, c).value_or(std::string()); },
          [access, trim](Configuration& c, std::string_view text) {
            // With trim, a text of three spaces becomes empty and stores none; without it, the
            // three spaces are stored. The view still points into the caller's text, so the next
            // line copies it into an owned string.
            const std::string_view stored = trim ? trimWhitespace(text) : text;
            access(c) = stored.empty() ? std::nullopt : std::optional<std::string>(std::string(stored));
            return true;
          }};
}

// The text goes to fromRawValue as typed, with no trimming or lowercasing here, and a word it does
// not know is refused. An enum used in a row needs both rawValue and fromRawValue to support it.
template <class E>
ConfigField enumRow(std::string key, std::string summary, Access<E> access) {
  return {std::move(key), std::move(summary),
          [access](const Configuration& c) { return std::string(rawValue(readAccess(access, c))); },
          [access](Configuration& c, std::string_view text) {
            const auto value = fromRawValue<E>(text);
            if (!value) return false;
            access(c) = *value;
            return true;
          }};
}

// Both directions treat the comma as the separator: "a,b , c" is stored as three elements and
// reads back as "a, b, c". A phrase can therefore hold spaces but not a comma. Writing replaces
// the whole list, so adding one element means passing the present ones along with it.
ConfigField listRow(std::string key, std::string summary, Access<std::vector<std::string>> access) {
  return {std::move(key), std::move(summary),
          [access](const Configuration& c) {
            std::string joined;
            for (const auto& element : readAccess(access, c)) joined += (joined.empty() ? "" : ", ") + element;
            return joined;
          },
          [access](Configuration& c, std::string_view text) {
            access(c) = R::parseList(text);
            return true;
          }};
}

// Makes the accessor of one row from a member path such as speechToText.vad.enabled, which a
// single pointer to member cannot express. The return type auto& gives a reference to the field
// itself, not a copy, and the unary plus turns the captureless lambda into the plain function
// pointer that Access names. The field's type is thus part of the pointer's type, so a row helper
// that does not fit the field is a compile error.
#define FIELD(expression) +[](Configuration& c) -> auto& { return c.expression; }

// The compiler checks the FIELD path of a row and its type, but the key is only a string: when a
// row is added or renamed, the two must be kept in step, or the key will edit another field.
// Ranges and accepted words in a summary are text for the reader and enforce nothing. There are
// rows only for the three features; the gesture switches, chords, resize anchor, snap settings and
// minimum window size have none, so set() answers unknownKeyPath for them.
std::vector<ConfigField> buildTable() {
  std::vector<ConfigField> rows;
  // Dictation.
  rows.push_back(boolRow("speechToText.prewarmInstalledModels",
                         "Prepare installed selected engines without microphone or downloads",
                         FIELD(speechToText.prewarmInstalledModels)));
  // Not trimmed, unlike speechToText.language: the identifier is taken exactly as given, so a text
  // of spaces counts as a choice and not as the default.
  rows.push_back(optionalTextRow("speechToText.inputDeviceUID", "Microphone UID; empty follows System Default",
                                 FIELD(speechToText.inputDeviceUID), false));
  rows.push_back(boolRow("speechToText.enabled", "Enable dictation (speech-to-text)", FIELD(speechToText.enabled)));
  rows.push_back(enumRow<Stt::Backend>("speechToText.backend",
                                       "appleSpeechAnalyzer | whisperKit | fluidAudio | nemotron | localAPI | remoteAPI",
                                       FIELD(speechToText.backend)));
  rows.push_back(boolRow("speechToText.hyperMode", "Hyper Mode: race every downloaded engine and diff their transcripts",
                         FIELD(speechToText.hyperMode)));
  rows.push_back(boolRow("speechToText.livePartialTranscription",
                         "Show display-only provisional text from compatible streaming engines",
                         FIELD(speechToText.livePartialTranscription)));
  rows.push_back(boolRow("speechToText.transcriptProcessing.enabled",
                         "Rewrite the final dictation transcript with a text model",
                         FIELD(speechToText.transcriptProcessing.enabled)));
  rows.push_back(enumRow<Tp::Backend>("speechToText.transcriptProcessing.backend",
                                      "Transcript rewrite backend: mlx | localAPI | remoteAPI",
                                      FIELD(speechToText.transcriptProcessing.backend)));
  rows.push_back(textRow("speechToText.transcriptProcessing.modelID",
                         "Embedded transcript rewrite model Hugging Face repo id",
                         FIELD(speechToText.transcriptProcessing.modelID)));
  rows.push_back(textRow("speechToText.transcriptProcessing.systemPrompt", "System instruction for transcript rewriting",
                         FIELD(speechToText.transcriptProcessing.systemPrompt)));
  rows.push_back(textRow("speechToText.transcriptProcessing.userPromptTemplate",
                         "User prompt template; {{transcript}} marks transcript insertion",
                         FIELD(speechToText.transcriptProcessing.userPromptTemplate)));
  rows.push_back(integerRow("speechToText.transcriptProcessing.maxTokens",
                            "Maximum transcript rewrite output tokens (64...8192)",
                            FIELD(speechToText.transcriptProcessing.maxTokens)));
  rows.push_back(decimalRow("speechToText.transcriptProcessing.temperature",
                            "Transcript rewrite sampling temperature (0...2)",
                            FIELD(speechToText.transcriptProcessing.temperature)));
  rows.push_back(decimalRow("speechToText.transcriptProcessing.topP",
                            "Transcript rewrite nucleus sampling probability (0.05...1)",
                            FIELD(speechToText.transcriptProcessing.topP)));
  rows.push_back(decimalRow("speechToText.transcriptProcessing.repetitionPenalty",
                            "Embedded rewrite repetition penalty (0.8...2)",
                            FIELD(speechToText.transcriptProcessing.repetitionPenalty)));
  rows.push_back(decimalRow("speechToText.transcriptProcessing.timeout", "Transcript rewrite timeout in seconds (5...180)",
                            FIELD(speechToText.transcriptProcessing.timeout)));
  // Trimmed, so " en-US " is stored as "en-US" and a text of blanks alone means auto, the same as
  // an empty one.
  rows.push_back(optionalTextRow("speechToText.language",
                                 "Preferred transcription language (BCP-47, e.g. en-US); empty = auto",
                                 FIELD(speechToText.language), true));
  rows.push_back(decimalRow("speechToText.hotkeyStartDelay", "Delay before a voice hotkey starts recording, in seconds",
                            FIELD(speechToText.hotkeyStartDelay)));
  rows.push_back(enumRow<Bt::RouteMatch>(
      "speechToText.bluetoothAudioDelay.routeMatch",
      "Bluetooth delay route match: anyBluetoothInputAndOutput | sameDeviceWhenIdentifiable | sameDeviceRequired",
      FIELD(speechToText.bluetoothAudioDelay.routeMatch)));
  rows.push_back(enumRow<Bt::ActivityDetection>(
      "speechToText.bluetoothAudioDelay.activityDetection",
      "Bluetooth delay activity detector: processStream | meteredAudio | meteredAudioWithProcessFallback | disabled",
      FIELD(speechToText.bluetoothAudioDelay.activityDetection)));
  rows.push_back(decimalRow("speechToText.bluetoothAudioDelay.meteredActiveWindow",
                            "Seconds a positive output-audio meter sample remains active for hotkey reads",
                            FIELD(speechToText.bluetoothAudioDelay.meteredActiveWindow)));
  rows.push_back(decimalRow("speechToText.bluetoothAudioDelay.meteredRMSFloor",
                            "RMS floor (0...1) for treating metered system audio as active",
                            FIELD(speechToText.bluetoothAudioDelay.meteredRMSFloor)));
  rows.push_back(decimalRow("speechToText.minimumKeyTime", "Minimum hold time before a voice hotkey engages, in seconds",
                            FIELD(speechToText.minimumKeyTime)));
  rows.push_back(boolRow("speechToText.useDoubleTapOnly",
                         "Trigger dictation only on a double-tap of the hotkey (not a single hold)",
                         FIELD(speechToText.useDoubleTapOnly)));
  rows.push_back(boolRow("speechToText.doubleTapLockEnabled",
                         "A double-tap latches recording on until tapped again (hands-free)",
                         FIELD(speechToText.doubleTapLockEnabled)));
  rows.push_back(enumRow<Stt::InjectStrategy>(
      "speechToText.injectStrategy", "How transcribed text is inserted: pasteAndRestore | clipboardOnly | accessibility",
      FIELD(speechToText.injectStrategy)));
  rows.push_back(decimalRow("speechToText.transcriptRecoveryWindow",
                            "Seconds to keep the last attempted dictation transcript recoverable",
                            FIELD(speechToText.transcriptRecoveryWindow)));
  rows.push_back(decimalRow("speechToText.audioRecoveryWindow",
                            "Seconds to keep the last dictation audio clip reprocessable from memory",
                            FIELD(speechToText.audioRecoveryWindow)));
  rows.push_back(enumRow<Stt::ActivationMode>("speechToText.activationMode", "holdToTalk | tapToToggle",
                                              FIELD(speechToText.activationMode)));
  rows.push_back(boolRow("speechToText.vad.enabled", "Auto-stop dictation on silence (VAD)", FIELD(speechToText.vad.enabled)));
  rows.push_back(decimalRow("speechToText.vad.silenceTimeout", "Silence before VAD auto-stops, in seconds",
                            FIELD(speechToText.vad.silenceTimeout)));
  rows.push_back(decimalRow("speechToText.vad.maxDuration", "Hard cap on a spoken-query clip, in seconds",
                            FIELD(speechToText.vad.maxDuration)));
  rows.push_back(decimalRow("speechToText.vad.dictationMaxDuration", "Hard cap on tap-to-toggle dictation, in seconds",
                            FIELD(speechToText.vad.dictationMaxDuration)));
  rows.push_back(decimalRow("speechToText.vad.onsetRMS", "RMS energy threshold that starts VAD speech",
                            FIELD(speechToText.vad.onsetRMS)));
  rows.push_back(decimalRow("speechToText.vad.minSpeech", "Minimum speech duration to accept, in seconds",
                            FIELD(speechToText.vad.minSpeech)));
  rows.push_back(decimalRow("speechToText.vad.speechSensitivity",
                            "Speech-detection sensitivity (higher = more eager to hear speech)",
                            FIELD(speechToText.vad.speechSensitivity)));
  rows.push_back(decimalRow("speechToText.vad.silenceSensitivity",
                            "Silence-detection sensitivity (higher = quicker to call it silence)",
                            FIELD(speechToText.vad.silenceSensitivity)));
  rows.push_back(boolRow("speechToText.commands.enabled", "Enable command parsing over prefixed STT transcripts",
                         FIELD(speechToText.commands.enabled)));
  rows.push_back(boolRow("speechToText.commands.requirePrefix",
                         "Require an activation phrase before parsing a spoken command",
                         FIELD(speechToText.commands.requirePrefix)));
  rows.push_back(listRow("speechToText.commands.prefixes", "Comma-separated activation phrases for spoken commands",
                         FIELD(speechToText.commands.prefixes)));
  rows.push_back(listRow("speechToText.commands.searchPhrases",
                         "Comma-separated route phrases for window-search voice commands",
                         FIELD(speechToText.commands.searchPhrases)));
  rows.push_back(listRow("speechToText.commands.agentPhrases", "Comma-separated route phrases for agent voice commands",
                         FIELD(speechToText.commands.agentPhrases)));
  rows.push_back(listRow("speechToText.commands.raiseWindowPhrases",
                         "Comma-separated route phrases for raise/focus window voice commands",
                         FIELD(speechToText.commands.raiseWindowPhrases)));
  rows.push_back(listRow("speechToText.commands.snapWindowPhrases",
                         "Comma-separated route phrases for snap-window voice commands",
                         FIELD(speechToText.commands.snapWindowPhrases)));
  rows.push_back(listRow("speechToText.commands.maximizeWindowPhrases",
                         "Comma-separated fixed phrases for maximize-window voice commands",
                         FIELD(speechToText.commands.maximizeWindowPhrases)));
  rows.push_back(listRow("speechToText.commands.minimizeWindowPhrases",
                         "Comma-separated fixed phrases for minimize-window voice commands",
                         FIELD(speechToText.commands.minimizeWindowPhrases)));
  rows.push_back(listRow("speechToText.commands.inventoryShowPhrases",
                         "Comma-separated phrases for showing numbered screen items",
                         FIELD(speechToText.commands.inventoryShowPhrases)));
  rows.push_back(listRow("speechToText.commands.inventoryMovePhrases",
                         "Comma-separated route phrases for moving the pointer to numbered screen items",
                         FIELD(speechToText.commands.inventoryMovePhrases)));
  rows.push_back(listRow("speechToText.commands.inventoryClickPhrases",
                         "Comma-separated route phrases for clicking numbered screen items",
                         FIELD(speechToText.commands.inventoryClickPhrases)));
  rows.push_back(listRow("speechToText.commands.inventoryDoubleClickPhrases",
                         "Comma-separated route phrases for double-clicking numbered screen items",
                         FIELD(speechToText.commands.inventoryDoubleClickPhrases)));
  rows.push_back(listRow("speechToText.commands.inventoryRightClickPhrases",
                         "Comma-separated route phrases for right-clicking numbered screen items",
                         FIELD(speechToText.commands.inventoryRightClickPhrases)));
  rows.push_back(listRow("speechToText.commands.leadingFillers",
                         "Comma-separated leading filler tokens stripped from command payloads",
                         FIELD(speechToText.commands.leadingFillers)));
  // Window search.
  rows.push_back(boolRow("windowSearch.enabled", "Enable the window search / describe feature", FIELD(windowSearch.enabled)));
  rows.push_back(textRow("windowSearch.vlmModel", "On-device (MLX) vision model repo id", FIELD(windowSearch.vlmModel)));
  rows.push_back(enumRow<Ws::DescribeBackend>("windowSearch.describeBackend",
                                              "off | ocrOnly | onDeviceVLM | localAPI | remoteAPI",
                                              FIELD(windowSearch.describeBackend)));
  rows.push_back(boolRow("windowSearch.describeBlocking",
                         "Run the VLM describe in the critical path (true) vs background enrich lane (false)",
                         FIELD(windowSearch.describeBlocking)));
  rows.push_back(integerRow("windowSearch.describeMaxWindows", "Max windows to describe per pass (1\u202650)",
                            FIELD(windowSearch.describeMaxWindows)));
  rows.push_back(integerRow("windowSearch.vlmMaxTokens", "Max tokens the VLM may emit per describe (16\u20262048)",
                            FIELD(windowSearch.vlmMaxTokens)));
  rows.push_back(decimalRow("windowSearch.captureScale",
                            "Downscale screenshots into OCR/VLM/agent before inference (0.1\u20261.0; 0.5 = half-res)",
                            FIELD(windowSearch.captureScale)));
  // The row itself resets nothing: empty text is stored in the copy as an empty string, and within
  // set() only the validation that follows can put a default in its place.
  rows.push_back(textRow("windowSearch.describeSystemPrompt",
                         "VLM describe prompt (empty value resets to the dense default)",
                         FIELD(windowSearch.describeSystemPrompt)));
  rows.push_back(textRow("windowSearch.describePromptID", "Id of the active saved describe prompt",
                         FIELD(windowSearch.describePromptID)));
  rows.push_back(boolRow("windowSearch.captureOnSearch", "Capture a fresh screenshot on each search (vs reuse the last)",
                         FIELD(windowSearch.captureOnSearch)));
  rows.push_back(enumRow<Ws::CaptureScope>("windowSearch.captureScope",
                                           "Windows screenshotted for text recognition and description: onScreen | "
                                           "allWindows",
                                           FIELD(windowSearch.captureScope)));
  rows.push_back(boolRow("windowSearch.indexTabs", "Index browser tabs as searchable windows", FIELD(windowSearch.indexTabs)));
  rows.push_back(integerRow("windowSearch.maxResults", "Max search results to rank and return",
                            FIELD(windowSearch.maxResults)));
  rows.push_back(integerRow("windowSearch.pickerLimit", "Max rows shown in the disambiguation picker",
                            FIELD(windowSearch.pickerLimit)));
  rows.push_back(enumRow<Ws::AutoPickPolicy>("windowSearch.autoPick",
                                             "When the top hit is raised without the picker: alwaysAsk | whenConfident",
                                             FIELD(windowSearch.autoPick)));
  // An integer row, so "72.5" is refused here, while the margin in the next row is a decimal and
  // takes "7.5".
  rows.push_back(integerRow("windowSearch.autoPickConfidence",
                            "Minimum confidence (0\u2026100) for the top hit to be auto-picked",
                            FIELD(windowSearch.autoPickConfidence)));
  rows.push_back(decimalRow("windowSearch.autoPickMargin",
                            "Confidence margin the top hit needs over the runner-up to auto-pick",
                            FIELD(windowSearch.autoPickMargin)));
  rows.push_back(enumRow<Ws::ObservabilityTier>("windowSearch.observability",
                                                "Search observability tier (diagnostic capture depth)",
                                                FIELD(windowSearch.observability)));
  rows.push_back(listRow("windowSearch.sensitiveBundleDenylist",
                         "Comma-separated application classes (WM_CLASS) never captured or described (privacy)",
                         FIELD(windowSearch.sensitiveBundleDenylist)));
  // Agent.
  rows.push_back(boolRow("agent.enabled", "Enable the computer-use agent feature", FIELD(agent.enabled)));
  rows.push_back(textRow("agent.vlmPlanner.modelID", "Planner model repo id", FIELD(agent.vlmPlanner.modelID)));
  rows.push_back(enumRow<Vp::Backend>("agent.vlmPlanner.backend", "mlx | localAPI | remoteAPI",
                                      FIELD(agent.vlmPlanner.backend)));
  // Three states, so this is an enum row and not a bool row: "on" and "off" are matched by
  // fromRawValue here, and the other spellings parseBool knows, such as "yes" or "1", do not go
  // through it.
  rows.push_back(enumRow<Vp::NativeToolsMode>(
      "agent.vlmPlanner.nativeTools", "Native tool-calling: auto (per-model catalog flag) | on (force) | off (JSON planner)",
      FIELD(agent.vlmPlanner.nativeTools)));
  rows.push_back(boolRow("agent.vlmPlanner.conversational",
                         "Persistent KV-cached session per goal (multi-screenshot memory + reuse)",
                         FIELD(agent.vlmPlanner.conversational)));
  rows.push_back(boolRow("agent.vlmPlanner.grounded",
                         "Coarse-to-fine grounded planner (quadrant-zoom localization) vs the flat JSON planner",
                         FIELD(agent.vlmPlanner.grounded)));
  rows.push_back(enumRow<Vp::GroundingBackend>("agent.vlmPlanner.groundingBackend",
                                               "Target grounding engine: plannerVLM | locateAnything",
                                               FIELD(agent.vlmPlanner.groundingBackend)));
  rows.push_back(textRow("agent.vlmPlanner.groundingModelID", "LocateAnything grounding model variant id",
                         FIELD(agent.vlmPlanner.groundingModelID)));
  rows.push_back(integerRow("agent.vlmPlanner.deliberateSamples",
                            "Self-consistency samples per step (1 = off; vote over K to cut one-off mistakes)",
                            FIELD(agent.vlmPlanner.deliberateSamples)));
  rows.push_back(integerRow("agent.vlmPlanner.maxTokens", "Max tokens the planner may emit per step",
                            FIELD(agent.vlmPlanner.maxTokens)));
  rows.push_back(boolRow("agent.vlmPlanner.normalizedCoordinates",
                         "Planner emits 0\u20261 normalized coordinates (vs image pixels)",
                         FIELD(agent.vlmPlanner.normalizedCoordinates)));
  rows.push_back(textRow("agent.vlmPlanner.systemPrompt", "Planner system prompt (empty value resets to the default)",
                         FIELD(agent.vlmPlanner.systemPrompt)));
  return rows;
}

#undef FIELD

}  // namespace

// The table is built on the first call, and C++ makes that initialisation happen once even when
// threads race for it. It is const and lives until the program ends, so references and row
// pointers taken from it stay good; set() relies on this.
const std::vector<ConfigField>& ConfigFieldRegistry::fields() {
  static const std::vector<ConfigField> table = buildTable();
  return table;
}

// Returns a copy of the row, or none for an unknown key; the match is exact, including letter
// case. Calling apply on the row directly skips the validation that set() adds, so a caller that
// does so must run validated() itself.
std::optional<ConfigField> ConfigFieldRegistry::field(std::string_view keyPath) {
  for (const auto& row : fields())
    if (row.keyPath == keyPath) return row;
  return std::nullopt;
}

// Sorted by byte value, unlike fields(), which keeps the order of the table: the first key here is
// agent.enabled, while the first row is speechToText.prewarmInstalledModels.
std::vector<std::string> ConfigFieldRegistry::keyPaths() {
  std::vector<std::string> keys;
  for (const auto& row : fields()) keys.push_back(row.keyPath);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Returns a configuration in every outcome: the one passed in for an unknown key or text that does
// not parse, the edited and validated one otherwise. The caller must look at the outcome to tell
// them apart.
ConfigFieldRegistry::SetResult ConfigFieldRegistry::set(const Configuration& config, std::string_view keyPath,
                                                        std::string_view value) {
  // Points into the static table, so it stays valid after the loop. Keys have to stay unique: with
  // a duplicate, this loop would settle on the last row and field() on the first.
  const ConfigField* row = nullptr;
  for (const auto& candidate : fields())
    if (candidate.keyPath == keyPath) row = &candidate;
  if (row == nullptr) return {config, SetOutcome::unknownKeyPath()};
  std::string before = row->read(config);
  Configuration copy = config;
  if (!row->apply(copy, value)) return {config, SetOutcome::invalidValue()};
  // Validates the whole configuration, not only the edited field, so other fields can change in
  // the same call: a minimum window width of 20 held in config comes back as 40 even when the key
  // was agent.enabled.
  Configuration validated = copy.validated();
  // Read after validation, so the caller can show the value that was really kept, which may differ
  // from the text typed. An edit that ends at the old value still counts as set, with before and
  // after equal.
  std::string after = row->read(validated);
  return {std::move(validated), SetOutcome::set(std::move(before), std::move(after))};
}

// Accepts four spellings of each value in any letter case, so "On" and "YES" are true. Blanks are
// not stripped and nothing is guessed: "2", "y" and empty text give none, which set() reports as
// an invalid value.
std::optional<bool> ConfigFieldRegistry::parseBool(std::string_view text) {
  const std::string lower = lowercased(text);
  if (lower == "true" || lower == "1" || lower == "on" || lower == "yes") return true;
  if (lower == "false" || lower == "0" || lower == "off" || lower == "no") return false;
  return std::nullopt;
}

// Keeps order and duplicates and drops pieces that are empty after trimming. For "a, ,b" the
// pieces are "a", a blank one and "b", giving two elements; empty text gives an empty list, not a
// list of one empty element.
std::vector<std::string> ConfigFieldRegistry::parseList(std::string_view text) {
  std::vector<std::string> list;
  std::size_t start = 0;
  // The bound includes text.size(): after a trailing comma, as in "a,", start is 2 and equals the
  // size, where substr is still valid and yields an empty piece. The loop is left by the break
  // once no comma remains.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto piece = trimWhitespace(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) list.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

// Takes one optional sign followed by ASCII digits and nothing else: "+5" and "007" parse, while
// "5 ", "1e3", "0x10" and "1,000" do not.
std::optional<std::int64_t> ConfigFieldRegistry::parseInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // std::from_chars accepts a leading minus but no plus, so the sign is taken off here and only a
  // minus is put back below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Checked after the sign is removed, so a lone "-" is refused for having no digits and "+-5" for
  // its second sign, which from_chars alone would have read as -5.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read with the sign attached so that the most negative value fits.
  const std::string signedText = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  // A number outside 64 bits is refused and not clamped: 9223372036854775808, one above the
  // largest value, gives an out-of-range error and so none.
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  if (error != std::errc{} || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

// Takes the forms strtod knows, so "1e-3" and "0x10" (16) are numbers too, but the whole text must
// be used up and the result must be finite.
std::optional<double> ConfigFieldRegistry::parseDecimal(std::string_view text) {
  // A fixed C locale keeps the decimal point a dot whatever locale the process runs in. It is made
  // once and kept for the life of the program; should newlocale fail, it is null and every text is
  // refused below.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod skips leading blanks by itself, so " 1" would pass the end test if it were not refused
  // here. Trailing blanks need no such check, as they stop the parse before the end. The cast
  // keeps bytes above 127 from being passed on as negative values.
  if (text.empty() || isUnicodeWhitespace(static_cast<unsigned char>(text.front())) || cLocale == nullptr)
    return std::nullopt;
  const std::string owned(text);  // strtod needs a terminated string
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = ::strtod_l(owned.c_str(), &end, cLocale);
  // The end test refuses a text that is only partly a number: "0,5" stops at the comma and "abc"
  // at its start. The finite test refuses "inf", "nan" and an overflow such as "1e999", which
  // strtod returns as infinity.
  if (end != owned.c_str() + owned.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace kestrova
