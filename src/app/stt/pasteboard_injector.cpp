#include "app/stt/pasteboard_injector.h"

#include "kit/support/log.h"
#include "platform/atspi/focused_text_writer.h"
#include "platform/x11/system_permission_checker.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/xtest_input_poster.h"

namespace kestrova::app {
namespace {

const Logger& injectLog() { return Log::category("stt.inject"); }

}  // namespace

PasteboardInjector::PasteboardInjector(Strategy strategy, std::shared_ptr<MainExecutor> main)
    : PasteboardInjector(strategy, std::move(main), nullptr, [](const std::string& text) {
        return atspi::replaceFocusedSelection(text);
      }) {}

PasteboardInjector::PasteboardInjector(Strategy strategy, std::shared_ptr<MainExecutor> main,
                                       std::shared_ptr<ClipboardInsertionCoordinator> coordinator,
                                       SelectedTextWriter setFocusedSelectedText)
    : strategy_(strategy),
      main_(std::move(main)),
      coordinator_(std::move(coordinator)),
      setFocusedSelectedText_(std::move(setFocusedSelectedText)) {}

bool PasteboardInjector::insert(const std::string& text, std::stop_token stop) {
  if (text.empty() || stop.stop_requested()) return false;
  switch (strategy_) {
    case Strategy::pasteAndRestore: return stage(text, false);
    case Strategy::clipboardOnly: return stage(text, true);
    case Strategy::accessibility: {
      const std::string safe = removingControlCharacters(text);
      if (safe.empty()) return false;
      const bool written = syncOnMain(*main_, [&] {
        return !stop.stop_requested() && setFocusedSelectedText_ && setFocusedSelectedText_(safe);
      });
      return written || stage(text, false);
    }
  }
  return false;
}

bool PasteboardInjector::stage(const std::string& text, bool copyingOnly) {
  const bool staged = syncOnMain(*main_, [&] {
    const auto coordinator = coordinator_ ? coordinator_ : sharedCoordinator(main_);
    return coordinator && coordinator->insert(text, copyingOnly);
  });
  if (!staged) injectLog().error("dictation insertion failed while staging text or posting paste events");
  return staged;
}

std::shared_ptr<ClipboardInsertionCoordinator> PasteboardInjector::sharedCoordinator(
    const std::shared_ptr<MainExecutor>& main) {
  // Main thread only, so no lock. Never destroyed: its clipboard serves the restored
  // contents until the program ends.
  struct Shared {
    std::unique_ptr<x11::X11Clipboard> clipboard;
    std::unique_ptr<x11::XTestInputPoster> poster;
    std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
  };
  static Shared* shared = nullptr;
  if (shared) return shared->coordinator;
  auto clipboard = x11::X11Clipboard::open(main);
  if (!clipboard) return nullptr;
  shared = new Shared{std::move(clipboard), x11::XTestInputPoster::open(), nullptr};
  shared->coordinator = std::make_shared<ClipboardInsertionCoordinator>(
      *shared->clipboard,
      [] {
        // The accessibility probe stands for the trust a synthesized paste needs.
        return shared->poster && x11::probeAccessibility() && shared->poster->pasteKeystroke();
      },
      [main](double seconds, std::function<void()> action) {
        main->postAfter(durationFromSeconds(seconds), std::move(action));
      });
  return shared->coordinator;
}

}  // namespace kestrova::app
