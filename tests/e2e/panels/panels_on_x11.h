#pragma once
// What every panel check on X11 starts from: the review tests' small preset catalog, a
// private X server with openbox, the Qt application on it and XTest input; and a wait
// that keeps Qt's event loop turning. The application goes before the server.
#include <QApplication>

#include <functional>
#include <memory>

#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::testing {

// Pumps the Qt event loop until `poll` holds (or the harness's deadline passes).
inline bool pumpUntil(const std::function<bool()>& poll) {
  return waitFor([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return poll();
  });
}

struct PanelsOnX11 {
  explicit PanelsOnX11(XvfbOptions screen = {}) : server(std::move(screen)) {}

  const bool catalogInstalled = [] {
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
    return true;
  }();
  XvfbServer server;  // 1280 × 800 unless given
  OpenboxSession windowManager{server.display()};
  std::unique_ptr<QApplication> application = [this] {
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "test_e2e_panels";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
  }();
  XTestInput input{server.display()};

  ~PanelsOnX11() { application.reset(); }
};

}  // namespace kestrova::testing
