/*
 * Supplies the built-in phrase lists, cleans configured ones, and turns a configuration into JSON,
 * back again, and into a hash value. One table pairs each list's JSON key with a pointer to its
 * member; cleaning, encoding, decoding and hashing all loop over it, so they agree on which lists
 * exist and in what order. Decoding starts from the defaults, overlays what the JSON holds and
 * ends with the cleaning that validated() performs. The parser cleans its configuration again
 * before matching, so one built in code needs no earlier call.
 */
#include "kit/voice_commands/voice_command_configuration.h"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {
namespace {

using Phrases = VoiceCommandConfiguration::Phrases;
using ListField = Phrases VoiceCommandConfiguration::*;

// A pointer to member lets one loop reach the same list in different objects, as validated() does
// when it reads from this and writes to the copy. A list added to the struct also needs a row in
// kLists: without one, operator== would still compare it, but cleaning, JSON and the hash would
// pass over it.
struct ListKey {
  const char* key;
  ListField field;
};

// The thirteen lists with their JSON keys, in declaration order.
constexpr ListKey kLists[] = {
    {"prefixes", &VoiceCommandConfiguration::prefixes},
    {"searchPhrases", &VoiceCommandConfiguration::searchPhrases},
    {"agentPhrases", &VoiceCommandConfiguration::agentPhrases},
    {"raiseWindowPhrases", &VoiceCommandConfiguration::raiseWindowPhrases},
    {"snapWindowPhrases", &VoiceCommandConfiguration::snapWindowPhrases},
    {"maximizeWindowPhrases", &VoiceCommandConfiguration::maximizeWindowPhrases},
    {"minimizeWindowPhrases", &VoiceCommandConfiguration::minimizeWindowPhrases},
    {"inventoryShowPhrases", &VoiceCommandConfiguration::inventoryShowPhrases},
    {"inventoryMovePhrases", &VoiceCommandConfiguration::inventoryMovePhrases},
    {"inventoryClickPhrases", &VoiceCommandConfiguration::inventoryClickPhrases},
    {"inventoryDoubleClickPhrases", &VoiceCommandConfiguration::inventoryDoubleClickPhrases},
    {"inventoryRightClickPhrases", &VoiceCommandConfiguration::inventoryRightClickPhrases},
    {"leadingFillers", &VoiceCommandConfiguration::leadingFillers},
};

}  // namespace

// Built on the first call and then shared by reference, as are the other default lists. The member
// initializers in the header call these functions, so a configuration constructed during static
// initialization still finds its lists filled. The split spellings are needed because the parser
// compares whole words: "kes trova" heard as two words does not match "kestrova".
const Phrases& VoiceCommandConfiguration::defaultPrefixes() {
  static const Phrases value = {"command", "kestrova", "kes trova", "kez trova", "hey kestrova", "hey kes trova"};
  return value;
}

// Long and short forms can stand side by side because the parser takes the longest match: in
// "search windows for notes" the three-word phrase beats "search", which leaves "notes" as the
// query.
const Phrases& VoiceCommandConfiguration::defaultSearchPhrases() {
  static const Phrases value = {"search windows for", "search window for", "search windows", "search window",
                                "search for",         "search",            "find windows for", "find window for",
                                "find windows",       "find window",       "find",             "look for",
                                "show me"};
  return value;
}

// The parser tries this list last, so a broad opener such as "do" gets only what no earlier
// command has claimed.
const Phrases& VoiceCommandConfiguration::defaultAgentPhrases() {
  static const Phrases value = {"agent request",       "agent",    "ask agent to", "ask agent",
                                "use the computer to", "computer", "do"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultRaiseWindowPhrases() {
  static const Phrases value = {"raise window", "raise",    "focus window", "focus",
                                "switch to",    "bring up", "bring forward"};
  return value;
}

// A phrase from this list is not enough by itself: the parser also needs a zone name after it and
// otherwise moves on to the later lists.
const Phrases& VoiceCommandConfiguration::defaultSnapWindowPhrases() {
  static const Phrases value = {"snap front window to",     "snap frontmost window to", "snap window to",
                                "snap to",                  "snap",                     "move front window to",
                                "move frontmost window to", "put front window",         "put window"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultMaximizeWindowPhrases() {
  static const Phrases value = {"maximize front window",   "maximize frontmost window", "maximize window",
                                "maximize",                "full screen window",        "fullscreen window",
                                "make window full screen", "make it full screen"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultMinimizeWindowPhrases() {
  static const Phrases value = {"minimize front window", "minimize frontmost window", "minimize window", "minimize",
                                "hide window"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryShowPhrases() {
  static const Phrases value = {"show screen inventory", "show numbered items", "show screen items",
                                "number the screen",     "label screen items",  "inventory screen"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryMovePhrases() {
  static const Phrases value = {"move pointer to", "move mouse to", "point at", "hover over", "go to"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryClickPhrases() {
  static const Phrases value = {"click on", "click", "press", "select"};
  return value;
}

// A word as common as "open" can stand here because the parser also demands an item number after
// it; without one the later lists get their turn.
const Phrases& VoiceCommandConfiguration::defaultInventoryDoubleClickPhrases() {
  static const Phrases value = {"double click on", "double click", "open"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultInventoryRightClickPhrases() {
  static const Phrases value = {"right click on", "right click", "context click"};
  return value;
}

const Phrases& VoiceCommandConfiguration::defaultLeadingFillers() {
  static const Phrases value = {"for", "the", "a", "an", "to", "called", "named", "request"};
  return value;
}

const VoiceCommandConfiguration& VoiceCommandConfiguration::default_() {
  static const VoiceCommandConfiguration value{};
  return value;
}

// The set holds lower-cased forms for comparison only, while the result takes the trimmed text: {"
// Find ", "find", ""} becomes {"Find"}. A list of nothing but blanks comes back empty and is not
// refilled with defaults.
Phrases cleanedPhrases(const Phrases& phrases) {
  Phrases kept;
  kept.reserve(phrases.size());
  std::unordered_set<std::string> seen;
  for (const std::string& entry : phrases) {
    const std::string_view trimmed = trimWhitespace(entry);
    if (trimmed.empty()) continue;
    if (!seen.insert(lowercased(trimmed)).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

VoiceCommandConfiguration VoiceCommandConfiguration::validated() const {
  VoiceCommandConfiguration copy = *this;
  for (const ListKey& list : kLists) copy.*list.field = cleanedPhrases(this->*list.field);
  return copy;
}

// Lists are written as they are held, without cleaning, so an unvalidated configuration can read
// back different from what was written.
void to_json(nlohmann::json& j, const VoiceCommandConfiguration& value) {
  j = nlohmann::json::object();
  j["enabled"] = value.enabled;
  j["requirePrefix"] = value.requirePrefix;
  for (const ListKey& list : kLists) j[list.key] = value.*list.field;
}

void from_json(const nlohmann::json& j, VoiceCommandConfiguration& value) {
  if (!j.is_object()) throw JSONDecodingError("voice commands: not a JSON object");
  // Starts out with every default in place, so a list the JSON does not supply needs no further
  // handling.
  VoiceCommandConfiguration decoded;
  decoded.enabled = json_fields::valueOr(j, "enabled", true);
  decoded.requirePrefix = json_fields::valueOr(j, "requirePrefix", true);
  // Each list on its own: one that is not a list keeps its default, and an entry that is
  // not text is left out alone.
  for (const ListKey& list : kLists) json_fields::readTolerantElements(j, list.key, decoded.*list.field);
  // The target is assigned only here, so an exception on the way leaves the caller's value as it
  // was.
  value = decoded.validated();
}

}  // namespace kestrova

std::size_t std::hash<kestrova::VoiceCommandConfiguration>::operator()(
    const kestrova::VoiceCommandConfiguration& c) const noexcept {
  // The two flags take separate bits, so their four combinations give four different starting
  // seeds.
  std::size_t seed = (c.enabled ? 1u : 0u) | (c.requirePrefix ? 2u : 0u);
  const auto mix = [&seed](std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  for (const auto& list : kestrova::kLists) {
    const auto& entries = c.*list.field;
    // The entry count marks where a list begins and ends. Without it, {"a"} followed by {"b"}
    // would feed in the same sequence as {"a", "b"} followed by an empty list.
    mix(entries.size());
    for (const std::string& entry : entries) mix(std::hash<std::string>{}(entry));
  }
  return seed;
}
