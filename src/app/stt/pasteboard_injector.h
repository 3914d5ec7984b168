#pragma once
// Dictated text put into its target window by the insertion's strategy: paste with the
// keystroke that fits the window's class and give the clipboard back, leave it on the
// clipboard, or write it into the focused text element of the target window's application
// through AT-SPI (falling back to the paste when that sends nothing within its deadline).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/text_inserting.h"
#include "kit/support/main_executor.h"
#include "platform/atspi/focused_text_writer.h"

namespace kestrova::app {

class PasteboardInjector final : public TextInserting {
 public:
  using Strategy = SpeechToTextConfiguration::InjectStrategy;
  // Replaces the selection of the focused element of `window`'s application (0: not known)
  // with the text. Runs on the inserting thread, never the main thread, and answers within
  // its own deadline.
  using SelectedTextWriter = std::function<atspi::WriteOutcome(const std::string& text, std::uint32_t window)>;

  // Over the shared coordinator, writing through AT-SPI. The first one of the process also
  // gives back, off the calling thread, the keys a killed run of the program left lent
  // for typing (lent_key_record.h).
  explicit PasteboardInjector(std::shared_ptr<MainExecutor> main);
  // The writer of the program: the window's process, as the X server of $DISPLAY tells it
  // (X-Resource; _NET_WM_PID where the server does not speak it), is the process whose
  // application is written to through AT-SPI, all within `deadline`. A window whose process
  // is not known gets nothing written.
  static SelectedTextWriter accessibilityWriter(std::chrono::milliseconds deadline = atspi::kDefaultWriteDeadline);
  // `coordinator` none: the shared one.
  PasteboardInjector(std::shared_ptr<MainExecutor> main, std::shared_ptr<ClipboardInsertionCoordinator> coordinator,
                     SelectedTextWriter setFocusedSelectedText);

  // The clipboards are read on the calling thread (another owner may answer slowly), the
  // rest of the clipboard work hops to the main thread (runs inline there) and waits; the
  // accessibility writer and a paste's keystroke (whose last check holds the X server, as
  // the main thread never does) run on the calling thread. A write the element did not answer is
  // never pasted as well, nor put on the clipboard (unconfirmed): the user's clipboard stays
  // and the transcript recovery has the text. A paste answers once its target has fetched
  // the text (inserted) or the coordinator's deadline passed without that (unfetched), or
  // when `stop` is requested meanwhile (inserted). While another program's grab holds the
  // keyboard (as the program's one window follower, x11::WindowFollower, tells it) no
  // keystroke goes out and the user's clipboard is given back (waiting). Right before its
  // keys go out, and again with the X server held, the window as the follower published
  // it must still hold what the text carries (how.target.where: the place it was spoken
  // in), this text's own whatever another text for the window was given. A paste
  // awaiting its window's fetch holds up later pastes into the same application only.
  InsertionOutcome insert(const std::string& text, const TextInsertion& how, std::stop_token stop = {}) override;

  // The program's coordinator, made on first use on the main thread: the X11 CLIPBOARD and
  // PRIMARY selections and the XTest poster of $DISPLAY (which also types a text whose
  // clipboard could not be read, while the target keeps the focus and until the take is
  // let go), restores posted to `main`, the target's input focus asked of the program's
  // running applications. None without an X display; it lives as long as the program.
  static std::shared_ptr<ClipboardInsertionCoordinator> sharedCoordinator(const std::shared_ptr<MainExecutor>& main);

  // How long the program's end waits for a clipboard manager to save the clipboard.
  static constexpr std::chrono::milliseconds kClipboardHandOverWait{2000};
  // How long it waits for the clipboard's keeper to take the selections over.
  static constexpr std::chrono::milliseconds kKeeperStartWait{5000};
  // The longest the program's orderly end can take here: a paste's deadline (counted from
  // its keystroke), a hand-over the manager does not answer, and then the keeper.
  static constexpr std::chrono::milliseconds kLongestEnd =
      std::chrono::milliseconds(static_cast<long>(ClipboardInsertionCoordinator::defaultRestoreDeadline * 1000)) +
      kClipboardHandOverWait + kKeeperStartWait;
  // The program's orderly end, on the main thread once its event loop has ended. A paste
  // whose target has not fetched its text yet is waited for, until the target fetched it
  // or the paste's deadline passed. Then what the program still offers outlives it (a
  // text offered to everyone gives the user's clipboard back first): when no window is
  // owed a text any more, a clipboard manager is asked to save the clipboard; what no
  // manager took whole (the clipboard, PRIMARY, the texts windows are still owed until
  // their right ends) is served on by a keeper process (clipboard_keeper.h), the program
  // serving it until the keeper has it. Only where no keeper can start does a manager get
  // what fits its wait, and the rest empties as the process ends. In all at most
  // kLongestEnd. Keys lent for typing are given back.
  static void handOverClipboard();
  // What inserting `text` by `how` would meet at once, known before anything is tried: its
  // application pastes a clipboard of its own (found by an earlier paste), so the text
  // would be typed, and it cannot be (TypedApplications::refusedAhead()). None: it may go
  // in. Any thread.
  static std::optional<InsertionOutcome> refusedAhead(const std::string& text, const TextInsertion& how);
  // Calls `learned` on an inserting thread when an application is found to paste a
  // clipboard of its own: what refusedAhead() answers may have changed. Empty: not told.
  static void setOnTypingLearned(std::function<void()> learned);
  // Calls `late` on the main thread when a text told as maybe not arrived went into its
  // window after all (its application fetched it late, a busy page): the notice that told
  // it is over. Empty: not told. Main thread.
  static void setOnLateArrival(std::function<void()> late);
  // Calls `lost` on the main thread when a text counted as in did not go in after all: its
  // page's read to insert it came after the user went to another application, and was
  // refused. Empty: not told. Main thread.
  static void setOnLostAfterAll(std::function<void()> lost);
  // A take started: the user's clipboard is read now, off the main thread, for its
  // insertion (which reads it again only if its owner changed meanwhile). Main thread.
  static void readClipboardAhead(const std::shared_ptr<MainExecutor>& main);

 private:
  // A paste into a known target waits (off the main thread, until `stop`) for the target
  // to fetch the text: unfetched when it did not. The keystroke, the target window, the
  // hotkey and whether the text is pasted again are `how`'s.
  // `separator`: the space that sets the text apart from the one before, typed as a key
  // right before the paste.
  InsertionOutcome stage(const std::string& text, bool copyingOnly, const TextInsertion& how, std::stop_token stop,
                         const std::string& separator = {});
  // Tells the program's clipboards the dictation hotkey's key. Any thread, once they exist.
  static void setHotkeyKey(std::optional<KeyCode> key);

  std::shared_ptr<MainExecutor> main_;
  std::shared_ptr<ClipboardInsertionCoordinator> coordinator_;
  SelectedTextWriter setFocusedSelectedText_;
};

}  // namespace kestrova::app
