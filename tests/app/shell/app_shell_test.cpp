// Launch modes and their answers, the models folder environment, the reset request,
// the welcome text, the window edition's factories and the preference store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/menu/qt_alert_presenter.h"
#include "app/shell/app_feature_context.h"
#include "app/shell/app_launch.h"
#include "app/shell/app_shell.h"
#include "app/shell/test_control.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/support/preferences_store.h"
#include "offscreen_application.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

using testing::ScopedLogCapture;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// Sets an environment variable for one scope and restores it.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope, so a test can also ask for its absence.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the next line, since setenv may invalidate the pointer that
    // getenv returned. An unset variable leaves previous_ empty, while one set to an empty string
    // is held as "" and comes back as such.
    if (const char* old = std::getenv(name)) previous_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Guards on the same name nest, because locals are destroyed in reverse order and each puts back
  // what it found.
  ~ScopedEnv() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Held as a pointer and not copied, so the name must outlive the guard; the string literals used
  // here do.
  const char* name_;
  std::optional<std::string> previous_;
};

// The rows fix a precedence that does not depend on position: help and version beat check, check
// beats buildInfo, and a known switch beats an unknown option on either side of it. In the last
// row "--help-me" is the value of "-display" and is therefore not judged as an option; without
// that skip it would be a usage error.
TEST(AppLaunchTest, SwitchesMatchWholeArgumentsInTheirOrderAndUnknownOptionsAreUsageErrors) {
  using Mode = AppLaunch::Mode;
  const struct {
    std::vector<std::string> arguments;
    Mode expected;
  } cases[] = {
      {{"kestrova"}, Mode::run},
      {{"kestrova", "--check"}, Mode::check},
      {{"kestrova", "--buildinfo"}, Mode::buildInfo},
      {{"kestrova", "--buildinfo", "--check"}, Mode::check},
      {{"--check"}, Mode::check},  // the program path counts too
      {{"kestrova", "--help", "--bogus"}, Mode::help},
      {{"kestrova", "--check", "-h"}, Mode::help},
      {{"kestrova", "--version", "--check"}, Mode::version},
      {{"kestrova", "--bogus"}, Mode::usageError},
      {{"kestrova", "--check=1"}, Mode::usageError},
      {{"kestrova", "-check"}, Mode::usageError},
      {{"kestrova", "--bogus", "--check"}, Mode::check},
      // The toolkit's options pass, a valued one with its value; URLs and words are the run's.
      {{"kestrova", "-display", ":5", "-reverse", "kestrova://open", "word"}, Mode::run},
      {{"kestrova", "-display", "--help-me"}, Mode::run},
  };
  for (const auto& c : cases) EXPECT_EQ(AppLaunch::mode(c.arguments), c.expected);
  EXPECT_EQ(AppLaunch::checkLine(true), "accessibility: granted");
  EXPECT_EQ(AppLaunch::checkLine(false), "accessibility: NOT granted");
  // The status follows the shell's convention, zero for success, so a script can test the grant
  // without reading the line.
  EXPECT_EQ(AppLaunch::checkStatus(true), 0);
  EXPECT_EQ(AppLaunch::checkStatus(false), 1);
  const std::string usage = AppLaunch::usageText("kestrova-window", "");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test: 0 when the text begins so, npos otherwise.
  EXPECT_EQ(usage.rfind("Usage: kestrova-window [OPTION]...", 0), 0u) << usage;
  for (const char* option : {"--help", "--version", "--check", "--buildinfo", "-display"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(AppLaunch::versionLine(), AppIdentity::displayName() + " " + AppIdentity::version());
}

// The file is passed on byte for byte and need not hold the right types: "not a bool" under
// git_dirty comes out unchanged. Only bytes that are not valid UTF-8, or no file at all, give
// "{}".
TEST(AppLaunchTest, BuildInfoIsPrintedAsStoredOrAsAnEmptyObject) {
  const struct {
    std::optional<std::string> contents;
    std::string expected;
  } cases[] = {
      {R"({"git_sha":"abc", "git_dirty": "not a bool"})", R"({"git_sha":"abc", "git_dirty": "not a bool"})"},
      {"{\"config\":\"Release\",\"note\":\"caf\xc3\xa9\"}", "{\"config\":\"Release\",\"note\":\"caf\xc3\xa9\"}"},
      {"{\"note\":\"caf\xe9\"}", "{}"},  // not UTF-8
      {"{\"note\":\"\xc3\"}", "{}"},     // cut short
      {"", ""},
      {std::nullopt, "{}"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so that the row without contents does not find the file of the
    // row before.
    TempDir dir;
    // An empty string still writes a file, which is answered with empty text; nullopt writes none
    // and is answered with "{}".
    if (c.contents) writeFile(dir / "build-info.json", *c.contents);
    EXPECT_EQ(AppLaunch::buildInfoText(AppBundle{.resourceDirectories = {dir.path()}}), c.expected);
  }
}

// HF_HOME is overwritten even though it already has a value, while XDG_CACHE_HOME must keep its
// own, since other programs' caches depend on it.
TEST(AppLaunchTest, CacheEnvironmentPointsTheModelHubAtTheModelsFolder) {
  TempDir data;
  // The folder is declared before this guard, so the variable is restored before the folder goes
  // away.
  ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
  // This guard also undoes what bootstrapCacheEnvironment() writes to HF_HOME, because its
  // destructor sets the remembered value whatever the variable holds by then.
  ScopedEnv hfHome("HF_HOME", "/somewhere/else");
  ScopedEnv cacheHome("XDG_CACHE_HOME", "/home/user/.cache");
  AppLaunch::bootstrapCacheEnvironment();
  const auto models = data.path() / "kestrova" / "models";
  // The folder did not exist in the fresh data directory, so the call itself has to create it with
  // its parent.
  EXPECT_TRUE(std::filesystem::is_directory(models));
  EXPECT_EQ(std::string(std::getenv("HF_HOME")), models.string());
  EXPECT_EQ(std::string(std::getenv("XDG_CACHE_HOME")), "/home/user/.cache");
}

// Stands in for the configuration store where only the number of resets matters: loading gives the
// defaults and saving keeps nothing.
class RecordingStore final : public ConfigurationStoring {
 public:
  Configuration load() override { return Configuration::default_(); }
  void save(const Configuration&) override {}
  void reset() noexcept override { ++resets; }
  int resets = 0;
};

// Quit (and a termination signal) ends every event loop of the program, a dialog's own
// included: a box with no Cancel button, which refuses to be closed, and a question that
// waits for its answer, which ends as its Cancel button would. The end of the program
// never waits for them.
TEST(AppLaunchTest, EndingTheEventLoopsEndsTheDialogsThatWaitAndTheMainLoop) {
  QApplication& application = testing::offscreenApplication();
  // Otherwise Qt could end the main loop by itself when the dialog, the last window, closes, and
  // the test would pass without endEventLoops() reaching that loop.
  QApplication::setQuitOnLastWindowClosed(false);
  const std::function<void()> dialogs[] = {
      [] {
        QMessageBox box;
        box.setText(QStringLiteral("Run this?"));
        box.addButton(QStringLiteral("Run"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Run twice"), QMessageBox::AcceptRole);
        // The timer fires only once box.exec() runs its nested loop. A direct call here would come
        // before that loop exists and would leave the box waiting.
        QTimer::singleShot(0, &box, [] { AppLaunch::endEventLoops(); });
        box.exec();
      },
      [] {
        QTimer::singleShot(0, [] { AppLaunch::endEventLoops(); });
        // The answer is an index into the buttons, 0 for "Run" and 1 for "Cancel". Both no answer
        // and 1 pass the check below; only 0 would mean that the action runs unasked.
        const auto answer = QtAlertPresenter().runModal(
            {AlertRequest::Style::warning, "Run item action?", "Move the pointer to item 7.", {"Run", "Cancel"}});
        EXPECT_NE(answer, std::optional<std::size_t>(0)) << "ended by the program's end, not run";
      },
  };
  for (const auto& dialog : dialogs) {
    bool dialogReturned = false;
    // The dialog is opened from inside the main loop, so its own loop is nested in the one that
    // exec() starts below. That exec() cannot return before the dialog's call has unwound, which
    // also keeps the captured references valid.
    QTimer::singleShot(0, &application, [&] {
      dialog();
      dialogReturned = true;
    });
    // Ends the main loop with another status should the dialog still hold it.
    QTimer stuck;
    // The timer belongs to one pass of the loop; its destruction stops it, so it cannot cut short
    // the next dialog.
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    stuck.start(5000);
    // Status 0 shows that endEventLoops() ended the loop; the five second timeout would give 7.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(dialogReturned);
  }
}

// The value is compared as a whole string: "true" and " 1" with its leading blank wipe nothing,
// and neither does null, which stands for an unset variable.
TEST(AppShellTest, OnlyTheValueOneWipesTheConfigurationAndThePreferences) {
  const struct {
    const char* value;
    bool wipes;
  } cases[] = {{"1", true}, {"true", false}, {"0", false}, {"", false}, {" 1", false}, {nullptr, false}};
  for (const auto& c : cases) {
    TempDir dir;
    ScopedLogCapture log;
    PreferencesStore preferences(dir / "preferences.json");
    preferences.setBoolean(kHasOnboardedKey, true);
    // With false stored, boolean() would answer the same before and after a wipe, so the checks
    // below ask contains() instead.
    for (auto key : TranscriptComparisonPreferences::keys) preferences.setBoolean(key, false);
    // A key outside the wiped set, which shows that the reset removes chosen keys and not the
    // whole file.
    preferences.setString("other.key", "kept");
    RecordingStore store;

    EXPECT_EQ(honourResetRequest(c.value, store, preferences), c.wipes) << (c.value ? c.value : "<unset>");
    EXPECT_EQ(store.resets, c.wipes ? 1 : 0);
    EXPECT_EQ(preferences.contains(kHasOnboardedKey), !c.wipes);
    for (auto key : TranscriptComparisonPreferences::keys) EXPECT_EQ(preferences.contains(key), !c.wipes) << key;
    EXPECT_EQ(preferences.string("other.key"), "kept");
    // Compared with c.wipes and not just with true, so the line must also be absent when nothing
    // was wiped.
    EXPECT_EQ(log->contains("KESTROVA_RESET=1 \u2014 wiped persisted config and app preferences"), c.wipes);
  }
}

TEST(AppShellTest, WelcomeNamesTheChordsHowToGetHyperAndTheTrayMenusThatExist) {
  // The modifiers are named as an X11 keyboard knows them: option is shown as Alt, fn as Hyper and
  // command as Super.
  const Modifier alt = Modifier::option, hyper = Modifier::fn, super = Modifier::command;
  const std::string chords = "\u2022 Alt+Hyper \u2014 drag the window under your cursor.\n\u2022 Super+Hyper \u2014 resize it.";
  const std::string hyperHint =
      // The command on a line of its own, so it is never broken at its hyphen.
      "\n\nX11 has no Fn key, so these chords use Hyper. To make Caps Lock a Hyper key, run:\n"
      "setxkbmap -option caps:hyper\n"
      "Or pick chords without Hyper (such as Ctrl+Alt) under \u201cGestures\u201d in the tray icon\u2019s menu or "
      "in the settings window.";
  // This sentence is fixed; only the list of menus after it varies. One menu gives "menu,", three
  // are joined with a comma and "and" and give "menus,". The window manager adds no menu, so alone
  // it brings no sentence at all.
  const std::string features = "\n\nDictation, window search and the experimental agent are off at first; turn them "
                               "on in the tray icon\u2019s ";
  // A keyboard that already types Hyper is asked for no keymap.
  const std::string hyperThere =
      "\n\nX11 has no Fn key, so these chords use Hyper, which a key of this keyboard already types. To use other "
      "keys, pick chords without Hyper (such as Ctrl+Alt) under \u201cGestures\u201d in the tray icon\u2019s menu or "
      "in the settings window.";
  const struct {
    std::set<FeatureID> registered;
    Modifier move, resize;
    // Chooses between the two Hyper hints, and matters only when a chord contains Hyper.
    bool keyboardTypesHyper;
    std::string informative;
  } cases[] = {
      {{}, alt | hyper, super | hyper, false, chords + hyperHint},
      {{}, alt | hyper, super | hyper, true, chords + hyperThere},
      {{FeatureID::windowManager}, alt | hyper, super | hyper, false, chords + hyperHint},
      {{FeatureID::speechToText}, alt | hyper, super | hyper, false,
       chords + hyperHint + features + "\u201cSpeech to Text\u201d menu, or in the settings window."},
      {{FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}, alt | hyper, super | hyper, true,
       chords + hyperThere + features +
           "\u201cSpeech to Text\u201d, \u201cWindow Search\u201d and \u201cAgent (experimental)\u201d menus, or "
           "in the settings window."},
      // Chords without Hyper need no hint.
      {{FeatureID::windowManager}, Modifier::control | alt, Modifier::control | Modifier::shift, false,
       "\u2022 Ctrl+Alt \u2014 drag the window under your cursor.\n\u2022 Ctrl+Shift \u2014 resize it."},
  };
  for (const auto& c : cases) {
    const WelcomeText text = welcomeText(c.registered, c.move, c.resize, c.keyboardTypesHyper);
    if (c.keyboardTypesHyper) {
      EXPECT_EQ(text.informative.find("setxkbmap"), std::string::npos);
    }
    EXPECT_EQ(text.message, "Welcome to Kestrova");
    EXPECT_EQ(text.informative, c.informative);
    EXPECT_EQ(text.button, "Continue");
    // Neither word may appear in any row, whichever features are registered.
    for (const char* stale : {"Accessibility", "\u201cAI\u201d"}) EXPECT_EQ(text.informative.find(stale), std::string::npos);
  }
}

// The factories can be called like those of any edition, but what they give does nothing:
// transports are null, whereas the speech engine is a real object that declines to work, so
// callers need no null check for it.
TEST(EditionFactoriesTest, TheWindowEditionHasNoTransportNoSpeechEngineAndNoFeatures) {
  const EditionFactories factories = windowEditionFactories();
  using Backend = SpeechToTextConfiguration::Backend;
  for (auto modality : {ModelModality::speechToText, ModelModality::vision, ModelModality::planner}) {
    EXPECT_EQ(factories.transportFactory("any/model", modality), nullptr);
  }
  for (auto backend : SpeechToTextConfiguration::allBackends) {
    // Whichever backend is asked for, the engine reports appleSpeechAnalyzer, so its backend()
    // does not echo the request.
    const auto engine = factories.transcriberFactory(backend, APIEndpointConfig{}, std::string("model"));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->backend(), Backend::appleSpeechAnalyzer);
    EXPECT_FALSE(engine->prepare({}));
    // One second of sound, 16000 samples at 16000 Hz, with a level of 0.25, so the empty text does
    // not come from empty or silent input.
    EXPECT_EQ(engine->transcribe(CapturedAudio(std::vector<float>(16000, 0.25f), 16000), {}), "");
  }
  EXPECT_TRUE(factories.featureProvider(AppFeatureContext{}).empty());
}

TEST(TestControlSocketTest, AbsentWithoutTheVariableAndNeverReplacesAnOrdinaryFile) {
  TempDir dir;
  // A target before launch: there is no coordinator and no process id to report.
  const TestControlSocket::Target target{[] { return std::shared_ptr<AppCoordinator>(); },
                                         [] { return std::optional<pid_t>(); }, {}};
  {
    // Unset explicitly, in case the environment of the test run has the variable. The scope ends
    // before the second guard takes the same name.
    ScopedEnv unset("KESTROVA_TEST_CONTROL_SOCKET", nullptr);
    EXPECT_EQ(TestControlSocket::fromEnvironment(target), nullptr);
  }
  writeFile(dir / "notes.txt", "keep me");
  ScopedLogCapture log;
  ScopedEnv taken("KESTROVA_TEST_CONTROL_SOCKET", (dir / "notes.txt").c_str());
  EXPECT_EQ(TestControlSocket::fromEnvironment(target), nullptr);
  // The path is refused without unlinking what lies there, so the contents must be intact and not
  // merely the name.
  EXPECT_EQ(readFile(dir / "notes.txt"), "keep me");
  EXPECT_TRUE(log->contains("is taken by a file that is not a socket"));
  EXPECT_EQ(TestControlSocket::answer(nullptr, std::nullopt, "state"), "error: not launched");
}

TEST(PreferencesStoreTest, ValuesSurviveAcrossStoresAndTheFileIsPrivate) {
  TempDir dir;
  // The "nested" folder does not exist yet, so the first write has to create it.
  const auto path = dir / "nested" / "preferences.json";
  {
    PreferencesStore store(path);
    EXPECT_FALSE(store.boolean("flag"));
    EXPECT_TRUE(store.setBoolean("flag", true));
    EXPECT_TRUE(store.setInteger("count", 7));
    EXPECT_TRUE(store.setString("name", "x"));
    // Removing a key that is not there counts as success, since the outcome is the one asked for.
    EXPECT_TRUE(store.remove("absent"));
  }
  // A second store on the same path, made after the first is gone, can only know these values from
  // the file.
  PreferencesStore again(path);
  EXPECT_TRUE(again.boolean("flag"));
  EXPECT_EQ(again.integer("count"), 7);
  EXPECT_EQ(again.string("name"), "x");
  EXPECT_EQ(again.integer("name"), std::nullopt) << "a value of another type reads as absent";
  // The integer 7 is not converted to true; a value of another type gives the default, false.
  EXPECT_FALSE(again.boolean("count"));
  EXPECT_TRUE(again.remove("flag"));
  EXPECT_FALSE(again.contains("flag"));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 lets the owner read and
  // write and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Counts the folder's entries; the one allowed is preferences.json itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1)
      << "no temporary file stays behind";
}

TEST(PreferencesStoreTest, AnUnreadableFileReadsAsEmptyIsKeptAsideAndAFailedWriteIsLogged) {
  TempDir dir;
  writeFile(dir / "preferences.json", "not json");
  PreferencesStore store(dir / "preferences.json");
  EXPECT_FALSE(store.contains("com.tarq.kestrova.hasOnboarded"));
  EXPECT_TRUE(store.setBoolean("k", true));
  EXPECT_TRUE(store.boolean("k"));
  std::vector<std::string> kept;
  // The backup's name has a varying part after "preferences.json.bak-", so the folder is searched
  // by prefix. Collecting all matches also shows that exactly one copy was made.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("preferences.json.bak-")) kept.push_back(readFile(entry.path()));
  EXPECT_EQ(kept, std::vector<std::string>{"not json"}) << "the unreadable file is kept aside";

  ScopedLogCapture log;
  writeFile(dir / "blocker", "a file where a folder should be");
  // The parent of this path is an ordinary file, so no folder can be made there. Unlike a folder
  // without write permission, this fails for root as well.
  PreferencesStore blocked(dir / "blocker" / "preferences.json");
  EXPECT_FALSE(blocked.setBoolean("k", true));
  EXPECT_TRUE(log->contains("failed to save preferences"));
}

// An absolute XDG_CONFIG_HOME is used as it stands. A relative one is ignored, as the XDG base
// directory rules ask, and the path falls back to .config under HOME.
TEST(PreferencesStoreTest, DefaultFileFollowsXdgConfigHome) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(PreferencesStore::defaultFileURL(), "/cfg/kestrova/preferences.json");
  }
  ScopedEnv config("XDG_CONFIG_HOME", "relative");
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(PreferencesStore::defaultFileURL(), "/home/u/.config/kestrova/preferences.json");
}

}  // namespace
}  // namespace kestrova::app
