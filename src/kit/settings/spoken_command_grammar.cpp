/*
 * Holds the fixed tables behind the phrase editors and the small edits made to one stored list. A
 * category selects its texts, fields and examples; a field then carries a member pointer that
 * leads every read, lock test and edit to the right list in a Configuration. Reads take a
 * Configuration directly, while edits hand a lambda to SettingsModel::update(). A new category
 * needs an entry in the enum, the category array, rawValue(), the texts table and both switch
 * functions, because each of these spells the categories out separately.
 */
#include "kit/settings/spoken_command_grammar.h"

#include "kit/support/text.h"

namespace kestrova {
namespace {

using Category = SpokenCommandGrammarCategory;
using VCC = VoiceCommandConfiguration;

// Rows are filled by position: id, title, placeholder, caption, then the member pointer. That
// pointer alone decides which stored list a row edits, and all lists share one type, so a row
// pointing at the wrong list would still compile and would edit that list under this title. Row
// order is the order fields() hands out.
constexpr SpokenCommandPhraseField kActivationFields[] = {
    {"prefixes", "Command words", "command",
     "Examples: command, kestrova. Users say one of these first when activation is required.", &VCC::prefixes},
};
constexpr SpokenCommandPhraseField kSearchFields[] = {
    {"search", "Window search words", "search windows for",
     "After these words, the rest of the command is the window text to find.", &VCC::searchPhrases},
};
constexpr SpokenCommandPhraseField kAgentFields[] = {
    {"agent", "Agent request words", "ask agent to", "After these words, the rest of the command is sent to the agent.",
     &VCC::agentPhrases},
};
// Focus and snap take words after the phrase, while maximize and minimize stand alone, so the
// captions must tell the user which kind each row is.
constexpr SpokenCommandPhraseField kWindowFields[] = {
    {"raise", "Focus words", "focus", "After these words, say the app, title, or content to focus.",
     &VCC::raiseWindowPhrases},
    {"snap", "Snap words", "snap window to", "After these words, say a zone such as left half, top right, or center.",
     &VCC::snapWindowPhrases},
    {"maximize", "Maximize words", "maximize", "No target is needed. The front window is maximized.",
     &VCC::maximizeWindowPhrases},
    {"minimize", "Minimize words", "minimize", "No target is needed. The front window is minimized.",
     &VCC::minimizeWindowPhrases},
};
constexpr SpokenCommandPhraseField kScreenItemFields[] = {
    {"item-show", "Show numbered items", "show screen inventory",
     "Say one of these to label visible screen items with numbers.", &VCC::inventoryShowPhrases},
    {"item-move", "Pointer words", "move pointer to", "After these words, say the numbered item to move the pointer to.",
     &VCC::inventoryMovePhrases},
    {"item-click", "Click words", "click", "After these words, say the numbered item to click.",
     &VCC::inventoryClickPhrases},
    {"item-double-click", "Double-click words", "double click",
     "After these words, say the numbered item to double-click.", &VCC::inventoryDoubleClickPhrases},
    {"item-right-click", "Right-click words", "right click",
     "After these words, say the numbered item to open its context menu.", &VCC::inventoryRightClickPhrases},
};
constexpr SpokenCommandPhraseField kCleanupFields[] = {
    {"fillers", "Words to ignore at the start", "the",
     "These are ignored only right before the target, not everywhere in the command.", &VCC::leadingFillers},
};

// Examples are plain text and are not run through any matcher here. When a default phrase or the
// way commands are read changes, these sentences have to be checked by hand.
constexpr SpokenCommandExample kActivationExamples[] = {
    {"command search windows for Terminal", "Uses command as the command word, then searches windows for Terminal."},
    {"kestrova focus Firefox", "Uses kestrova as the command word, then focuses a Firefox window."},
};
constexpr SpokenCommandExample kSearchExamples[] = {
    {"command search windows for GitHub pull request", "Searches open windows for GitHub pull request."},
    {"command find Slack", "Searches open windows for Slack."},
    {"command show me Terminal", "Searches open windows for Terminal."},
};
constexpr SpokenCommandExample kAgentExamples[] = {
    {"command ask agent to summarize this screen", "Sends summarize this screen to the agent."},
    {"command use the computer to click the New button", "Sends click the New button to the agent."},
};
constexpr SpokenCommandExample kWindowExamples[] = {
    {"command focus Firefox", "Finds and raises a Firefox window."},
    {"command snap front window to left half", "Moves the front window to the left half."},
    {"command maximize", "Maximizes the front window."},
    {"command minimize window", "Minimizes the front window."},
};
constexpr SpokenCommandExample kScreenItemExamples[] = {
    {"command show screen inventory", "Labels visible screen items with numbers."},
    {"command click item seven", "Clicks numbered screen item 7 after action safety checks."},
    {"command move pointer to number three", "Moves the pointer to numbered screen item 3."},
    {"command right click item twelve", "Right-clicks numbered screen item 12 after action safety checks."},
    {"command double click the fifth item", "Double-clicks numbered screen item 5 after action safety checks."},
};
constexpr SpokenCommandExample kCleanupExamples[] = {
    {"command search for the Terminal", "Ignores for and the, then searches for Terminal."},
    {"command snap to the left half", "Ignores to and the, then snaps to the left half."},
};

}  // namespace

// Gives the text form that fromRawValue() compares against, so each category needs a distinct
// string. The return after the switch is reached only by a value outside the enumerators, such as
// one made by a cast.
std::string_view rawValue(SpokenCommandGrammarCategory category) {
  switch (category) {
    case Category::activation: return "activation";
    case Category::search: return "search";
    case Category::agent: return "agent";
    case Category::window: return "window";
    case Category::screenItems: return "screenItems";
    case Category::cleanup: return "cleanup";
  }
  return "";
}

// Searches the category array through rawValue(), which keeps the two directions in step without a
// second table. The match is exact and case-sensitive: "screenItems" gives a category,
// "screenitems" gives nullopt. A category left out of the array could not be found here.
template <>
std::optional<SpokenCommandGrammarCategory> fromRawValue<SpokenCommandGrammarCategory>(std::string_view text) {
  for (const Category category : kSpokenCommandGrammarCategories) {
    if (rawValue(category) == text) return category;
  }
  return std::nullopt;
}

// Built from both halves, so two examples share an id only if the joined text is the same.
std::string SpokenCommandExample::id() const { return std::string(spoken) + " -> " + std::string(result); }

const SpokenCommandGrammarTexts& texts(SpokenCommandGrammarCategory category) {
  // Entries must stand in the order of the enum, since the lookup below uses the enum value as an
  // index. Category::window has value 3 and so gets the fourth entry, "Window"; inserting or
  // moving an entry alone would shift the texts of the others. The table is static, so the
  // returned reference stays valid.
  static const SpokenCommandGrammarTexts kTexts[] = {
      {"Activation", "Words users say first to mark the transcript as a command.",
       "[command word] + [action words] + [target or request]",
       "The command word only opens command mode. The action words decide what runs."},
      {"Search", "Words that start a window search. Everything after them is what to find.",
       "[command word] + [search words] + [window text]",
       "Window search receives the window text after the search words."},
      {"Agent", "Words that start an agent request. Everything after them is the request.",
       "[command word] + [agent words] + [request]", "The agent receives the request after the agent words."},
      {"Window", "Words for direct window actions: focus, snap, maximize, and minimize.",
       "[command word] + [window action words] + optional target",
       "Focus searches for a matching window. Snap, maximize, and minimize act on the front window."},
      {"Screen items", "Words for acting on numbered items shown by Screen Inventory.",
       "[command word] + [show item words] or [item action words] + [item number]",
       "The numbered item is resolved from the latest screen inventory, then run through normal action safety."},
      {"Cleanup", "Small words to ignore right before the target, so commands can sound natural.",
       "[command word] + [action words] + [ignored word] + [target]",
       "Ignored words are removed only when they appear at the start of the target."},
  };
  return kTexts[static_cast<std::size_t>(category)];
}

// The spans view constant arrays with static storage, so callers may keep them. A value outside
// the enumerators gives an empty span, which a loop simply passes over.
std::span<const SpokenCommandPhraseField> fields(SpokenCommandGrammarCategory category) {
  switch (category) {
    case Category::activation: return kActivationFields;
    case Category::search: return kSearchFields;
    case Category::agent: return kAgentFields;
    case Category::window: return kWindowFields;
    case Category::screenItems: return kScreenItemFields;
    case Category::cleanup: return kCleanupFields;
  }
  return {};
}

std::span<const SpokenCommandExample> examples(SpokenCommandGrammarCategory category) {
  switch (category) {
    case Category::activation: return kActivationExamples;
    case Category::search: return kSearchExamples;
    case Category::agent: return kAgentExamples;
    case Category::window: return kWindowExamples;
    case Category::screenItems: return kScreenItemExamples;
    case Category::cleanup: return kCleanupExamples;
  }
  return {};
}

// Recognises the command words by the member pointer rather than by id or title, so renaming a
// field does not affect the lock. With requirePrefix false, the prefixes field gets the reason and
// the search field still gets nullopt; with it true, both get nullopt.
std::optional<std::string_view> lockedReason(const SpokenCommandPhraseField& field, const Configuration& configuration) {
  if (field.list == &VCC::prefixes && !configuration.speechToText.commands.requirePrefix) {
    return spoken_commands::kPrefixesLocked;
  }
  return std::nullopt;
}

// Returns a copy, so the result survives later edits of the list. With two phrases stored, index 2
// gives an empty string instead of reading past the end.
std::string phraseAt(const Configuration& configuration, const SpokenCommandPhraseField& field, std::size_t index) {
  const auto& list = field.phrases(configuration);
  return index < list.size() ? list[index] : std::string();
}

bool addPhrase(SettingsModel& settings, const SpokenCommandPhraseField& field, std::string_view typed) {
  const std::string_view trimmed = trimWhitespace(typed);
  if (trimmed.empty()) return false;
  // The lambda owns its own string because typed is only a view of the caller's text. Typing "
  // find  " appends "find"; typing only spaces has already returned above without an update.
  settings.update([field, phrase = std::string(trimmed)](Configuration& c) { field.phrases(c).push_back(phrase); });
  return true;
}

void removePhrase(SettingsModel& settings, const SpokenCommandPhraseField& field, std::size_t index) {
  settings.update([field, index](Configuration& c) {
    auto& list = field.phrases(c);
    // The bound is tested on the list being edited, inside the update, so an index left over from
    // a longer list removes nothing. With three phrases, index 1 removes the second and the third
    // moves down to index 1, so later indexes held by a caller must be refreshed.
    if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  });
}

void commitPhrase(SettingsModel& settings, const SpokenCommandPhraseField& field, std::size_t index,
                  const std::string& text) {
  const Configuration& current = settings.config();
  if (lockedReason(field, current)) return;
  const auto& list = field.phrases(current);
  // The comparison is exact and the text is not trimmed here: for a stored "raise", committing
  // "raise" stops, while "raise " goes on to the update. The bound comes first because list[index]
  // is valid only inside the list.
  if (index >= list.size() || list[index] == text) return;
  settings.update([field, index, text](Configuration& c) {
    auto& stored = field.phrases(c);
    // Tested again because this lambda works on the Configuration it is given, not on the one read
    // above; if the position is gone, nothing is written.
    if (index < stored.size()) stored[index] = text;
  });
}

}  // namespace kestrova
