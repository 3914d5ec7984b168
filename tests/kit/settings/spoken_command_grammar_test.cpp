// The phrase-list tables, the lock of the command words, the list edits through a
// funnel that validates like the window controller's, and the pane's rules for the
// rewrite, spoken-command and voice-activity sections.
#include "kit/settings/spoken_command_grammar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "kit/settings/dictation_pane_rules.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "settings_funnel.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Phrases = VoiceCommandConfiguration::Phrases;

// Being a base, this runs its constructor before the members of a derived struct exist. Funnel
// lists it ahead of FunnelledSettings, and bases are built in that order, so the catalog path is
// set before the settings are created. Swapping the two bases would lose that.
struct TestCatalog {
  TestCatalog() {
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
  }
};
struct Funnel : private TestCatalog, testing::FunnelledSettings {
  // Returns a reference into the stored configuration, so a later call sees the result of an edit.
  // A test that needs the earlier state has to copy it, as `before` does below.
  Phrases& list(const SpokenCommandPhraseField& field) { return field.phrases(stored); }
};

// Looks a field up by id over all categories and returns the first match, which is why the ids
// have to be unique across categories and not just within one. An unknown id throws, so a mistyped
// one fails the test at once.
const SpokenCommandPhraseField& field(std::string_view id) {
  for (const auto category : kSpokenCommandGrammarCategories) {
    for (const auto& f : fields(category)) {
      if (f.id == id) return f;
    }
  }
  throw std::out_of_range(std::string(id));
}

// Every phrase list of the configuration, found from its JSON form (the arrays among
// the keys), is edited by exactly one field, and no field edits anything else.
TEST(SpokenCommandGrammar, EveryPhraseListHasExactlyOneField) {
  const nlohmann::json defaults = VoiceCommandConfiguration();
  std::set<std::string> lists;
  for (const auto& [key, value] : defaults.items()) {
    if (value.is_array()) lists.insert(key);
  }
  // Pins how many arrays the JSON form has. A new phrase list stops the test here until the number
  // is raised, and then the size check at the end demands a field for it.
  ASSERT_EQ(lists.size(), 13u);

  std::map<std::string, std::string> editedBy;  // list key -> field id
  std::set<std::string_view> ids;
  for (const auto category : kSpokenCommandGrammarCategories) {
    for (const auto& f : fields(category)) {
      EXPECT_TRUE(ids.insert(f.id).second) << f.id;
      // Each field writes into its own default configuration, so any key that differs from the
      // defaults was changed by that field and by no earlier one.
      Configuration config;
      // The marker has to differ from the default lists. A field whose list already equalled it
      // would look as if it had changed nothing.
      f.phrases(config) = {"marker"};
      const nlohmann::json edited = config.speechToText.commands;
      for (const auto& [key, value] : edited.items()) {
        if (value == defaults[key]) continue;
        // A changed key that is not among the arrays means the field reached a switch or another
        // plain value.
        EXPECT_TRUE(lists.count(key)) << f.id << " changed " << key;
        // emplace refuses a key that is already there, so a second field editing the same list
        // fails here, and the message names both fields.
        EXPECT_TRUE(editedBy.emplace(key, f.id).second) << key << " edited by " << editedBy[key] << " and " << f.id;
      }
    }
  }
  // The loop has checked that the edited keys are phrase lists, so equal sizes mean that no list
  // is left without a field.
  EXPECT_EQ(editedBy.size(), lists.size());
}

TEST(SpokenCommandGrammar, CategoriesRoundTripTheirRawValues) {
  std::vector<std::string_view> titles;
  for (const auto category : kSpokenCommandGrammarCategories) {
    EXPECT_EQ(fromRawValue<SpokenCommandGrammarCategory>(rawValue(category)), category);
    titles.push_back(texts(category).title);
  }
  // Fixes the titles together with the order of the categories. The raw values are separate
  // strings: neither the title "Activation" nor the hyphenated "screen-items" parses.
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Activation", "Search", "Agent", "Window", "Screen items", "Cleanup"}));
  EXPECT_EQ(fromRawValue<SpokenCommandGrammarCategory>("Activation"), std::nullopt);
  EXPECT_EQ(fromRawValue<SpokenCommandGrammarCategory>("screen-items"), std::nullopt);
}

TEST(SpokenCommandGrammar, OnlyTheCommandWordsLockAndOnlyWhileActivationIsNotRequired) {
  Configuration config;
  // The same configuration is switched from required to not required. "prefixes" goes from no
  // reason to a text, while "fillers" has none in both states.
  for (const bool required : {true, false}) {
    config.speechToText.commands.requirePrefix = required;
    EXPECT_EQ(lockedReason(field("prefixes"), config),
              required ? std::nullopt : std::optional<std::string_view>("Disabled while activation phrases are not required."));
    EXPECT_EQ(lockedReason(field("fillers"), config), std::nullopt);
  }
}

TEST(PhraseListEdits, AddTrimsAppendsAndLetsValidationDropCaseCopies) {
  Funnel f;
  const auto& fillers = field("fillers");
  const Phrases before = f.list(fillers);

  EXPECT_TRUE(addPhrase(f.model, fillers, "  um \n"));
  Phrases expected = before;
  expected.push_back("um");
  EXPECT_EQ(f.list(fillers), expected);

  const int edits = f.edits;
  // Returning true tells the caller to clear the input, not that the list grew. "THE" is sent as
  // an edit, and validation then drops it as a case copy of a filler already listed.
  EXPECT_TRUE(addPhrase(f.model, fillers, "THE"));  // the input clears; nothing new is kept
  EXPECT_EQ(f.list(fillers), expected);
  EXPECT_FALSE(addPhrase(f.model, fillers, " \t "));
  // The one extra edit is the one for "THE". The blank text is turned down before it reaches the
  // model, so it adds none.
  EXPECT_EQ(f.edits, edits + 1);  // the blank sent nothing

  f.model.onUpdate = nullptr;
  EXPECT_TRUE(addPhrase(f.model, fillers, "so"));  // cleared, though nothing can be stored
  EXPECT_EQ(f.list(fillers), expected);
}

TEST(PhraseListEdits, RemoveAndCommitActOnlyOnRowsThatStillExist) {
  Funnel f;
  const auto& maximize = field("maximize");
  // A known list of three replaces the defaults, so the row numbers used below have fixed
  // meanings.
  f.outside([&](Configuration& c) { maximize.phrases(c) = {"maximize", "zoom", "enlarge"}; });

  removePhrase(f.model, maximize, 1);
  EXPECT_EQ(f.list(maximize), (Phrases{"maximize", "enlarge"}));
  // Two rows remain after the first removal, so index 2 is the first one past the end.
  removePhrase(f.model, maximize, 2);  // past the end: the list is unchanged
  EXPECT_EQ(f.list(maximize), (Phrases{"maximize", "enlarge"}));
  EXPECT_EQ(phraseAt(f.stored, maximize, 1), "enlarge");
  // Reading a missing row gives an empty string and does not throw, so a row that is still being
  // drawn after its phrase was removed can ask for its text.
  EXPECT_EQ(phraseAt(f.stored, maximize, 5), "");

  // Counted after the removals, so the check below covers just the two commits that must send
  // nothing.
  const int edits = f.edits;
  commitPhrase(f.model, maximize, 1, "enlarge");  // unchanged text is no edit
  commitPhrase(f.model, maximize, 7, "grow");     // a row that is gone
  EXPECT_EQ(f.edits, edits);

  // A commit is cleaned like every edit: trimmed, and a copy of a later row takes that row.
  commitPhrase(f.model, maximize, 0, " Enlarge ");
  // Row 0 of {"maximize", "enlarge"} becomes "Enlarge" after trimming. Row 1 is now a case copy of
  // it and is dropped, which leaves one row with the newly typed capitals.
  EXPECT_EQ(f.list(maximize), (Phrases{"Enlarge"}));
  // Committing an empty text removes the row, and a list may end up with no rows at all.
  commitPhrase(f.model, maximize, 0, "");
  EXPECT_TRUE(f.list(maximize).empty());
}

TEST(PhraseListEdits, ALockedListTakesNoCommit) {
  Funnel f;
  const auto& prefixes = field("prefixes");
  f.outside([](Configuration& c) { c.speechToText.commands.requirePrefix = false; });
  // Taken after the switch was changed, so that change is not counted. Row 0 exists and the text
  // is new, so the lock is what turns this commit down.
  const int edits = f.edits;
  commitPhrase(f.model, prefixes, 0, "computer");
  EXPECT_EQ(f.edits, edits);
  EXPECT_EQ(f.list(prefixes), VoiceCommandConfiguration::defaultPrefixes());
}

TEST(DictationPaneRules, TimeoutShowsWholeSecondsRoundedAwayFromZero) {
  const struct {
    double stored;
    long long shown;
  } cases[] = {{12.5, 13}, {12.49, 12}, {60, 60}, {-2.5, -3}, {1e300, std::numeric_limits<long long>::max()},
               {std::nan(""), 0}};
  // Halves round away from zero, so 12.5 gives 13 and -2.5 gives -3. Converting a double that is
  // out of range or not a number to an integer is undefined in C++, so 1e300 has to be capped at
  // the largest long long and NaN mapped to 0 before the cast.
  for (const auto& c : cases) EXPECT_EQ(transcriptProcessingTimeoutSeconds(c.stored), c.shown) << c.stored;

  Funnel f;
  DictationPaneBindings bindings = dictationPaneBindings(f.model);
  // Typed values are limited to 5..180 when stored: 1 becomes 5, 600 becomes 180, 42 stays. The
  // getter reads the stored value back, so the field shows the limited number and not what was
  // typed.
  for (const auto& [typed, stored] : std::vector<std::pair<long long, double>>{{1, 5}, {600, 180}, {42, 42}}) {
    bindings.transcriptProcessingTimeoutSeconds.set(typed);
    EXPECT_EQ(f.stored.speechToText.transcriptProcessing.timeout, stored) << typed;
    EXPECT_EQ(bindings.transcriptProcessingTimeoutSeconds.get(), static_cast<long long>(stored));
  }
}

TEST(DictationPaneRules, PrivacyNoteFollowsTheSwitchAndTheBackend) {
  using Backend = TranscriptProcessingConfiguration::Backend;
  TranscriptProcessingConfiguration processing;
  processing.backend = Backend::remoteAPI;
  // Processing is still off here, so there is no note even for the remote backend: the switch is
  // weighed before the backend.
  EXPECT_EQ(rewritePrivacyNote(processing), std::nullopt);
  processing.enabled = true;
  const struct {
    Backend backend;
    std::string address;
    std::string_view text;
    bool warning;
  } cases[] = {
      {Backend::mlx, "", "Processing stays on this computer.", false},
      {Backend::localAPI, "http://localhost:1234/v1", "Processing stays on this computer.", false},
      {Backend::remoteAPI, "https://api.example.com/v1",
       "Remote processing sends the final dictated text to the configured provider.", true},
      // An API endpoint without an address sends nothing and processes nothing.
      {Backend::localAPI, "", "No address set \u2014 nothing is sent", false},
      {Backend::remoteAPI, "", "No address set \u2014 nothing is sent", false},
  };
  // Backend and address are both set for each row because the same object is reused; a leftover
  // address would hide the "No address set" cases. The mlx row has an empty address too and keeps
  // its text, so the address matters for the API backends alone.
  for (const auto& c : cases) {
    processing.backend = c.backend;
    processing.api.baseURL = c.address;
    const auto note = rewritePrivacyNote(processing);
    // The assertion ends the test when there is no note, since the next lines dereference the
    // optional.
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, c.text);
    EXPECT_EQ(note->isWarning, c.warning);
  }
}

TEST(DictationPaneRules, SpokenCommandsOffDisablesAndDimsTheEditor) {
  VoiceCommandConfiguration commands;
  EXPECT_EQ(SpokenCommandsSectionState::of(commands), (SpokenCommandsSectionState{true, true, 1.0}));
  // Nothing but this switch changes between the two checks, so it alone turns both flags false and
  // lowers the last value from 1.0 to 0.55.
  commands.enabled = false;
  EXPECT_EQ(SpokenCommandsSectionState::of(commands), (SpokenCommandsSectionState{false, false, 0.55}));
}

}  // namespace
}  // namespace kestrova
