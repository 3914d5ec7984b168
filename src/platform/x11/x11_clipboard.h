#pragma once
// The CLIPBOARD (or PRIMARY) selection as text insertion works on it, on a connection and
// a thread of its own: the thread serves other clients' requests for what the selection
// offers while the program owns it (SelectionServer: single types, MULTIPLE, TARGETS,
// INCR), and counts every change of owner (XFixes) as a change. Who is owed what is the
// offer's rule (SelectionOffer).
//
// While dictated texts are staged for applications (stageFor), each request is answered
// by who asks (SelectionOffer): a request of the application a text is staged for gets
// that text until its paste is over, everybody else the user's clipboard; an application
// whose paste was given up is refused. When another client takes the
// selection before a target fetched (the user copied something meanwhile), what that
// client offers is read whole and the selection taken back offering it to everyone else,
// the texts still owed to their applications; a few times at most, and never when it
// could not be read whole. A target that handled its keystroke meanwhile may have pasted
// that client's clipboard: its claim ends then, told as unfetched. A claim whose text was
// fetched ends with that client's copy, which is never taken over for it.
//
// Another owner's clipboard is read on a second connection, on the calling thread, so a
// slow owner holds up no requestor. Every InsertionClipboard call may come from any
// thread; the others run on the clipboard's thread and wait for it for a few seconds at
// most (logged; then they answer as if the clipboard could not be read or taken). The
// served callback runs on `main`. Closing the clipboard (or ending the process) while the
// program owns the selection empties the clipboard, as with any X client that exits,
// unless handOverToManager() gave it to a clipboard manager first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/keys/key_code.h"
#include "kit/stt/text_inserting.h"
#include "kit/support/main_executor.h"
#include "platform/x11/key_tap.h"

namespace kestrova::x11 {

class X11Clipboard final : public InsertionClipboard {
 public:
  enum class Selection { clipboard, primary };
  // None without a server or without XFIXES.
  static std::unique_ptr<X11Clipboard> open(std::shared_ptr<MainExecutor> main, const std::string& display = {},
                                            Selection selection = Selection::clipboard);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::int64_t changeCount() override;
  // The owner's every target but TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS and the
  // side-effect targets, each fetched within two seconds, the whole within five; 8-bit
  // data only (the 32-bit targets are the protocol's own, and a type refused is left
  // out). Names of one format (image/bmp, image/x-bmp, image/x-MS-bmp; the icon names)
  // are fetched once and kept under each name offered, sharing the bytes. None, logged
  // with the type, when one was not answered in time or every one was refused; the types
  // that took over 300 ms are logged.
  std::optional<Contents> snapshot() override;
  // The owner's UTF8_STRING, under a bounded wait.
  std::optional<std::string> text() override;
  // Contents a snapshot() read are owned with the time of the owner change they were read
  // under: never over an owner that came since (the user's newer copy).
  void replaceContents(const Contents& contents) override;
  // Offered as UTF8_STRING, "text/plain;charset=utf-8", "text/plain" and, as Latin-1
  // with "?" for the characters beyond it, STRING.
  bool writeString(const std::string& text) override;
  // The target's client, or another client of its process, sees TARGETS list those text
  // types and gets its text for them; any other type it asks for is refused. Contents a
  // snapshot() read are owned with the time of the owner change they were read under: a
  // client that took the selection since (the user copied meanwhile) keeps it, the
  // staging fails (0), and the texts still owed to earlier stagings are carried over to
  // its clipboard.
  std::uint64_t stageFor(const std::string& text, const ClientIdentity& target, const Contents& contents,
                         const PasteHabit& habit) override;
  void withdrawStaged(std::uint64_t staging) override;
  bool joinStaged(std::uint64_t staging, const std::string& more) override;
  bool fetchedOnlyAhead(std::uint64_t staging) override;
  // Serves requests until `staging` is owed no more, its application having fetched it or
  // it having been withdrawn (true), or `until`. For the program's orderly end: nothing is
  // told to the main thread from then on. Any thread.
  bool awaitStagedFetch(std::uint64_t staging, std::chrono::steady_clock::time_point until);
  // A window's id with the server's resource-id mask cleared (its client's base) and, when
  // the server has X-Resource 1.2 and the client runs on this machine, its process (none
  // for a window whose own _NET_WM_PID or WM_CLIENT_MACHINE says it is behind a proxy
  // such as ssh -X, which X-Resource reports as one process for all its clients).
  ClientIdentity identify(std::uint32_t window) override;
  // When the program owns CLIPBOARD: asks the clipboard manager, if one runs, to save every
  // type offered (CLIPBOARD_MANAGER's SAVE_TARGETS) and serves its requests until it
  // answers or `within` has passed. Of a clipboard over 32 MB only the text types and what
  // else fits 16 MB are named (the others are logged as not kept), so that the text is
  // kept within the wait; `wholeOnly` asks nothing for such a clipboard. True once it
  // saved them; logged either way. Any thread; for the program's orderly end.
  bool handOverToManager(std::chrono::milliseconds within, bool wholeOnly = false);
  // What the program offers, with the texts still staged, when it owns the selection; none
  // when it does not. A paste whose text was fetched is served until its window is quiet
  // (two seconds at most) first, so that a clipboard manager can take what is left. For
  // the program's orderly end: from then on nothing is told to the
  // main thread, and what is staged is not carried over to a client that takes the
  // selection. Any thread.
  std::optional<SelectionOffer> offerAtEnd();
  // The requestor identified by its client and X-Resource's process, before `served` is
  // posted.
  void setOnTextServed(std::function<void(ClientIdentity, std::uint64_t)> served) override;
  // Marks the keystroke with the server's time before and after it, so that which paste a
  // request belongs to can be told (see SelectionOffer), watches the window's destruction
  // and pings it behind the keystroke. Any thread; they wait for the clipboard's thread.
  void keystrokePosting(std::uint64_t staging, std::uint32_t window) override;
  // Lets the window settle for the keystroke of `staging` (see SelectionServer::settleQuiet)
  // while the clipboard's thread serves: keystrokePosting() then goes out at once. Any
  // thread; the caller waits.
  void letSettle(std::uint64_t staging, std::uint32_t window) override;
  void keystrokePosted(std::uint64_t staging, bool posted) override;
  void toldUnfetched(std::uint64_t staging) override;
  void setOnStagedUnfetched(std::function<void(std::uint64_t staging, bool givenUp)> unfetched) override;
  void setOnStagedReleased(std::function<void(std::uint64_t staging)> released) override;
  void setOnReadUnchecked(std::function<void(std::uint64_t staging)> unchecked) override;
  // Taps a key without a symbol into the window while it has the input focus, to keep a
  // paste alive that its application would drop (SelectionOffer::keepAliveDue()). Called on
  // the clipboard's thread; empty: no key is tapped. Any thread.
  void setKeyTapper(KeyTapper tap);
  // The dictation hotkey's key, whose presses are never the user's paste (none: the
  // hotkey is a chord of modifiers, which never count). Any thread.
  void setHotkeyKey(std::optional<KeyCode> key);

 private:
  struct Worker;
  explicit X11Clipboard(std::shared_ptr<Worker> worker);

  std::shared_ptr<Worker> worker_;
};

}  // namespace kestrova::x11
