#pragma once
// The CLIPBOARD (or PRIMARY) selection as text insertion works on it, on a connection and
// a thread of its own: the thread serves other clients' requests for what the selection
// offers while the program owns it (a type at a time, or several at once through MULTIPLE,
// as clipboard managers ask), and counts every change of owner (XFixes) as a change. Data larger than one chunk is served incrementally (INCR); a requestor that
// stops taking chunks is given up after a few seconds.
//
// Every InsertionClipboard call may come from any thread; it runs on the clipboard's
// thread and waits for it (each X wait is bounded). The served callback runs on `main`.
// Closing the clipboard (or ending the process) while the program owns the selection
// empties the clipboard, as with any X client that exits, unless handOverToManager()
// gave it to a clipboard manager first.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/stt/text_inserting.h"
#include "kit/support/main_executor.h"

namespace kestrova::x11 {

class X11Clipboard final : public InsertionClipboard {
 public:
  enum class Selection { clipboard, primary };
  // Data up to this size goes in one property; larger data in chunks of this size.
  static constexpr std::size_t incrementalChunkBytes = 64 * 1024;
  // A requestor that takes no chunk for this long loses its transfer.
  static constexpr std::chrono::seconds incrementalTimeout{5};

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
  // out). None, logged with the type, when one was not answered in time or every one was
  // refused; the types that took over 300 ms are logged.
  std::optional<Contents> snapshot() override;
  // The owner's UTF8_STRING, under a bounded wait.
  std::optional<std::string> text() override;
  void replaceContents(const Contents& contents) override;
  // Offered as UTF8_STRING, "text/plain;charset=utf-8" and "text/plain".
  bool writeString(const std::string& text) override;
  // A window's id with the server's resource-id mask cleared (its client's base) and, when
  // the server has X-Resource 1.2 and the client runs on this machine, its process.
  ClientIdentity identify(std::uint32_t window) override;
  // When the program owns CLIPBOARD: asks the clipboard manager, if one runs, to save every
  // type offered (CLIPBOARD_MANAGER's SAVE_TARGETS) and serves its requests until it
  // answers or `within` has passed. True once it saved them; logged either way. Any
  // thread; for the program's orderly end.
  bool handOverToManager(std::chrono::milliseconds within);
  // The requestor identified as identify() does, before `served` is posted.
  void setOnTextServed(std::function<void(ClientIdentity)> served) override;

 private:
  struct Worker;
  explicit X11Clipboard(std::shared_ptr<Worker> worker);

  std::shared_ptr<Worker> worker_;
};

}  // namespace kestrova::x11
