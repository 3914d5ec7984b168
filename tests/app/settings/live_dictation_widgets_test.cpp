// The Dictation pane's live sections as widgets offscreen: the Bluetooth delay rows and
// diagnostics, the microphone picker and test, practice and the readiness check. Work the
// sections start on other threads comes back through a manual run loop.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/model_manager/model_manager_controller.h"
#include "app/settings/bluetooth_delay_settings_view.h"
#include "app/settings/dictation_practice_view.h"
#include "app/settings/dictation_settings_view.h"
#include "app/settings/microphone_settings_view.h"
#include "app/settings/settings_controls.h"
#include "app/settings/speech_readiness_view.h"
#include "kit/stt/speech_language_gap.h"
#include "settings_fixture.h"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;
using Delay = BluetoothAudioDelayConfiguration;

// Setting the text of a line edit does not emit editingFinished, so the signal is sent by hand, as
// Enter or a lost focus would send it. Without it the field would keep the raw text and neither
// convert, clamp nor store it.
void commit(QLineEdit* edit, const QString& typed) {
  edit->setText(typed);
  emit edit->editingFinished();
}

// A funnel whose background work reports through a manual run loop.
struct LiveFunnel : Funnel {
  // Shared, because the model keeps it as its executor while the test pumps the same loop.
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  // Executor and clock come from one loop, so posted work and the model's time stay in step. They
  // are set here, before a test builds a view over the model.
  LiveFunnel() {
    model.mainExecutor = loop;
    model.clock = loop->sharedClock();
  }
  // Runs the loop until the condition holds and hands back whether it did, for use in ASSERT_TRUE.
  // The full name in the body is needed: a plain settle would find this member and hide the
  // fixture's function.
  template <class Condition>
  bool settle(Condition done) {
    return ::kestrova::testing::settle(*loop, done);
  }
};

// Follows one setting from choice to store to rows and help text, then types values outside the
// range of two fields and reads back what they become.
TEST(BluetoothDelaySettingsView, MeterRowsFollowTheActivityCheckAndFieldsConvertTheirUnits) {
  LiveFunnel f;
  BluetoothDelaySettingsView view(f.model);
  view.show();
  // The window is stored in seconds and shown in milliseconds, so a stored 0.05 reads as 50
  // further down.
  EXPECT_EQ(view.activeWindow()->lineEdit()->text(), "350");
  // The sound level floor is shown as stored, with six decimals and a decimal comma.
  EXPECT_EQ(view.rmsFloor()->lineEdit()->text(), "0,000500");
  // The meter rows matter to the metered check alone, so under the process stream check they are
  // greyed out.
  for (QWidget* row : view.meterRows()) EXPECT_FALSE(row->isEnabled());
  EXPECT_EQ(view.activityHelp()->lines()[0]->text().toStdString(), helpText(Delay::ActivityDetection::processStream));

  view.activityCheck()->setCurrentIndex(1);
  // QComboBox emits activated for a user's choice, not for setCurrentIndex, so the choice takes
  // both calls.
  emit view.activityCheck()->activated(1);
  EXPECT_EQ(f.stored.speechToText.bluetoothAudioDelay.activityDetection, Delay::ActivityDetection::meteredAudio);
  for (QWidget* row : view.meterRows()) EXPECT_TRUE(row->isEnabled());
  EXPECT_EQ(view.activityHelp()->lines()[0]->text().toStdString(), helpText(Delay::ActivityDetection::meteredAudio));
  // The first help line follows the current choice; the third describes the metered check under
  // its own name.
  EXPECT_EQ(view.activityHelp()->lines()[2]->text().toStdString(),
            "Metered audio: " + std::string(helpText(Delay::ActivityDetection::meteredAudio)));

  // 20 ms lies below the range: the store gets 0.05 s and the field is rewritten to 50.
  commit(view.activeWindow()->lineEdit(), "20");
  EXPECT_DOUBLE_EQ(f.stored.speechToText.bluetoothAudioDelay.meteredActiveWindow, 0.05);
  EXPECT_EQ(view.activeWindow()->lineEdit()->text(), "50");
  // The upper end works the same way: 5000 ms comes back as 2000.
  commit(view.activeWindow()->lineEdit(), "5000");
  EXPECT_EQ(view.activeWindow()->lineEdit()->text(), "2000");
  // Zero is not accepted as a floor. The field falls back to 0,000001, the smallest step its six
  // decimals can show.
  commit(view.rmsFloor()->lineEdit(), "0");
  EXPECT_EQ(view.rmsFloor()->lineEdit()->text(), "0,000001");

  // Until diagnostics are published, the first row reads as the normal delay.
  EXPECT_EQ(view.diagnostics()->value(0)->text(), "Normal delay");
  MicStartDelayPolicy::AudioState state;
  // One chained assignment sets all three flags: Bluetooth input, Bluetooth output and active
  // output.
  state.defaultInputIsBluetooth = state.defaultOutputIsBluetooth = state.outputAudioIsActive = true;
  Delay settings;
  // The published diagnostics redraw the rows at once, without the loop. Nothing here identifies a
  // device, so the second row can name no more than a pair of unknown identity.
  f.model.setBluetoothAudioDelayDiagnostics(BluetoothAudioDelayDiagnostics(settings, state, {}, TimePoint(1h)));
  EXPECT_EQ(view.diagnostics()->value(0)->text(), "Protected delay");
  EXPECT_EQ(view.diagnostics()->value(1)->text(), "Bluetooth pair, identity unknown");
  EXPECT_EQ(view.diagnostics()->value(4)->text(), "Active");
}

// A capture that starts and records whether it was cancelled.
class RecordingCapture final : public AudioCapturing {
 public:
  // Forwards to the other overload, so both ways of starting are recorded alike.
  bool start() override { return start(std::nullopt); }
  // Takes the lock because the start may come from another thread while the test polls
  // startedWith. No identity is recorded as "default", which keeps a start on the default device
  // apart from no start at all.
  bool start(const std::optional<std::string>& uid) override {
    std::lock_guard lock(mutex);
    startedWith = uid.value_or("default");
    return true;
  }
  // No audio is needed here: the test looks at the start and the cancel.
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override { return std::nullopt; }
  void cancel() override {
    std::lock_guard lock(mutex);
    cancelled = true;
  }
  std::mutex mutex;
  // Empty until a start arrives, which is what the test waits for.
  std::optional<std::string> startedWith;
  bool cancelled = false;
};

// The stored microphone is missing from the device list at first, then a real one is picked and
// tested. The view is hidden in the middle of that test.
TEST(MicrophoneSettingsView, ThePickerStoresTheChoiceAndATestStopsWhenTheViewLeaves) {
  LiveFunnel f;
  f.model.inputDevices = [] { return std::vector<AudioInputDevice>{{"usb", "USB Mic", 3}}; };
  // No listed device has this identity, which is what brings up the unavailable entry.
  f.outside([](Configuration& c) { c.speechToText.inputDeviceUID = "gone"; });
  MicrophoneSettingsView view(f.model);
  view.show();
  // The device list arrives through the loop, so the test has to wait for it. The three entries
  // are the default, the USB microphone and the stored one that is missing.
  ASSERT_TRUE(f.settle([&] { return view.picker()->count() == 3; }));
  EXPECT_EQ(view.picker()->currentText(), "Selected microphone unavailable");
  EXPECT_TRUE(view.permissionHint()->isVisible());
  EXPECT_FALSE(view.testButton()->isEnabled());

  view.picker()->setCurrentIndex(0);
  // The first entry stands for the default device and stores no identity. With "gone" no longer
  // stored its entry has no reason to stay, which leaves two.
  emit view.picker()->activated(0);
  EXPECT_EQ(f.stored.speechToText.inputDeviceUID, std::nullopt);
  EXPECT_EQ(view.picker()->count(), 2);
  // The current index is not moved here: the view goes by the index the signal carries.
  emit view.picker()->activated(1);
  EXPECT_EQ(f.stored.speechToText.inputDeviceUID, "usb");

  auto capture = std::make_shared<RecordingCapture>();
  // Set after the view was built, so the view must look the capture up when a test starts.
  f.model.microphoneTestCapture = capture;
  // Granting the microphone both hides the hint and enables the button.
  f.model.setGranted({{Permission::microphone, true}});
  EXPECT_FALSE(view.permissionHint()->isVisible());
  ASSERT_TRUE(view.testButton()->isEnabled());
  view.testButton()->click();
  EXPECT_EQ(view.testButton()->text(), "Stop input test");
  // The device cannot be changed under a running test, but the list can still be refreshed.
  EXPECT_FALSE(view.picker()->isEnabled());
  EXPECT_TRUE(view.refreshButton()->isEnabled());
  // The click does not wait for the capture to start, so the loop runs until the start is
  // recorded. The lock matches the one taken in start().
  ASSERT_TRUE(f.settle([&] {
    std::lock_guard lock(capture->mutex);
    return capture->startedWith.has_value();
  }));
  EXPECT_EQ(capture->startedWith, "usb");

  // Another pane is chosen: the view is hidden by the toolkit, not by the user.
  view.hide();
  // Stopping has two steps: hiding shows the stopping text at once, and the test counts as ended
  // after the loop has run.
  EXPECT_EQ(view.status()->text().toStdString(), microphone_test::kStopping);
  ASSERT_TRUE(f.settle([&] { return !view.test().testing(); }));
  EXPECT_TRUE(capture->cancelled);
  EXPECT_EQ(view.testButton()->text(), "Test microphone");
  // The level bar goes back to zero, so no old reading stays on screen.
  EXPECT_EQ(view.levelBar()->value(), 0);
}

// Opens the conditions for practice one by one, then ends one practice by the button and a second
// by hiding the view. The cancel callback must run once for each.
TEST(DictationPracticeView, PracticeStartsWithDictationAndGrantsAndLeavingEndsItOnce) {
  LiveFunnel f;
  int cancels = 0;
  f.model.onCancelPractice = [&] { ++cancels; };
  DictationPracticeView view(f.model);
  view.show();
  EXPECT_FALSE(view.startButton()->isEnabled());
  EXPECT_TRUE(view.hint()->isVisible());
  EXPECT_FALSE(view.practiceBlock()->isVisible());

  // The hint is about dictation being off, so it goes now. The button stays disabled because the
  // two permissions are still missing.
  f.outside([](Configuration& c) {
    c.speechToText.enabled = true;
    // A hotkey of modifiers alone, with no key. The right side flag is why the instruction further
    // down says Right Alt.
    c.speechToText.hotkey = HotKey{std::nullopt, Modifier::option | Modifier::rightOption};
  });
  EXPECT_FALSE(view.startButton()->isEnabled());
  EXPECT_FALSE(view.hint()->isVisible());
  f.model.setGranted({{Permission::microphone, true}, {Permission::accessibility, true}});
  ASSERT_TRUE(view.startButton()->isEnabled());

  view.startButton()->click();
  EXPECT_TRUE(view.practiceBlock()->isVisible());
  EXPECT_EQ(view.instruction()->text(), "Use Right Alt to dictate a short sentence here.");
  EXPECT_EQ(view.status()->text().toStdString(), dictation_practice::kWaiting);
  // A single space is enough: any text in the field counts as arrived, and it is not trimmed
  // first.
  view.field()->setPlainText(" ");
  EXPECT_EQ(view.status()->text().toStdString(), dictation_practice::kArrived);

  view.finishButton()->click();
  EXPECT_FALSE(view.practiceBlock()->isVisible());
  EXPECT_EQ(cancels, 1);

  // A new practice cleared the old text; choosing another pane hides the view and ends it.
  view.startButton()->click();
  EXPECT_TRUE(view.field()->toPlainText().isEmpty());
  view.hide();
  EXPECT_FALSE(f.model.practiceActive());
  // One cancel from the finish button and one from hiding make two. A third would mean that a
  // practice was ended twice.
  EXPECT_EQ(cancels, 2);
}

TEST(SpeechReadinessView, TheButtonNeedsAFactoryAndShowsTheAnswer) {
  LiveFunnel f;
  {
    // This view lives in its own block, so it is gone before the factory is set and the second
    // view starts with one.
    SpeechReadinessView view(f.model);
    EXPECT_FALSE(view.button()->isEnabled());
    EXPECT_EQ(view.detail()->text().toStdString(), speech_readiness::kStartingDetail);
  }
  f.model.transcriberFactory = [](SpeechToTextConfiguration::Backend backend, const APIEndpointConfig&,
                                  const std::optional<std::string>&) { return std::make_shared<NoTranscriber>(backend); };
  SpeechReadinessView view(f.model);
  view.button()->click();
  // The button is disabled while the check runs, which also makes its return the sign that the
  // answer has come.
  EXPECT_FALSE(view.button()->isEnabled());
  ASSERT_TRUE(f.settle([&] { return view.button()->isEnabled(); }));
  EXPECT_EQ(view.detail()->text(), "Preparation has not been checked.");
}

// Beside the language, a note names the languages of the dictating engine's models and
// what to change while the engine has none for the language set, and goes once it has.
TEST(DictationSettingsView, BesideTheLanguageANoteNamesTheModelsFoundAndWhatToChange) {
  using Backend = SpeechToTextConfiguration::Backend;
  // The built-in engine as the edition makes it for a language: US English models only.
  class English final : public Transcribing {
   public:
    explicit English(std::optional<std::string> language) : language_(std::move(language)) {}
    using Transcribing::prepare;
    Backend backend() const override { return Backend::appleSpeechAnalyzer; }
    bool prepare(std::stop_token) override { return true; }
    std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }
    SpeechEngineReadiness readiness(std::stop_token) override {
      // Decided by prefix: "en-GB" passes although the one model is en-US, "de-DE" and "fr" do
      // not, and no language at all passes.
      const bool english = !language_ || language_->starts_with("en");
      // The models found are listed whether or not the language is supported, so the note can name
      // en-US in both cases.
      return {english, SpeechEngineReadiness::Assets::present, false, {}, {"en-US"}};
    }

   private:
    std::optional<std::string> language_;
  };
  LiveFunnel f;
  // The language is fixed when an engine is made, so an answer for a new language needs a new
  // engine from this factory.
  f.model.transcriberFactory = [](Backend, const APIEndpointConfig&, const std::optional<std::string>& language) {
    return std::shared_ptr<Transcribing>(std::make_shared<English>(language));
  };
  f.outside([](Configuration& c) {
    c.speechToText.backend = Backend::appleSpeechAnalyzer;
    c.speechToText.hyperMode = false;
    c.speechToText.language = "de-DE";
  });
  ModelManagerModel models;
  DictationSettingsView pane(f.model, models);
  pane.show();
  QLabel* note = pane.languageNote();
  // The engine's answer comes through the loop, so the note appears some time after the pane is
  // shown.
  ASSERT_TRUE(f.settle([&] { return !note->isHidden(); }));
  EXPECT_EQ(note->text().toStdString(),
            (SpeechLanguageGap{Backend::appleSpeechAnalyzer, "de-DE", {"en-US"}}).sentence());

  // The middle entry brings the note back, so the last one tests that it goes again rather than
  // that it stayed away.
  const struct {
    const char* typed;
    bool shown;
  } edits[] = {{"en-GB", false}, {"fr", true}, {"", false}};
  for (const auto& c : edits) {
    pane.language()->setText(c.typed);
    // setText emits textChanged but not textEdited, which Qt keeps for typing, so the signal is
    // sent by hand.
    emit pane.language()->textEdited(c.typed);
    // Waits for the state the entry expects, in either direction, since each edit leads to a new
    // readiness answer.
    ASSERT_TRUE(f.settle([&] { return note->isHidden() != c.shown; })) << c.typed;
    if (c.shown) {
      EXPECT_NE(note->text().toStdString().find(std::string("no model for ") + c.typed), std::string::npos)
          << note->text().toStdString();
    }
  }
  // The loop is drained while the pane and its models still exist, so work the sections queued
  // does not come due after they are destroyed.
  pane.hide();
  f.loop->runUntilIdle();
}

// The first descendant of type T. findChild<T*> matches by the nearest class with a
// meta-object of its own, which these views do not declare: it would hand back any widget.
template <class T>
T* descendant(QObject* root) {
  // Walks the whole tree below the root and lets dynamic_cast decide by the real C++ type. The
  // result is null when nothing matches, which the tests check for.
  for (QObject* child : root->findChildren<QObject*>()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
  }
  return nullptr;
}

// Practice and the Bluetooth delay have sections of their own, while the microphone and the
// readiness check sit inside the dictation section.
TEST(DictationSettingsView, ThePaneHoldsTheLiveSections) {
  LiveFunnel f;
  ModelManagerModel models;
  DictationSettingsView pane(f.model, models);
  pane.show();
  for (const auto section : {DictationPaneSection::practice, DictationPaneSection::bluetoothAudioDelay}) {
    EXPECT_TRUE(pane.section(section)->isVisible()) << header(section);
  }
  EXPECT_NE(descendant<DictationPracticeView>(pane.section(DictationPaneSection::practice)), nullptr);
  EXPECT_NE(descendant<BluetoothDelaySettingsView>(pane.section(DictationPaneSection::bluetoothAudioDelay)), nullptr);
  QWidget* dictation = pane.section(DictationPaneSection::dictation);
  EXPECT_NE(descendant<MicrophoneSettingsView>(dictation), nullptr);
  EXPECT_NE(descendant<SpeechReadinessView>(dictation), nullptr);
  pane.hide();
  // As above, queued work is run before the pane goes out of scope.
  f.loop->runUntilIdle();
}

}  // namespace
}  // namespace kestrova::app
