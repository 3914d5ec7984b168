#pragma once
// The small panel in which the user types what window to bring to the front. Each show
// answers exactly once, on the main thread: the text trimmed of white space, or none for
// Escape, "Cancel", the close button or a text of only white space. A newer show answers
// none to the one still open, so one panel at most is on screen. After a text the panel
// stays, read-only, while that text is searched; a search that found nothing asks again
// in it, saying so.
//
// The shell owns one for the life of the process and shows it titled "Search Windows".
// Main thread only. Destroying it answers none to a question still open.
//
// With a keyboard hold (taken by the search hotkey), an open panel lets the hold go once
// the X server has given it the focus, so the keys typed since the hotkey come to its
// field; a panel that closes first lets it go then.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>

#include "app/panels/panel_window.h"
#include "kit/input/keyboard_holding.h"
#include "kit/window_search/window_search_panel_seams.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kestrova::app {

class WindowSearchInputPanel final : public WindowSearchQueryAsking {
 public:
  static constexpr int kWidth = 460;
  static constexpr int kHeight = 116;
  static constexpr double kTopInset = 120;
  static constexpr double kMargin = 8;
  // What the shell shows.
  static constexpr const char* kTitle = "Search Windows";
  static constexpr const char* kPlaceholder = "e.g. github data processing";
  static constexpr const char* kSubmitTitle = "Search";

  explicit WindowSearchInputPanel(std::shared_ptr<KeyboardHolding> keyboardHold = nullptr)
      : keyboardHold_(std::move(keyboardHold)) {}
  ~WindowSearchInputPanel() override;
  WindowSearchInputPanel(const WindowSearchInputPanel&) = delete;
  WindowSearchInputPanel& operator=(const WindowSearchInputPanel&) = delete;

  using WindowSearchQueryAsking::show;
  void show(const std::string& title, const std::string& placeholder, const std::string& initial,
            const std::string& submitTitle, const std::string& note,
            std::function<void(std::optional<std::string>)> onSubmit) override;
  // The open panel in front again, its field focused.
  std::optional<std::uint64_t> bringToFront() override;
  void endSearch() override;
  void setOnCancelSearch(std::function<void()> onCancel) override { onCancelSearch_ = std::move(onCancel); }

  // Whether the open panel shows a search rather than asks (tests).
  bool searching() const { return panel_ && !onSubmit_; }

  // The open panel and its parts; null while nothing is asked.
  QWidget* window() const;
  QLabel* hint() const;
  QLineEdit* field() const;
  QPushButton* submitButton() const;
  QPushButton* cancelButton() const;

 private:
  void submit();
  // Cancel, Escape or the close button: no answer, or the search shown cancelled.
  void cancel();
  // Answers the question open, if any: none takes the panel off screen; a text leaves it
  // showing the search.
  void finish(std::optional<std::string> answer);
  void close();

  QPointer<PanelWindow> panel_;
  QPointer<QLineEdit> field_;
  QPointer<QLabel> hint_;
  QPointer<QPushButton> submit_;
  std::function<void(std::optional<std::string>)> onSubmit_;
  std::function<void()> onCancelSearch_;
  std::shared_ptr<KeyboardHolding> keyboardHold_;
};

}  // namespace kestrova::app
