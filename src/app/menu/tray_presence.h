#pragma once
// Whether the status icon can show, and the user's word when it cannot. Without a system
// tray at launch (or when the tray quits) it logs so on "app" and shows one notice: the
// icon cannot show, how to get a tray, and that the icon comes as soon as a tray does.
// It watches the tray manager's selection itself, so the icon is put into a tray that
// starts later without a restart, and the notice closes.
//
// Main thread only; needs a QApplication.
#include <functional>
#include <memory>

class QMessageBox;
class QSocketNotifier;

namespace kestrova::x11 {
class TraySelectionWatch;
}

namespace kestrova::app {

class TrayPresence {
 public:
  static constexpr const char* kNoticeTitle = "No System Tray";
  static constexpr const char* kNoticeText = "The status icon cannot show: no system tray is running.";
  static constexpr const char* kNoticeDetail =
      "Move, resize and snap keep working. To reach the menu, add a system tray (notification area) to your "
      "desktop\u2019s panel, or start a standalone tray such as trayer. The icon appears as soon as a tray does.";

  // `showIcon` puts the status icon into a tray that has just appeared. Without a watch
  // (no X display or no XFixes) changes after launch go unseen.
  TrayPresence(std::function<void()> showIcon, std::unique_ptr<x11::TraySelectionWatch> watch);
  ~TrayPresence();
  TrayPresence(const TrayPresence&) = delete;
  TrayPresence& operator=(const TrayPresence&) = delete;

  // The state at launch, as QSystemTrayIcon reports it.
  void start(bool trayAvailable);
  // A tray appeared (true) or went away (false).
  void trayChanged(bool available);

  // The notice while it shows; null otherwise.
  QMessageBox* notice() const;

 private:
  void readWatch();

  std::function<void()> showIcon_;
  std::unique_ptr<x11::TraySelectionWatch> watch_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QMessageBox> notice_;
  bool available_ = true;
};

}  // namespace kestrova::app
