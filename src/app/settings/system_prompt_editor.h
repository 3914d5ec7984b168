#pragma once
// The multi-line editor of a prompt a model receives: a title, the text in a monospaced
// box, a caption, and "Reset to default" while the text differs from the built-in one.
// The text lives in the configuration: every change of the box is one edit through the
// binding, and the box shows what the configuration then holds (a blank prompt the
// validation restores shows its default again).
//
// Main thread only. The embedding pane calls refresh() when the configuration changes.
#include <QWidget>

#include <string>

#include "kit/settings/settings_model.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrova::app {

class SystemPromptEditor final : public QWidget {
 public:
  SystemPromptEditor(std::string title, Binding<std::string> prompt, std::string defaultPrompt, std::string caption,
                     QWidget* parent = nullptr);
  void refresh();

  QPlainTextEdit* textEdit() const { return edit_; }
  QPushButton* resetButton() const { return reset_; }

 private:
  Binding<std::string> prompt_;
  std::string defaultPrompt_;
  QPlainTextEdit* edit_;
  QPushButton* reset_;
};

}  // namespace kestrova::app
