#pragma once
// Dictated text put into the application the user works in, by the configured strategy:
// paste and give the clipboard back, leave it on the clipboard, or write it into the
// focused text element through AT-SPI (falling back to the paste).
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/text_inserting.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class PasteboardInjector final : public TextInserting {
 public:
  using Strategy = SpeechToTextConfiguration::InjectStrategy;
  // Replaces the focused element's selection with the text; true when it did. Main thread.
  using SelectedTextWriter = std::function<bool(const std::string& text)>;

  // Over the shared coordinator, writing through AT-SPI.
  PasteboardInjector(Strategy strategy, std::shared_ptr<MainExecutor> main);
  // `coordinator` none: the shared one.
  PasteboardInjector(Strategy strategy, std::shared_ptr<MainExecutor> main,
                     std::shared_ptr<ClipboardInsertionCoordinator> coordinator,
                     SelectedTextWriter setFocusedSelectedText);

  // Hops to the main thread (runs inline there) and waits.
  bool insert(const std::string& text, std::stop_token stop = {}) override;

  // The program's coordinator, made on first use on the main thread: the X11 clipboard and
  // the XTest poster of $DISPLAY, restores posted to `main`. None without an X display;
  // it lives as long as the program.
  static std::shared_ptr<ClipboardInsertionCoordinator> sharedCoordinator(const std::shared_ptr<MainExecutor>& main);

 private:
  bool stage(const std::string& text, bool copyingOnly);

  Strategy strategy_;
  std::shared_ptr<MainExecutor> main_;
  std::shared_ptr<ClipboardInsertionCoordinator> coordinator_;
  SelectedTextWriter setFocusedSelectedText_;
};

}  // namespace kestrova::app
