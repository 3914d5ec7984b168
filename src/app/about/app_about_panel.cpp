/*
 * Shows the About content in one floating window and copies the support report to the clipboard.
 * AppAboutPanel::show creates the window on first use and keeps it, but builds a new AboutView on
 * each call, so the facts and the report source are those of the latest call. The view lays out
 * its content once, in its constructor; after that its own code changes only the copy button's
 * text. Its minimumHeightAt tells show how small the window may get before the wrapped text is
 * squeezed.
 */
#include "app/about/app_about_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QPalette>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/panels/panel_placement.h"
#include "app/panels/panel_window.h"
#include "app/support/desktop_opener.h"
#include "app/support/program_icon.h"
#include "app/support/unasked_window.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The label starts without a parent; the layout it is added to hands it to a widget, which then
// deletes it. The secondary colour is a palette role rather than a fixed colour, so it follows the
// theme.
QLabel* label(const QString& text, int pointSize, bool bold = false, bool secondary = false) {
  auto* l = new QLabel(text);
  QFont font = l->font();
  font.setPointSize(pointSize);
  font.setBold(bold);
  l->setFont(font);
  if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

QFrame* card() {
  auto* frame = new QFrame;
  frame->setObjectName("aboutCard");
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAutoFillBackground(true);
  frame->setBackgroundRole(QPalette::Base);
  return frame;
}

// The one window, shared by show, window and view. The pointer turns null by itself if the window
// is destroyed, and the next show then builds another; the reference lets show store it here.
QPointer<QWidget>& theWindow() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

// Builds the sections from top to bottom: header, build details, open source notices, footer. The
// content is moved into content_ first, and everything below reads it from there, because the
// parameter is left moved-from.
AboutView::AboutView(std::function<std::string()> supportReport, AboutContent content, QWidget* parent)
    : QWidget(parent), supportReport_(std::move(supportReport)), content_(std::move(content)) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 24, 24, 24);
  root->setSpacing(20);

  // Header: icon, name, version.
  auto* header = new QHBoxLayout;
  header->setSpacing(18);
  auto* icon = new QLabel;
  const std::string letter = content_.displayName.empty() ? "K" : content_.displayName.substr(0, 1);
  icon->setObjectName("aboutIcon");
  icon->setPixmap(programIcon(letter).pixmap(72, 72));
  icon->setFixedSize(72, 72);
  header->addWidget(icon);
  auto* names = new QVBoxLayout;
  names->setSpacing(6);
  auto* name = label(qt(content_.displayName), 28, true);
  name->setObjectName("aboutName");
  names->addWidget(name);
  auto* version = label("Version " + qt(content_.version), 14, false, true);
  version->setObjectName("aboutVersion");
  names->addWidget(version);
  header->addLayout(names);
  header->addStretch();
  root->addLayout(header);

  // Build details.
  root->addWidget(label("Build details", 13, true));
  auto* detailsCard = card();
  detailsCard->setObjectName("aboutDetails");
  auto* grid = new QGridLayout(detailsCard);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(9);
  int row = 0;
  std::vector<QLabel*> keys;
  for (const auto& detail : content_.details()) {
    auto* key = label(qt(detail.label), 12, false, true);
    key->setObjectName("detailLabel:" + qt(detail.label));
    keys.push_back(key);
    // Values wrap within the rest of the row, so a long one grows down, never cut.
    auto* value = label(qt(detail.value), 12);
    value->setObjectName("detail:" + qt(detail.label));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setWordWrap(true);
    // Ignored leaves the value's own preferred width out of the layout, so a long processor name
    // wraps in the stretched second column instead of widening the window.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (detail.label == "Revision") {
      QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      mono.setPointSize(12);
      value->setFont(mono);
    }
    grid->addWidget(key, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    ++row;
  }
  // The label column: 94 points, or the longest label where the fonts are wider.
  int labelWidth = 94;
  for (QLabel* key : keys) labelWidth = std::max(labelWidth, key->fontMetrics().horizontalAdvance(key->text()));
  // Set in a second pass, since the width is known only after every label has been measured: a
  // longest label of 120 gives 120, one of 80 leaves 94.
  for (QLabel* key : keys) key->setFixedWidth(labelWidth);
  grid->setColumnStretch(1, 1);
  root->addWidget(detailsCard);

  // Open source.
  auto* openSourceHeading = new QHBoxLayout;
  openSourceHeading->addWidget(label("Open source", 13, true));
  openSourceHeading->addStretch();
  auto* count = label(QString::number(content_.licenses.size()) + " bundled libraries", 11, false, true);
  count->setObjectName("aboutNoticeCount");
  openSourceHeading->addWidget(count);
  root->addLayout(openSourceHeading);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("aboutNotices");
  scroll->setWidgetResizable(true);
  // The card draws the list's edge: the area adds no frame line of its own.
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // With no sideways scrolling, a row has to fit the width it is given, which is why the titles
  // below wrap.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = card();
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  if (content_.licenses.empty()) {
    auto* none = label(AboutContent::kNoNotices, 13, false, true);
    none->setContentsMargins(16, 16, 16, 16);
    rows->addWidget(none);
  }
  for (std::size_t i = 0; i < content_.licenses.size(); ++i) {
    const auto& notice = content_.licenses[i];
    auto* line = new QWidget;
    line->setObjectName("noticeRow");
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(16, 10, 16, 10);
    h->setSpacing(12);
    const QUrl url(qt(notice.url), QUrl::StrictMode);
    QLabel* title = nullptr;
    // Only a full address becomes a link. Text such as "example.org/x" parses as a relative path
    // without scheme or host, so that name is shown as plain text.
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
      // Both parts are escaped because the label reads this as markup: an ampersand, quote or
      // angle bracket in a name or address would otherwise change the link.
      title = label("<a href=\"" + url.toString().toHtmlEscaped() + "\">" + qt(notice.name).toHtmlEscaped() + "</a>",
                    13);
      title->setTextFormat(Qt::RichText);
      // The label doesn't open links itself unless told to, so the click arrives here as a signal.
      connect(title, &QLabel::linkActivated, this,
              [this](const QString& link) { DesktopOpener().openAddress(link.toStdString(), this); });
    } else {
      title = label(qt(notice.name), 13);
      // Without this the label guesses the format, and a name that looks like markup would be
      // rendered instead of shown as written.
      title->setTextFormat(Qt::PlainText);
    }
    // A long name wraps rather than pushing the licence out of the box.
    title->setWordWrap(true);
    h->addWidget(title, 1);
    h->addWidget(label(qt(notice.license), 11, false, true));
    rows->addWidget(line);
    if (!(notice == content_.licenses.back())) {
      auto* divider = new QFrame;
      divider->setObjectName("noticeDivider");
      divider->setFrameShape(QFrame::HLine);
      divider->setContentsMargins(16, 0, 16, 0);
      // A hairline in the card's own grey, not a black rule.
      QPalette palette = divider->palette();
      palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
      divider->setPalette(palette);
      rows->addWidget(divider);
    }
  }
  // Keeps the rows at the top when the area is taller than the list.
  rows->addStretch();
  scroll->setWidget(list);
  // Tall enough for every row (a very long list scrolls, with its bar showing).
  scroll->setMinimumHeight(std::min(list->sizeHint().height(), kNoticeListMaximumHeight));
  // The notices are the only section with a stretch factor, so extra window height goes to them.
  root->addWidget(scroll, 1);

  // Footer.
  auto* footer = new QVBoxLayout;
  footer->setSpacing(14);
  auto* buttons = new QHBoxLayout;
  // In Qt a single ampersand in button text marks a shortcut letter and isn't drawn, which matters
  // for this label.
  auto* website = new QPushButton(style()->standardIcon(QStyle::SP_ArrowUp), widgetText(AboutContent::kWebsiteLabel));
  website->setObjectName("aboutWebsite");
  const QUrl homepage(qt(content_.homepage));
  // The address is captured by value, as the local is gone by the time of a click.
  connect(website, &QPushButton::clicked, this,
          [this, homepage] { DesktopOpener().openAddress(homepage.toString().toStdString(), this); });
  buttons->addWidget(website);
  buttons->addStretch();
  copyButton_ = new QPushButton(widgetText(kCopyLabel));
  copyButton_->setObjectName("aboutCopy");
  copyButton_->setToolTip(AboutContent::kCopyHelp);
  connect(copyButton_, &QPushButton::clicked, this, [this] { copyForSupport(); });
  buttons->addWidget(copyButton_);
  footer->addLayout(buttons);
  auto* note = label(AboutContent::kSupportNote, 11, false, true);
  note->setObjectName("aboutNote");
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignHCenter);
  footer->addWidget(note);
  auto* copyright = label(qt(content_.copyrightLine()), 11, false, true);
  copyright->setObjectName("aboutCopyright");
  copyright->setWordWrap(true);
  copyright->setAlignment(Qt::AlignHCenter);
  footer->addWidget(copyright);
  root->addLayout(footer);
}

// Adds up what the stacked sections need at a given width, because wrapped labels grow taller as
// they get narrower and a minimum size alone doesn't say for which width. At 520 wide the 24-point
// margins leave 472 for the content; six visible sections then need their own heights plus 48 for
// margins and 5 × 20 for spacing.
int AboutView::minimumHeightAt(int width) const {
  const QLayout* root = layout();
  const QMargins margins = root->contentsMargins();
  const int inner = width - margins.left() - margins.right();
  int height = margins.top() + margins.bottom();
  int shown = 0;
  for (int i = 0; i < root->count(); ++i) {
    QLayoutItem* item = root->itemAt(i);
    // Items the layout treats as empty, such as hidden widgets, take no height and no spacing, so
    // they are left out of the count too.
    if (item->isEmpty()) continue;
    height += item->hasHeightForWidth() ? item->heightForWidth(inner) : item->minimumSize().height();
    ++shown;
  }
  if (const auto* box = qobject_cast<const QBoxLayout*>(root); box && shown > 1) height += box->spacing() * (shown - 1);
  return height;
}

std::string AboutView::reportText() const {
  // The report source is called at each request, so the text holds the live state of that moment,
  // not of when the panel opened.
  return content_.reportText(supportReport_ ? supportReport_() : std::string("Live state unavailable."));
}

void AboutView::copyForSupport() {
  const QString text = qt(reportText());
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  // The clipboard is read back, and the button reports success only if the same text is there. A
  // later failed attempt puts the original label back.
  copied_ = clipboard->text() == text;
  copyButton_->setText(widgetText(copied_ ? kCopiedLabel : kCopyLabel));
}

void AppAboutPanel::show(std::function<std::string()> supportReport, std::optional<AboutContent> content) {
  QPointer<QWidget>& window = theWindow();
  // Content passed in is shown as it is; without it the facts are read anew, even when the window
  // already exists.
  AboutContent shown = content ? std::move(*content) : AboutContent::current();
  if (!window) {
    window = new QWidget(nullptr, kFloatingWindowFlags);
    // Closing only hides the window, so its size and position are still there for the next call.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle("About " + qt(AppIdentity::displayName()));
    window->resize(560, 660);
    new QVBoxLayout(window);
    window->layout()->setContentsMargins(0, 0, 0, 0);
    // The content scrolls where the screen is too small for it (a scaled desktop).
    auto* scroll = new QScrollArea;
    scroll->setObjectName("aboutScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    window->layout()->addWidget(scroll);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = window->frameGeometry();
      // Centres the frame in the area left free by desktop panels: a 560 × 660 frame in a free
      // 1920 × 1080 lands at 680, 210.
      frame.moveCenter(screen->availableGeometry().center());
      window->move(frame.topLeft());
    }
  }
  auto* scroll = window->findChild<QScrollArea*>("aboutScroll", Qt::FindDirectChildrenOnly);
  // Saved before the content is swapped, because the new view and the new minimum size may resize
  // the window.
  const QRect remembered = window->geometry();
  // takeWidget hands the old view over to this code, which must now dispose of it. Deletion waits
  // for the event loop, so a call made from one of the old view's own handlers doesn't destroy it
  // while it is still running.
  if (QWidget* old = scroll->takeWidget()) {
    old->hide();
    old->setObjectName(QString());
    old->deleteLater();
  }
  auto* fresh = new AboutView(std::move(supportReport), std::move(shown));
  fresh->setObjectName("aboutView");
  scroll->setWidget(fresh);
  // At least 520 × 620, and never so small that the content (with the fonts installed
  // here, its wrapped lines at the narrowest width) has to be squeezed, unless the
  // screen itself is smaller: then it fits the screen and the content scrolls.
  const int width = std::max(520, fresh->minimumSizeHint().width());
  // Depends on the width just chosen. If the content needs 700 at 520 wide, the minimum becomes
  // 520 × 700, and a remembered 560 × 660 window grows to 560 × 700.
  const int height = std::max(620, fresh->minimumHeightAt(width));
  window->setMinimumSize(width, height);
  window->setGeometry(remembered);
  // Comes after the remembered geometry, which may no longer suit the screen now that the minimum
  // size has changed.
  if (const QScreen* screen = window->screen()) panel_placement::fitInside(window, screen->availableGeometry());
  window->show();
  dropLeaderOwner(*window);
  // show alone does little for a window that is already open behind others, so it is also brought
  // forward and given the focus.
  window->raise();
  window->activateWindow();
}

// Null until the first show; a closed window is still returned, since closing keeps it.
QWidget* AppAboutPanel::window() { return theWindow().data(); }

AboutView* AppAboutPanel::view() {
  QWidget* window = theWindow().data();
  if (!window) return nullptr;
  // The search goes through all levels, as the view sits inside the scroll area. The cast relies
  // on show giving this name to an AboutView and to nothing else.
  return static_cast<AboutView*>(window->findChild<QWidget*>("aboutView"));
}

}  // namespace kestrova::app
