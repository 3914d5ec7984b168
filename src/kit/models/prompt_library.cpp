/*
 * Merges three sources of prompts into one list and picks the text to send from it. all() layers
 * the built-ins, the edited describe prompt and the user's prompts, replacing by id; entry()
 * searches that merged list, and describeText() first resolves the id, then searches, then falls
 * back to the shipped default. The list is rebuilt on each lookup, so changed user prompts take
 * effect at the next call and the only shared state is the constant built-in list. The JSON
 * functions and the hash carry the same seven fields of a prompt.
 */
#include "kit/models/prompt_library.h"

#include <nlohmann/json.hpp>

#include "kit/models/planner_prompt_texts.h"
#include "kit/support/json_codable.h"

namespace kestrova {

namespace {

// Literals need no construction at start-up; builtins() copies them into strings on its first
// call.
constexpr const char* kAffordanceDense =
    "Your output indexes this window so that the user can later SEARCH for it by its content, its purpose and what they were doing — to find and re-focus the right window. Emit the keywords that make that retrieval succeed.\n"
    "Write ONE line of lowercase, comma-separated keyword phrases for ONLY what is genuinely visible in THIS screenshot. Never add any keyword for anything that is not on screen. No sentences and no framing words (\"this is\", \"shows\", \"appears\", \"likely\").\n"
    "Include, when present: the app and the document or page; salient visible text — names, URLs, file names, error messages, numbers; the window's visual function and its current interactive state (the kind of interface, controls, forms or dialogs actually seen); and the user's likely goal.";
constexpr const char* kConcise =
    "List as lowercase comma-separated keywords ONLY what is actually visible in this window, for later search: the app, the document or page, and the most salient on-screen text (names, urls, file names, errors). No sentences, no \"this is\"/\"shows\"/\"appears\"; never list anything not on screen.";
constexpr const char* kVisualOnly =
    "OCR already has this window's text, so do NOT re-transcribe it. In exactly one line of lowercase comma-separated keywords, name ONLY what OCR cannot capture — the window's visual function and current interactive state (the kind of interface, controls, forms, dialogs, media or charts actually seen) and the user's likely goal. No sentences, no framing words — and nothing that is not visible.";

}  // namespace

// Whatever is not plan is written as "describe", so a new kind needs its own branch here and
// another in fromRawValue, or it would be read back as the wrong kind.
std::string_view rawValue(PromptKind value) { return value == PromptKind::plan ? "plan" : "describe"; }

template <>
std::optional<PromptKind> fromRawValue<PromptKind>(std::string_view text) {
  if (text == "describe") return PromptKind::describe;
  if (text == "plan") return PromptKind::plan;
  return std::nullopt;
}

void to_json(nlohmann::json& j, const PromptKind& value) { j = std::string(rawValue(value)); }

void from_json(const nlohmann::json& j, PromptKind& value) {
  // The is_string test must come first: get_ref on another JSON type throws the library's own type
  // error instead of JSONDecodingError.
  const auto parsed = j.is_string() ? fromRawValue<PromptKind>(j.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodingError("Unknown prompt kind.");
  value = *parsed;
}

void to_json(nlohmann::json& j, const PromptEntry& value) {
  j = nlohmann::json{{"id", value.id},           {"name", value.name},       {"text", value.text},
                     {"kind", value.kind},       {"builtin", value.builtin}, {"notes", value.notes},
                     {"suitedModels", value.suitedModels}};
}

void from_json(const nlohmann::json& j, PromptEntry& value) {
  if (!j.is_object()) throw JSONDecodingError("A prompt must be an object.");
  // Returns a reference into j rather than a copy, and turns a missing key into an error that
  // names the key.
  auto field = [&j](const char* key) -> const nlohmann::json& {
    const auto found = j.find(key);
    if (found == j.end()) throw JSONDecodingError(std::string("A prompt lacks \"") + key + "\".");
    return *found;
  };
  auto text = [&field](const char* key) {
    const auto& found = field(key);
    if (!found.is_string()) throw JSONDecodingError(std::string("A prompt's \"") + key + "\" must be text.");
    return found.get<std::string>();
  };
  // Decoding fills a local, and value is assigned only at the end, so a throw at any key leaves
  // the caller's prompt as it was.
  PromptEntry decoded;
  decoded.id = text("id");
  decoded.name = text("name");
  decoded.text = text("text");
  // Goes through the PromptKind from_json above, so an unknown kind raises that function's error.
  decoded.kind = field("kind").get<PromptKind>();
  if (!field("builtin").is_boolean()) throw JSONDecodingError("A prompt's \"builtin\" must be a Boolean.");
  decoded.builtin = field("builtin").get<bool>();
  decoded.notes = text("notes");
  const auto& suited = field("suitedModels");
  if (!suited.is_array()) throw JSONDecodingError("A prompt's \"suitedModels\" must be a list.");
  for (const auto& model : suited) {
    if (!model.is_string()) throw JSONDecodingError("A prompt's \"suitedModels\" holds only text.");
    decoded.suitedModels.push_back(model.get<std::string>());
  }
  value = std::move(decoded);
}

const std::vector<PromptEntry>& PromptLibrary::builtins() {
  // The first entry must stay the one whose id is defaultDescribeID, because defaultDescribeText()
  // simply takes the front of this list.
  static const std::vector<PromptEntry> entries{
      {"describe.affordance-dense", "Affordance-dense (default)", kAffordanceDense, PromptKind::describe, true,
       "Dense search keywords incl. visual affordances/state; best for capable models.", {"Qwen3-VL", "Qwen3.6"}},
      {"describe.concise", "Concise (small models)", kConcise, PromptKind::describe, true,
       "Short + strict; for small models (e.g. 450M) that over-generate or hallucinate.", {"LFM2-VL", "450M"}},
      {"describe.visual-only", "Visual-only (OCR supplement)", kVisualOnly, PromptKind::describe, true,
       "Captures only the semantic/visual signal OCR misses; pairs with strong OCR.", {}},
      {"plan.computer-use-json", "Computer-use JSON planner", PlannerPromptTexts::system(), PromptKind::plan, true,
       "Strict computer-use JSON action schema (the agent default).", {}},
  };
  return entries;
}

const std::string& PromptLibrary::defaultDescribeText() { return builtins().front().text; }

std::vector<PromptEntry> PromptLibrary::all(PromptKind kind, const std::vector<PromptEntry>& userPrompts,
                                            const std::optional<std::string>& custom) {
  std::vector<PromptEntry> merged;
  // Replacing in place keeps the list's order stable. A user's describe prompt with the id
  // "describe.concise" takes over the second position and the list still has three entries; an
  // unknown id is appended.
  auto add = [&merged](const PromptEntry& entry) {
    for (auto& existing : merged) {
      if (existing.id == entry.id) {
        existing = entry;
        return;
      }
    }
    merged.push_back(entry);
  };
  for (const auto& entry : builtins())
    if (entry.kind == kind) add(entry);
  // Tests whether custom is present, not whether it has text, so an empty edited prompt still gets
  // its entry.
  if (kind == PromptKind::describe && custom) {
    add(PromptEntry{std::string(customDescribeID), "Custom (your edited prompt)", *custom, PromptKind::describe, false,
                    "Edited in Settings / via config.", {}});
  }
  // User prompts come last and therefore win, over the custom entry too if they use its id.
  // Between two user prompts with the same id, the later one's content stays.
  for (const auto& entry : userPrompts)
    if (entry.kind == kind) add(entry);
  return merged;
}

std::optional<PromptEntry> PromptLibrary::entry(std::string_view id, PromptKind kind,
                                                const std::vector<PromptEntry>& userPrompts,
                                                const std::optional<std::string>& custom) {
  // The merged list is a temporary that ends with this loop, so the match is returned as a copy.
  for (auto& candidate : all(kind, userPrompts, custom))
    if (candidate.id == id) return candidate;
  return std::nullopt;
}

std::string PromptLibrary::resolveDescribeID(std::string_view selectedID,
                                             const std::optional<std::string>& modelPreferredID) {
  // Picking the default by hand looks the same as never choosing. With "describe.affordance-dense"
  // selected and "describe.concise" preferred, the result is "describe.concise"; with
  // "describe.visual-only" selected, the preference is ignored.
  if (selectedID == defaultDescribeID && modelPreferredID) return *modelPreferredID;
  return std::string(selectedID);
}

std::string PromptLibrary::describeText(std::string_view selectedID, const std::optional<std::string>& modelPreferredID,
                                        const std::vector<PromptEntry>& userPrompts,
                                        const std::optional<std::string>& custom) {
  // An id can fail to resolve when its user prompt was deleted, when it belongs to a plan prompt,
  // or when it is "describe.custom" and no custom text is given. The fallback is the shipped text,
  // even if a user prompt has replaced the default entry. An entry found with empty text is
  // returned as it is.
  if (auto found = entry(resolveDescribeID(selectedID, modelPreferredID), PromptKind::describe, userPrompts, custom))
    return found->text;
  return defaultDescribeText();
}

}  // namespace kestrova

// Equal prompts must hash alike, so this may only use fields that the defaulted operator==
// compares. At present it uses all of them.
std::size_t std::hash<kestrova::PromptEntry>::operator()(const kestrova::PromptEntry& e) const noexcept {
  std::size_t seed = 0;
  // Each step depends on the seed so far, so the same values in another order generally give
  // another hash.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  for (const std::string* text : {&e.id, &e.name, &e.text}) mix(std::hash<std::string>{}(*text));
  mix(static_cast<std::size_t>(e.kind));
  mix(std::hash<bool>{}(e.builtin));
  mix(std::hash<std::string>{}(e.notes));
  for (const auto& model : e.suitedModels) mix(std::hash<std::string>{}(model));
  return seed;
}
