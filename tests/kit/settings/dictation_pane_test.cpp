// The Dictation pane's rules, its vocabulary editor and the per-application profiles,
// over a settings model whose funnel validates like the window controller's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/settings/app_profiles_model.h"
#include "kit/settings/dictation_pane_rules.h"
#include "kit/settings/transcript_transforms_editor_model.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "kit/transcript/transcript_vocabulary_document.h"
#include "settings_funnel.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using RuleList = TranscriptTransformsEditorModel::RuleList;
using Rule = TranscriptTransformConfiguration::Rule;

// The test's rewrite preset catalog, set before the defaults read it.
struct TestCatalog {
  // The catalog choice is global to the library, so it has to be made before anything builds a
  // default configuration from it.
  TestCatalog() {
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
  }
};

// Base classes are constructed in the order written, so TestCatalog picks the catalog before
// FunnelledSettings comes into being. Swapping the two bases would break that.
struct Funnel : private TestCatalog, testing::FunnelledSettings {
  // This is a reference into the stored configuration, so it shows the result of each edit.
  // Elements taken from it should not be held across a change to the list.
  std::vector<DictationAppProfile>& profiles() { return stored.speechToText.appProfiles; }
};

// The id is left to the profile's own construction. Tests rely on two calls giving different ids
// even for equal names, as with the two profiles called "Same" in FormFixture.
DictationAppProfile profile(const std::string& name, bool enabled = true) {
  DictationAppProfile p;
  p.name = name;
  p.enabled = enabled;
  return p;
}

// ---- The pane ----

TEST(DictationPane, TheEngineDecidesLivePartialAndLanguageAndHyperModeTheConsensus) {
  // In these rows the first flag is true exactly where hyper mode is on. The second is true there
  // too, and also for nemotron without hyper mode.
  const struct {
    Backend backend;
    bool hyperMode;
    DictationSectionState expected;
  } cases[] = {
      {Backend::appleSpeechAnalyzer, true, {true, true, true, true, ""}},
      {Backend::appleSpeechAnalyzer, false, {false, false, true, true, ""}},
      {Backend::nemotron, false, {false, true, false, false, ""}},
      {Backend::whisperKit, false, {false, false, true, true, "Select a language or leave it automatic."}},
      {Backend::fluidAudio, true, {true, true, true, false, ""}},
      {Backend::remoteAPI, false, {false, false, true, false, ""}},
  };
  for (const auto& c : cases) {
    SpeechToTextConfiguration stt;
    stt.backend = c.backend;
    stt.hyperMode = c.hyperMode;
    DictationSectionState state = DictationSectionState::of(stt);
    EXPECT_FALSE(state.languageCaption.empty());
    // An empty caption in the table means "some text, whichever": the line above has checked that
    // there is one, and clearing it lets the rest of the state be compared as a whole. The
    // whisperKit row alone pins the wording.
    if (c.expected.languageCaption.empty()) state.languageCaption.clear();
    EXPECT_EQ(state, c.expected) << rawValue(c.backend) << " hyper " << c.hyperMode;
    // The caption's visibility must follow hyper mode alone, whichever engine the row names.
    EXPECT_EQ(isShown(DictationPaneSection::hyperModeCaption, stt), c.hyperMode);
  }
}

TEST(DictationPane, StoredValuesConvertBothWays) {
  // Seconds are scaled by 1000 and rounded: 0.1234 gives 123.4 and so 123, while 0.0005 gives 0.5
  // and goes up to 1. Negative values and NaN become 0. 1e300 has to saturate at LLONG_MAX,
  // because converting a double outside the integer's range is undefined behaviour in C++.
  const struct {
    double seconds;
    long long milliseconds;
  } delays[] = {{0.2, 200}, {0.1234, 123}, {0.0005, 1}, {-0.0004, 0}, {-3, 0}, {1e300, LLONG_MAX},
                {std::nan(""), 0}};
  for (const auto& c : delays) EXPECT_EQ(hotkeyStartDelayMilliseconds(c.seconds), c.milliseconds) << c.seconds;
  // Windows are rounded to whole seconds, 29.5 to 30, and negative ones become 0.
  EXPECT_EQ(recoveryWindowSeconds(29.5), 30);
  EXPECT_EQ(recoveryWindowSeconds(-1), 0);

  Funnel funnel;
  DictationPaneBindings bindings = dictationPaneBindings(funnel.model);
  EXPECT_EQ(bindings.hotkeyStartDelayMilliseconds.get(), 200);
  // The field works in milliseconds and the configuration in seconds, so 250 is stored as 0.25.
  // The -40 below ends up as 0, not as a negative delay.
  bindings.hotkeyStartDelayMilliseconds.set(250);
  EXPECT_DOUBLE_EQ(funnel.stored.speechToText.hotkeyStartDelay, 0.25);
  bindings.hotkeyStartDelayMilliseconds.set(-40);
  EXPECT_EQ(funnel.stored.speechToText.hotkeyStartDelay, 0.0);

  // 400 is above the limit and is stored as 300. Reading the binding gives 300 as well, so the
  // control shows the corrected value instead of the one entered.
  bindings.transcriptRecoveryWindowSeconds.set(400);
  EXPECT_EQ(funnel.stored.speechToText.transcriptRecoveryWindow, 300);
  EXPECT_EQ(bindings.transcriptRecoveryWindowSeconds.get(), 300);
  bindings.audioRecoveryWindowSeconds.set(-5);
  EXPECT_EQ(funnel.stored.speechToText.audioRecoveryWindow, 0);

  const struct {
    const char* typed;
    std::optional<std::string> stored;
  } languages[] = {{"de-DE", "de-DE"}, {"  en-US\n", "en-US"}, {"   ", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : languages) {
    // Storing "fr" first gives each row something to replace. Without it the last row would find
    // the language already absent from the row before and pass even if nothing were written.
    bindings.language.set("fr");
    bindings.language.set(c.typed);
    EXPECT_EQ(funnel.stored.speechToText.language, c.stored) << c.typed;
    EXPECT_EQ(bindings.language.get(), c.stored.value_or(""));
  }
  // The last row left the language blank, and a blank language must drop the key from the JSON
  // instead of writing null or an empty string.
  EXPECT_EQ(nlohmann::json(funnel.stored)["speechToText"].count("language"), 0u);
}

TEST(DictationPane, WithoutAFunnelNothingChanges) {
  Funnel funnel;
  // Edits reach the configuration through onUpdate. Without it a set has nowhere to go, so the
  // model keeps its defaults and the bindings go on reading the old values, such as 200 ms.
  funnel.model.onUpdate = nullptr;
  DictationPaneBindings bindings = dictationPaneBindings(funnel.model);
  bindings.hotkeyStartDelayMilliseconds.set(900);
  bindings.language.set("de");
  EXPECT_EQ(funnel.model.config(), Configuration::default_());
  EXPECT_EQ(bindings.hotkeyStartDelayMilliseconds.get(), 200);
}

// ---- The vocabulary editor ----

class FakeDialogs final : public VocabularyFileDialogs {
 public:
  // The editor takes ownership of the dialogs, so the test could not reach them afterwards. The
  // script is shared between both, which lets a test change the next answer and read the proposed
  // file name at any time.
  struct Script {
    Choice import;
    Choice exportTo;
    std::string proposed;
  };
  explicit FakeDialogs(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Choice chooseFileToImport() override { return script_->import; }
  Choice chooseExportDestination(std::string_view proposedName) override {
    // The view may refer to text that ends with the call, so the name is copied.
    script_->proposed = std::string(proposedName);
    return script_->exportTo;
  }

 private:
  std::shared_ptr<Script> script_;
};

using Outcome = VocabularyFileDialogs::Choice::Outcome;

// Member order matters: the editor's initialiser uses both the funnel and the dialogs, so they are
// declared before it and are destroyed after it.
struct EditorFixture {
  Funnel funnel;
  std::shared_ptr<FakeDialogs::Script> dialogs = std::make_shared<FakeDialogs::Script>();
  // The binding narrows the whole configuration to the global transforms, so what the editor
  // applies lands in that part of the funnel's stored settings.
  TranscriptTransformsEditorModel editor{
      funnel.model.bind([](Configuration& c) -> TranscriptTransformConfiguration& { return c.speechToText.transforms; }),
      std::make_unique<FakeDialogs>(dialogs)};
  testing::TempDir dir;

  std::filesystem::path file(const std::string& name, const std::string& contents) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone reads it. Binary mode keeps the byte count exact, which the size limit
    // tests depend on.
    std::ofstream(dir / name, std::ios::binary) << contents;
    return dir / name;
  }
  // Scripts the dialog to choose this path and then runs the import. The outcome is read from the
  // editor's message and draft.
  void importFile(const std::filesystem::path& path) {
    dialogs->import = {Outcome::chosen, path};
    editor.importVocabulary();
  }
};

TEST(VocabularyEditor, TheDraftReloadsOnlyOnAppearAndApply) {
  EditorFixture f;
  f.funnel.stored.speechToText.transforms.replacements = {{UUID::random(), "brb", "be right back"}};
  // The model now holds a rule, yet the draft stays empty until appear() loads it.
  f.funnel.model.setConfig(f.funnel.stored);
  EXPECT_TRUE(f.editor.rules(RuleList::replacements).empty());  // not shown yet
  f.editor.appear();
  ASSERT_EQ(f.editor.rules(RuleList::replacements).size(), 1u);

  f.funnel.outside([](Configuration& c) { c.speechToText.transforms.spokenPunctuation = true; });
  EXPECT_FALSE(f.editor.draft().spokenPunctuation);  // an outside change does not reach the draft

  // The draft keeps what is typed, and the clean-up happens on Apply: the trigger is trimmed to
  // "omw" and the 3000 characters are cut to 2048.
  f.editor.setTrigger(RuleList::replacements, 0, "  omw \n");
  f.editor.setReplacement(RuleList::replacements, 0, std::string(3000, 'x'));
  f.editor.addRule(RuleList::snippets);  // empty trigger: dropped by Apply
  EXPECT_EQ(f.editor.previewOutput(), f.editor.preview());
  f.editor.apply();
  EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kApplied);
  const auto& stored = f.funnel.stored.speechToText.transforms;
  ASSERT_EQ(stored.replacements.size(), 1u);
  EXPECT_EQ(stored.replacements[0].trigger, "omw");
  EXPECT_EQ(stored.replacements[0].replacement.size(), 2048u);
  EXPECT_TRUE(stored.snippets.empty());
  EXPECT_FALSE(stored.spokenPunctuation);  // the draft's value is what Apply writes
  // Apply reloads the draft from the stored result, so the editor now shows the trimmed trigger,
  // the shortened text and no empty snippet.
  EXPECT_EQ(f.editor.draft(), stored);

  // The funnel counts edits, which makes a write visible even when the value it carries equals the
  // stored one.
  const int edits = f.funnel.edits;
  f.editor.apply();  // unchanged: still written
  EXPECT_EQ(f.funnel.edits, edits + 1);
}

TEST(VocabularyEditor, RowsEditTheirOwnRuleAndRemovalTakesEveryRuleWithItsID) {
  EditorFixture f;
  const std::string shared = "0E1F1B1C-6C2A-4C1B-9F3E-2A1D3C4B5E6F";
  // The first and third rules share an id and the second has none. Both are accepted on import,
  // whereas a malformed id makes it fail, as the bad files further down show.
  const auto path = f.file("dupes.json", R"({"version":1,"configuration":{"replacements":[
      {"id":")" + shared + R"(","trigger":"one","replacement":"1"},
      {"trigger":"two","replacement":"2"},
      {"id":")" + shared + R"(","trigger":"three","replacement":"3"}]}})");
  f.importFile(path);
  ASSERT_EQ(f.editor.rules(RuleList::replacements).size(), 3u);
  // Editing goes by row: the third rule changes although the first has the same id. Looking the
  // rule up by id would have changed "one".
  f.editor.setTrigger(RuleList::replacements, 2, "drei");
  EXPECT_EQ(f.editor.rules(RuleList::replacements)[0].trigger, "one");
  EXPECT_EQ(f.editor.rules(RuleList::replacements)[2].trigger, "drei");
  // Removal goes by id, so removing row 2 also takes row 0, and "two" is all that is left.
  f.editor.removeRule(RuleList::replacements, 2);
  ASSERT_EQ(f.editor.rules(RuleList::replacements).size(), 1u);
  EXPECT_EQ(f.editor.rules(RuleList::replacements)[0].trigger, "two");
}

TEST(VocabularyEditor, AddingStopsAt256RulesAndThePreviewUsesTheDraft) {
  EditorFixture f;
  for (int i = 0; i < 256; ++i) f.editor.addRule(RuleList::snippets);
  EXPECT_FALSE(f.editor.canAddRule(RuleList::snippets));
  // Adding at the limit is ignored, so the count stays at 256. Each list has its own limit:
  // replacements can still grow, and removing one snippet makes room again.
  f.editor.addRule(RuleList::snippets);
  EXPECT_EQ(f.editor.rules(RuleList::snippets).size(), 256u);
  EXPECT_TRUE(f.editor.canAddRule(RuleList::replacements));
  f.editor.removeRule(RuleList::snippets, 0);
  EXPECT_TRUE(f.editor.canAddRule(RuleList::snippets));

  // The 254 other snippets still have empty triggers and must not disturb the preview. It works
  // from the draft, so "my signature" becomes "my Jo" while the stored snippets stay empty.
  f.editor.setTrigger(RuleList::snippets, 0, "signature");
  f.editor.setReplacement(RuleList::snippets, 0, "Jo");
  f.editor.setPreview("my signature");
  EXPECT_EQ(f.editor.previewOutput(), "my Jo");
  EXPECT_TRUE(f.funnel.stored.speechToText.transforms.snippets.empty());
}

TEST(VocabularyEditor, ImportReplacesOnlyTheDraftAndEveryFailureLeavesItAsItWas) {
  EditorFixture f;
  f.editor.addRule(RuleList::replacements);
  f.editor.setTrigger(RuleList::replacements, 0, "kept");
  // Kept for comparison: a failed import must leave the draft equal to this, including the rule
  // that has not been applied.
  const TranscriptTransformConfiguration before = f.editor.draft();

  // Valid JSON padded with trailing spaces, which JSON permits, to 2,000,001 bytes. Its size is
  // thus the sole reason to refuse it, and the file of exactly 2,000,000 bytes below is accepted.
  const std::string tooBig = [] {
    std::string body = R"({"version":1,"configuration":{}})";
    return body + std::string(2'000'001 - body.size(), ' ');
  }();
  // Each row breaks one rule: an unsupported version, a missing configuration, a rule without its
  // trigger, a malformed id, text that is not JSON, a top level that is not an object, or too many
  // bytes.
  const struct {
    const char* name;
    std::string contents;
  } bad[] = {
      {"version2", R"({"version":2,"configuration":{}})"},
      {"noConfiguration", R"({"version":1})"},
      {"noTrigger", R"({"version":1,"configuration":{"replacements":[{"replacement":"x"}]}})"},
      {"badID", R"({"version":1,"configuration":{"snippets":[{"id":"nope","trigger":"a","replacement":"b"}]}})"},
      {"notJSON", "version 1"},
      {"array", "[1]"},
      {"tooBig", tooBig},
  };
  for (const auto& c : bad) {
    f.importFile(f.file(c.name, c.contents));
    EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kImportFailed) << c.name;
    EXPECT_EQ(f.editor.draft(), before) << c.name;
  }

  // Not a regular file: a folder, a missing file and a FIFO without a writer (which
  // would block a plain open) are refused at once.
  ASSERT_EQ(::mkfifo((f.dir / "fifo").c_str(), 0600), 0);
  for (const auto& path : {f.dir.path(), f.dir / "missing.json", f.dir / "fifo"}) {
    f.importFile(path);
    EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kImportFailed) << path;
  }
  // A dialog that fails is reported like an unreadable file, unlike one the user dismisses, which
  // stays silent.
  f.dialogs->import = {Outcome::failed, {}};
  f.editor.importVocabulary();
  EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kImportFailed);
  EXPECT_EQ(f.editor.draft(), before);

  // An unknown style does not make the import fail: "bold" becomes preserve. Triggers are trimmed
  // during import, so " hi " arrives as "hi".
  std::string exact = R"({"version":1,"configuration":{"style":"bold","replacements":[{"trigger":" hi ","replacement":"hello"}]}})";
  exact += std::string(2'000'000 - exact.size(), ' ');
  f.importFile(f.file("exact.json", exact));
  EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kImported);
  ASSERT_EQ(f.editor.rules(RuleList::replacements).size(), 1u);
  EXPECT_EQ(f.editor.rules(RuleList::replacements)[0].trigger, "hi");
  EXPECT_EQ(f.editor.draft().style, TranscriptTransformConfiguration::Style::preserve);
  // A successful import changes the draft and stops there. Nothing is stored until Apply.
  EXPECT_EQ(f.funnel.stored.speechToText.transforms, TranscriptTransformConfiguration::default_());

  f.dialogs->import = {Outcome::dismissed, {}};
  // This unsaved edit would be lost if a dismissed dialog reloaded or replaced the draft. The
  // message still standing afterwards is the one from the earlier import.
  f.editor.setSpokenPunctuation(true);
  f.editor.importVocabulary();  // dismissed: nothing changes, nothing is said
  EXPECT_TRUE(f.editor.draft().spokenPunctuation);
  EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kImported);
}

TEST(VocabularyEditor, AFileLargerThanTheLimitIsNeverReadPastIt) {
  testing::TempDir dir;
  std::ofstream(dir / "big", std::ios::binary) << std::string(100, 'a');
  // The limit is inclusive: 100 bytes pass a limit of 100. With a limit of 99 the result is
  // nullopt, not the first 99 bytes.
  EXPECT_EQ(readVocabularyFileBytes(dir / "big", 100)->size(), 100u);
  EXPECT_EQ(readVocabularyFileBytes(dir / "big", 99), std::nullopt);
  EXPECT_EQ(readVocabularyFileBytes("/dev/zero", 100), std::nullopt);  // a device, endless
}

TEST(VocabularyEditor, ExportWritesTheValidatedDraftThatImportReadsBack) {
  EditorFixture f;
  f.editor.addRule(RuleList::replacements);
  f.editor.setTrigger(RuleList::replacements, 0, " brb ");
  f.editor.setReplacement(RuleList::replacements, 0, "be right back");
  f.editor.addRule(RuleList::snippets);  // no trigger: left out of the file
  f.editor.setStyle(TranscriptTransformConfiguration::Style::sentence);
  const auto target = f.dir / "out.json";
  f.dialogs->exportTo = {Outcome::chosen, target};
  // Export works from the draft, without an Apply before it. Success leaves the message empty, so
  // silence is the sign that it worked.
  f.editor.exportVocabulary();
  EXPECT_EQ(f.dialogs->proposed, "kestrova-vocabulary.json");
  EXPECT_EQ(f.editor.message(), "");
  // The file holds the validated form, so the comparison needs it too: " brb " becomes "brb" and
  // the snippet without a trigger is gone.
  const TranscriptTransformConfiguration validated = f.editor.draft().validated();

  // A second fixture has its own funnel and draft, so whatever it shows after the import can have
  // come from the file alone.
  EditorFixture other;
  other.importFile(target);
  EXPECT_EQ(other.editor.draft(), validated);
  EXPECT_TRUE(other.editor.draft().snippets.empty());

  // The parent folder does not exist. Export has to report the failure instead of creating the
  // folder.
  f.dialogs->exportTo = {Outcome::chosen, f.dir / "missing-folder" / "out.json"};
  f.editor.exportVocabulary();
  EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kExportFailed);
  f.dialogs->exportTo = {Outcome::failed, {}};
  f.editor.exportVocabulary();
  EXPECT_EQ(f.editor.message(), TranscriptTransformsEditorModel::kExportFailed);
}

// ---- The profiles ----

TEST(AppProfiles, SummaryAndRowTexts) {
  std::vector<DictationAppProfile> profiles;
  EXPECT_EQ(appProfilesSummary(profiles), "None");
  EXPECT_EQ(appProfilesButtonTitle(profiles), "Add profile\u2026");
  // Disabled profiles count towards the total but not as enabled, hence 3 and 2. One profile is
  // enough to turn the button from adding to managing.
  profiles = {profile("a"), profile("b", false), profile("c")};
  EXPECT_EQ(appProfilesSummary(profiles), "3 total, 2 enabled");
  EXPECT_EQ(appProfilesButtonTitle(profiles), "Manage profiles\u2026");

  // The bundle identifier wins unless it is blank, then the name, then the fallback text.
  // Blankness is judged without the surrounding whitespace, but the line shows the text untrimmed,
  // as the first row's spaces show.
  const struct {
    std::optional<std::string> bundle;
    std::optional<std::string> name;
    const char* line;
  } lines[] = {
      {" org.gnome.Terminal ", "Terminal", " org.gnome.Terminal "},
      {"  \n", "Terminal", "Terminal"},
      {std::nullopt, "Terminal", "Terminal"},
      {"", " ", "No app match"},
      {std::nullopt, std::nullopt, "No app match"},
  };
  for (const auto& c : lines) {
    DictationAppProfile p = profile("p");
    p.match = {c.bundle, c.name};
    EXPECT_EQ(appProfileMatchLine(p), c.line);
  }
}

TEST(AppProfiles, AddingAppendsASelectedNewProfile) {
  Funnel funnel;
  funnel.outside([](Configuration& c) { c.speechToText.appProfiles = {profile("a"), profile("b")}; });
  DictationAppProfilesManagerModel manager(funnel.model);
  manager.appear();
  EXPECT_EQ(manager.selectedID(), funnel.profiles()[0].id);
  manager.addProfile();
  ASSERT_EQ(funnel.profiles().size(), 3u);
  // This reference into the list stays good because nothing below edits the profiles.
  const DictationAppProfile& added = funnel.profiles()[2];
  EXPECT_EQ(manager.selectedID(), added.id);
  EXPECT_EQ(added.name, "New app profile");
  EXPECT_TRUE(added.enabled);
  EXPECT_EQ(added.match.bundleIdentifier, "");
  EXPECT_EQ(added.overrides, DictationAppProfile::Overrides{});
  // A new profile carries an empty bundle identifier, not an absent one, so the key appears in the
  // JSON while the name's key does not. Blanking the field in the form, by contrast, makes it
  // absent.
  EXPECT_EQ(nlohmann::json(added)["match"], nlohmann::json({{"bundleIdentifier", ""}}));
  EXPECT_EQ(appProfilesSummary(funnel.profiles()), "3 total, 3 enabled");
}

TEST(AppProfiles, RemovingSelectsTheProfileThatTookItsPlace) {
  const struct {
    std::size_t removed;  // of a, b, c; 3 names no profile
    std::size_t count;
    const char* selected;
  } cases[] = {{1, 3, "c"}, {2, 3, "b"}, {0, 1, nullptr}, {3, 3, "a"}};
  for (const auto& c : cases) {
    Funnel funnel;
    funnel.outside([&](Configuration& cfg) {
      cfg.speechToText.appProfiles = {profile("a"), profile("b"), profile("c")};
      cfg.speechToText.appProfiles.resize(c.count);
    });
    DictationAppProfilesManagerModel manager(funnel.model);
    manager.appear();
    // An index at or past the count has no profile, so a random id stands for one that is not in
    // the list.
    const UUID id = c.removed < c.count ? funnel.profiles()[c.removed].id : UUID::random();
    // Starting from the last profile makes the unknown id's effect visible: the selection has to
    // travel from c back to a.
    manager.setSelectedID(funnel.profiles().back().id);
    manager.remove(id);
    const auto selected = manager.selectedProfile();
    EXPECT_EQ(selected ? selected->name : "", c.selected ? c.selected : "") << c.removed;
    EXPECT_EQ(manager.selectedID().has_value(), c.selected != nullptr) << c.removed;
  }
}

TEST(AppProfiles, MovesSwapNeighboursAndKeepTheSelection) {
  Funnel funnel;
  funnel.outside([](Configuration& c) { c.speechToText.appProfiles = {profile("a"), profile("b"), profile("c")}; });
  DictationAppProfilesManagerModel manager(funnel.model);
  manager.appear();
  EXPECT_FALSE(manager.canMoveSelected(-1));
  EXPECT_TRUE(manager.canMoveSelected(1));
  manager.setSelectedID(funnel.profiles()[1].id);
  // The list becomes b, a, c. The selection is held as an id, not an index, so it moves along with
  // b.
  manager.moveSelected(-1);
  EXPECT_EQ(funnel.profiles()[0].name, "b");
  EXPECT_EQ(manager.selectedProfile()->name, "b");
  manager.setSelectedID(funnel.profiles()[2].id);
  EXPECT_FALSE(manager.canMoveSelected(1));
  manager.moveSelected(1);  // outside the list: unchanged
  EXPECT_EQ(funnel.profiles()[2].name, "c");
}

TEST(AppProfiles, SelectionFollowsOutsideChangesAndReopening) {
  Funnel funnel;
  funnel.outside([](Configuration& c) { c.speechToText.appProfiles = {profile("a"), profile("b"), profile("c")}; });
  DictationAppProfilesManagerModel manager(funnel.model);
  int told = 0;
  manager.onSelectionChanged = [&] { ++told; };
  manager.appear();
  manager.setSelectedID(funnel.profiles()[1].id);
  // The selected profile b disappears behind the manager's back, and the selection falls back to
  // the first one left.
  funnel.outside([](Configuration& c) { c.speechToText.appProfiles.erase(c.speechToText.appProfiles.begin() + 1); });
  EXPECT_EQ(manager.selectedProfile()->name, "a");
  manager.setSelectedID(funnel.profiles()[1].id);
  funnel.outside([](Configuration& c) { c.speechToText.appProfiles[1].name = "renamed"; });
  EXPECT_EQ(manager.selectedProfile()->name, "renamed");  // same ids: the selection stays
  // A lower bound, so extra notifications do no harm. The opening, the explicit selections and the
  // fallback after the loss are what have to be heard.
  EXPECT_GE(told, 3);
  // Opening again starts from the first profile and forgets the earlier selection.
  manager.appear();
  EXPECT_EQ(manager.selectedProfile()->name, "a");
}

TEST(AppProfiles, TheRemovalDialogNamesThePendingProfile) {
  Funnel funnel;
  funnel.outside([](Configuration& c) { c.speechToText.appProfiles = {profile("Editor"), profile("Mail")}; });
  DictationAppProfilesManagerModel manager(funnel.model);
  manager.appear();
  manager.setSelectedID(funnel.profiles()[1].id);
  manager.requestRemoval();
  EXPECT_EQ(manager.removalTitle(), "Remove Mail?");
  manager.cancelRemoval();
  EXPECT_EQ(funnel.profiles().size(), 2u);
  EXPECT_EQ(manager.removalTitle(), "Remove this app profile?");

  manager.requestRemoval();
  // The profile awaiting removal vanishes while the dialog is open. Its name can no longer be
  // looked up, so the title turns generic, and confirming must clear the request without taking
  // Editor instead.
  funnel.outside([](Configuration& c) { c.speechToText.appProfiles.pop_back(); });
  EXPECT_EQ(manager.removalTitle(), "Remove this app profile?");
  manager.confirmRemoval();
  EXPECT_EQ(funnel.profiles().size(), 1u);
  EXPECT_EQ(manager.selectedProfile()->name, "Editor");
  EXPECT_EQ(manager.pendingRemovalID(), std::nullopt);
}

TEST(AppProfiles, WithoutAFunnelTheListStaysAndTheNewSelectionNamesNothing) {
  Funnel funnel;
  funnel.model.onUpdate = nullptr;
  DictationAppProfilesManagerModel manager(funnel.model);
  manager.appear();
  // The manager selects the new id although the addition went nowhere. selectedID() can therefore
  // hold a value while selectedProfile() is nullopt, and callers have to check the latter.
  manager.addProfile();
  EXPECT_TRUE(funnel.model.config().speechToText.appProfiles.empty());
  EXPECT_TRUE(manager.selectedID().has_value());
  EXPECT_EQ(manager.selectedProfile(), std::nullopt);
}

struct FormFixture {
  Funnel funnel;
  // Two profiles of the same name; the form edits the second.
  const bool seeded = [this] {
    funnel.outside([](Configuration& c) { c.speechToText.appProfiles = {profile("Same"), profile("Same")}; });
    return true;
  }();
  AppProfileFormModel form{funnel.model, funnel.stored.speechToText.appProfiles[1]};
  // Looked up afresh on each call, because an edit may replace the list. It needs the second
  // profile to exist, so it must not be called once that one has been removed.
  const DictationAppProfile& edited() { return funnel.profiles()[1]; }
  // The JSON form tells an override that is absent from one that is set to false or to an empty
  // value.
  nlohmann::json overridesJSON() { return nlohmann::json(edited())["overrides"]; }
};

TEST(AppProfileForm, OptionalTextsStoreBlankAsAbsentAndOtherTextAsTyped) {
  FormFixture f;
  const auto bundle = f.form.optionalText(
      [](DictationAppProfile& p) -> std::optional<std::string>& { return p.match.bundleIdentifier; });
  const auto language =
      f.form.optionalText([](DictationAppProfile& p) -> std::optional<std::string>& { return p.overrides.language; });
  EXPECT_TRUE(f.form.showsMatchWarning());
  bundle.set(" org.kde.kate ");
  EXPECT_EQ(f.edited().match.bundleIdentifier, " org.kde.kate ");
  EXPECT_FALSE(f.form.showsMatchWarning());
  EXPECT_EQ(f.funnel.profiles()[0].match.bundleIdentifier, std::nullopt);  // same name, other id
  bundle.set("   ");
  EXPECT_EQ(f.edited().match.bundleIdentifier, std::nullopt);
  EXPECT_EQ(bundle.get(), "");
  EXPECT_TRUE(f.form.showsMatchWarning());
  // The trailing space survives here, whereas the pane's global language field trims its input.
  // Blank text, such as the tab below, still removes the key.
  language.set("de ");
  EXPECT_EQ(f.overridesJSON(), nlohmann::json({{"language", "de "}}));
  language.set("\t");
  EXPECT_EQ(f.overridesJSON(), nlohmann::json::object());
}

TEST(AppProfileForm, InheritEntriesRemoveTheKey) {
  FormFixture f;
  // The lambda returns auto& so that the binding writes into the profile itself. Plain auto would
  // hand back a copy.
  auto engine = f.form.binding([](DictationAppProfile& p) -> auto& { return p.overrides.backend; });
  auto hyper = f.form.binding([](DictationAppProfile& p) -> auto& { return p.overrides.hyperMode; });
  auto preset = f.form.binding([](DictationAppProfile& p) -> auto& { return p.overrides.rewritePresetID; });
  const auto engines = AppProfileFormModel::engineEntries();
  // The inherit entry comes first and six engines follow it. Index 3 is the one stored as
  // "fluidAudio".
  ASSERT_EQ(engines.size(), 7u);
  EXPECT_EQ(engines[0].title, "Inherit global setting");
  EXPECT_EQ(engines[1].title, "PocketSphinx");
  engine.set(engines[3].value);
  // False is an override in its own right and is written to the JSON. It takes nullopt to inherit
  // again.
  hyper.set(false);
  const auto presets = AppProfileFormModel::presetEntries(f.funnel.stored);
  // The number of presets depends on the catalog, so the test asks for one besides the inherit
  // entry and takes the id from the entry itself.
  ASSERT_GE(presets.size(), 2u);
  EXPECT_EQ(presets[0].title, "Inherit global prompts");
  preset.set(presets[1].value);
  EXPECT_EQ(f.overridesJSON(),
            nlohmann::json({{"backend", "fluidAudio"}, {"hyperMode", false}, {"rewritePresetID", *presets[1].value}}));
  engine.set(engines[0].value);
  hyper.set(std::nullopt);
  preset.set(presets[0].value);
  EXPECT_EQ(f.overridesJSON(), nlohmann::json::object());
}

TEST(AppProfileForm, TheModelPickerFollowsTheRewriteBackendAndKeepsItsValue) {
  FormFixture f;
  auto backend = f.form.binding([](DictationAppProfile& p) -> auto& { return p.overrides.rewriteBackend; });
  auto model = f.form.binding([](DictationAppProfile& p) -> auto& { return p.overrides.rewriteModelID; });
  model.set(std::string("someone/Unlisted-Model"));
  const auto entries = AppProfileFormModel::modelEntries(f.funnel.stored);
  EXPECT_EQ(entries[0].title, "Inherit global model");
  // A stored model that is not in the list gives no selection, which is different from index 0,
  // the entry for an absent value. Treating them alike would show the profile as inheriting when
  // it does not.
  EXPECT_EQ(pickerSelection(entries, model.get()), std::nullopt);  // not offered: no selection, kept
  EXPECT_EQ(pickerSelection(entries, std::optional<std::string>()), 0u);
  // The two API backends switch the picker off, while mlx and no override at all leave it on under
  // the default global settings used here. The model id must outlast each switch, so going back to
  // mlx finds it again.
  for (const auto& [value, enabled] : std::vector<std::pair<std::optional<TranscriptProcessingConfiguration::Backend>, bool>>{
           {TranscriptProcessingConfiguration::Backend::remoteAPI, false},
           {TranscriptProcessingConfiguration::Backend::localAPI, false},
           {TranscriptProcessingConfiguration::Backend::mlx, true},
           {std::nullopt, true}}) {
    backend.set(value);
    EXPECT_EQ(f.form.modelPickerEnabled(), enabled);
    EXPECT_EQ(f.edited().overrides.rewriteModelID, "someone/Unlisted-Model");
  }
}

TEST(AppProfileForm, TheVocabularyToggleCopiesTheGlobalVocabularyAndOffDiscardsIt) {
  FormFixture f;
  f.funnel.outside([](Configuration& c) {
    c.speechToText.transforms.replacements = {{UUID::random(), "brb", "be right back"}};
  });
  auto toggle = f.form.ownVocabulary();
  auto vocabulary = f.form.vocabulary();
  EXPECT_FALSE(toggle.get());
  // Reading a profile without its own vocabulary yields the global one, so the form has something
  // to show before the toggle is on.
  EXPECT_EQ(vocabulary.get(), f.funnel.stored.speechToText.transforms);  // none of its own: the global one
  toggle.set(true);
  EXPECT_EQ(f.edited().overrides.transforms, f.funnel.stored.speechToText.transforms);

  TranscriptTransformConfiguration own = vocabulary.get();
  own.spokenPunctuation = true;
  vocabulary.set(own);
  // Clearing the global rules must not reach the profile: the toggle made a copy, and that still
  // has its one rule.
  f.funnel.outside([](Configuration& c) { c.speechToText.transforms.replacements.clear(); });
  EXPECT_EQ(f.edited().overrides.transforms->replacements.size(), 1u);  // independent now
  EXPECT_TRUE(f.edited().overrides.transforms->spokenPunctuation);

  toggle.set(false);
  EXPECT_EQ(f.overridesJSON().count("transforms"), 0u);
  // Switching on again copies the global vocabulary as it is now, which has been emptied and
  // equals the defaults. The profile's earlier rule and spoken punctuation do not come back.
  toggle.set(true);
  EXPECT_EQ(f.edited().overrides.transforms, TranscriptTransformConfiguration::default_());
}

TEST(AppProfileForm, ABlankNameIsNotWrittenAndAVanishedProfileIsLeftAlone) {
  FormFixture f;
  auto name = f.form.name();
  name.set(" Terminal ");
  EXPECT_EQ(f.edited().name, " Terminal ");
  // A blank name is dropped without touching the stored one. Other text is kept as typed,
  // including the spaces around " Terminal ".
  name.set("  ");
  EXPECT_EQ(f.funnel.profiles().size(), 2u);
  EXPECT_EQ(f.edited().name, " Terminal ");

  auto enabled = f.form.binding(&DictationAppProfile::enabled);
  const UUID id = f.form.id();
  // Takes away the profile being edited and leaves another with the same name. Writes find their
  // target by id, so the three edits below have to change nothing instead of landing on the
  // remaining "Same".
  f.funnel.outside([](Configuration& c) { c.speechToText.appProfiles.pop_back(); });
  const Configuration before = f.funnel.stored;
  enabled.set(false);
  name.set("Other");
  f.form.ownVocabulary().set(true);
  EXPECT_EQ(f.funnel.stored, before);
  // With its profile gone, a binding reads from the copy the form was built with. That is why the
  // name below is "Same" and not " Terminal ", the last one written.
  EXPECT_TRUE(enabled.get());
  EXPECT_EQ(name.get(), "Same");  // the value the form was built from
  EXPECT_NE(f.funnel.profiles()[0].id, id);
}

}  // namespace
}  // namespace kestrova
