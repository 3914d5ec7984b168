#pragma once
// The About window: identity, build details, the edition's open-source notices, the
// product's web page, the copyright line and "Copy for support", which puts the support
// text (a header of build and system facts, the live report the caller supplies and a
// privacy note) on the clipboard. Nothing is sent anywhere.
//
// Main thread only.
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/about/about_content.h"

class QPushButton;

namespace kestrova::app {

// The window's content; rebuilt on every show.
class AboutView : public QWidget {
 public:
  static constexpr const char* kCopyLabel = "Copy for support";
  static constexpr const char* kCopiedLabel = "Copied for support";
  // The licence list grows to show every row up to this height, then scrolls.
  static constexpr int kNoticeListMaximumHeight = 360;

  AboutView(std::function<std::string()> supportReport, AboutContent content, QWidget* parent = nullptr);

  // The text the button copies, with the live report of this moment.
  std::string reportText() const;
  // The button's action: clears the clipboard, puts the text on it and shows whether the
  // clipboard took it.
  void copyForSupport();
  bool copied() const { return copied_; }
  // The least height at which nothing is squeezed at `width`: every section at its
  // minimum, and sections of wrapped text tall enough for all their lines.
  int minimumHeightAt(int width) const;
  QPushButton* copyButton() const { return copyButton_; }

 private:
  std::function<std::string()> supportReport_;
  AboutContent content_;
  QPushButton* copyButton_ = nullptr;
  bool copied_ = false;
};

class AppAboutPanel {
 public:
  AppAboutPanel() = delete;
  // Shows the one About window, creating it on first use; a reopened window keeps the
  // place and size the user gave it. `content` defaults to the running program's.
  static void show(std::function<std::string()> supportReport, std::optional<AboutContent> content = std::nullopt);
  // The window once shown; null before.
  static QWidget* window();
  static AboutView* view();
};

}  // namespace kestrova::app
