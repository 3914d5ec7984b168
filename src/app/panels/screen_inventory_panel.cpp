/*
 * Draws the state of a ScreenInventoryPanelModel in a tool window and passes button presses back
 * to it. The public show and status methods first make sure the window exists, then change the
 * model and last present the window; a change reported through onChange redraws it by render().
 * That method picks one of three stacked pages: loading, rows or empty. A one-second timer runs
 * while the loading page is chosen, so the elapsed time moves on even when no progress arrives.
 * Rows are rebuilt only when they differ from the ones already listed.
 */
#include "app/panels/screen_inventory_panel.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/support/unasked_window.h"
#include "app/support/widget_text.h"
#include "platform/x11/window_activation.h"

namespace kestrova::app {
namespace {

constexpr int kWidth = 980, kHeight = 640, kMinimumWidth = 860, kMinimumHeight = 560;

// Plain format is set because a QLabel otherwise guesses whether its text is rich text, and a
// label holding angle brackets could then be shown as formatting instead of as written.
QLabel* plainLabel(QWidget* parent, bool secondary = false) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  if (secondary) {
    QPalette palette = label->palette();
    // Text too: on a row's Base background a label draws in the Text role.
    const QColor grey = palette.color(QPalette::PlaceholderText);
    palette.setColor(QPalette::WindowText, grey);
    palette.setColor(QPalette::Text, grey);
    label->setPalette(palette);
  }
  return label;
}

// Sets a one-line text cut at the tail to the label's width.
void setElided(QLabel* label, const std::string& text, int width) {
  // The width comes from the caller and not from the label's geometry. Anything below 40 pixels is
  // raised to 40, so at least a few characters have room.
  const QString full = QString::fromStdString(text);
  label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, std::max(width, 40)));
  label->setToolTip(QString());
}

// The result measures 86 by 54 in every case, which keeps the rows aligned. Data that is missing,
// empty or not decodable as an image falls through to a placeholder symbol drawn on the same
// rounded background.
QPixmap preview(const std::optional<std::vector<std::uint8_t>>& data) {
  QPixmap pixmap(86, 54);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(128, 128, 128, 46), 1));
  painter.setBrush(QColor(0, 0, 0, 36));
  // The half-pixel offset puts the one-pixel pen on pixel centres, so the straight edges are not
  // smeared over two pixels.
  painter.drawRoundedRect(QRectF(0.5, 0.5, 85, 53), 5, 5);
  QImage image;
  if (data && !data->empty() &&
      image.loadFromData(reinterpret_cast<const uchar*>(data->data()), static_cast<int>(data->size()))) {
    // The image is fitted inside 82 by 50, which leaves a border of at least 2 pixels. A 200 by
    // 100 image is scaled by 0.41 to 82 by 41 and drawn at x 2, y 6.
    const QImage scaled = image.scaled(82, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(QPoint((86 - scaled.width()) / 2, (54 - scaled.height()) / 2), scaled);
    return pixmap;
  }
  // An icon theme may lack this name. In that case a dashed rectangle of 28 by 24 is drawn,
  // centred like the icon: (86 - 28) / 2 = 29 and (54 - 24) / 2 = 15.
  const QIcon symbol = QIcon::fromTheme(QStringLiteral("select-rectangular"));
  if (!symbol.isNull()) {
    symbol.paint(&painter, QRect(27, 11, 32, 32));
  } else {
    QPen dashed(QColor(128, 128, 128), 1.5, Qt::DashLine);
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(29, 15, 28, 24), 3, 3);
  }
  return pixmap;
}

}  // namespace

// As a nested class it reads the panel's private model and clock directly through owner_. It has
// no Qt parent: the panel's unique_ptr owns it, so the reference cannot outlive the panel.
class ScreenInventoryPanel::Window final : public QWidget {
 public:
  Window(ScreenInventoryPanel& owner)
      : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), owner_(owner) {
    setWindowTitle(QStringLiteral("Screen Inventory"));
    resize(kWidth, kHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = plainLabel(this);
    title->setText(QStringLiteral("Screen Inventory"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    subtitle_ = plainLabel(this, true);
    titles->addWidget(title);
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    header->addStretch(1);
    refresh_ = new QPushButton(widgetText("Refresh"), this);
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { owner_.model_.refresh(); });
    header->addWidget(refresh_);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    content_ = new QStackedWidget(this);
    // render() selects the pages by index, so the order of insertion matters: 0 is loading, 1 the
    // list, 2 the empty page.
    content_->addWidget(buildLoading());
    list_ = new QScrollArea(this);
    // Lets the scroll area stretch the row holder to the width of its viewport, which pushes the
    // action buttons to the right edge.
    list_->setWidgetResizable(true);
    content_->addWidget(list_);
    content_->addWidget(buildEmpty());
    column->addWidget(content_, 1);

    statusRow_ = new QWidget(this);
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    statusSpinner_ = new QProgressBar(statusRow_);
    // A range from 0 to 0 turns a progress bar into a busy indicator with no value.
    statusSpinner_->setRange(0, 0);
    statusSpinner_->setFixedSize(60, 10);
    statusSpinner_->setTextVisible(false);
    // A failure's text ends with its advice: the whole text shows, wrapped, and can be
    // selected and copied.
    status_ = plainLabel(statusRow_, true);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->addWidget(statusSpinner_);
    status->addWidget(status_, 1);
    column->addWidget(statusRow_);

    // Only set up here; render() starts and stops it according to the page it chooses.
    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    QObject::connect(ticker_, &QTimer::timeout, this, [this] { refreshLoading(); });
  }

  // Brings the whole window in line with the model and may be called any number of times. It
  // relies on the constructor having built every page, since it writes to their labels without
  // checking them.
  void render() {
    const ScreenInventoryPanelModel& model = owner_.model_;
    subtitle_->setText(QString::fromStdString(model.headerSubtitle()));
    subtitle_->setVisible(!model.headerSubtitle().empty());
    refresh_->setEnabled(!model.isLoading());
    if (model.showsLoadingView()) {
      content_->setCurrentIndex(0);
      refreshLoading();
      // Starting a running timer restarts its interval, so the next tick comes a full second after
      // this redraw.
      ticker_->start();
    } else {
      ticker_->stop();
      const auto rows = model.rows();
      if (rows.empty()) {
        content_->setCurrentIndex(2);
      } else {
        // Skipping the rebuild for equal rows keeps the existing buttons and the scroll position.
        // The buttons' enabled state is set outside this test because loading can start or end
        // while the rows stay the same.
        if (rows != listedRows_) buildRows(rows);
        for (auto* button : rowButtons_) button->setEnabled(!model.isLoading());
        content_->setCurrentIndex(1);
      }
    }
    statusRow_->setVisible(model.status().has_value());
    statusSpinner_->setVisible(model.isLoading());
    // Without a status the old text stays in the label, but its row has been hidden above.
    if (model.status()) status_->setText(QString::fromStdString(*model.status()));
  }

  // The buttons come row by row, and within a row in the order of kAllScreenInventoryActionKinds.
  // The pointers hold only until the next buildRows(), which replaces them.
  QList<QPushButton*> rowButtons() const { return rowButtons_; }

 protected:
  // The close is accepted, which only hides the window (it is not deleted on close): a
  // refused close would also refuse the program's end, which asks every window to close.
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (owner_.onClose) owner_.onClose();
  }

 private:
  // Builds page 0 with two progress bars: a narrow one that is busy all the time, and bar_ below
  // it, which refreshLoading() shows only when a fraction is known.
  QWidget* buildLoading() {
    auto* page = new QWidget(this);
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto* box = new QWidget(page);
    box->setMaximumWidth(520);
    auto* stack = new QVBoxLayout(box);
    stack->setSpacing(14);
    loadingTitle_ = plainLabel(box);
    QFont bold = loadingTitle_->font();
    bold.setWeight(QFont::DemiBold);
    loadingTitle_->setFont(bold);
    loadingDetail_ = plainLabel(box, true);
    auto* top = new QHBoxLayout;
    auto* spinner = new QProgressBar(box);
    spinner->setRange(0, 0);
    spinner->setFixedWidth(40);
    spinner->setTextVisible(false);
    top->addWidget(spinner);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(loadingTitle_);
    texts->addWidget(loadingDetail_);
    top->addLayout(texts, 1);
    stack->addLayout(top);
    bar_ = new QProgressBar(box);
    // The fraction is shown in thousandths for finer movement than whole percents: 0.375 becomes
    // 375. The conversion cuts off, so 0.9996 gives 999 and the bar is not full too early.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    stack->addWidget(bar_);
    step_ = plainLabel(box, true);
    stack->addWidget(step_);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(16);
    elapsed_ = plainLabel(box, true);
    itemCount_ = plainLabel(box, true);
    bottom->addWidget(elapsed_);
    bottom->addWidget(itemCount_);
    bottom->addStretch(1);
    stack->addLayout(bottom);
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return page;
  }

  QWidget* buildEmpty() {
    auto* page = new QWidget(this);
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto* title = plainLabel(page);
    title->setText(QString::fromUtf8(ScreenInventoryPanelModel::kEmptyTitle));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    auto* detail = plainLabel(page, true);
    detail->setText(QString::fromUtf8(ScreenInventoryPanelModel::kEmptyDetail));
    outer->addWidget(title, 0, Qt::AlignHCenter);
    outer->addSpacing(8);
    outer->addWidget(detail, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return page;
  }

  // Called by render() for new model data and by the ticker for the passing of time, when only the
  // clock reading may have changed.
  void refreshLoading() {
    const ScreenInventoryPanelModel& model = owner_.model_;
    // 460 pixels leave room for the 40-pixel spinner inside the box, which is at most 520 wide.
    setElided(loadingTitle_, model.loadingTitle(), 460);
    loadingDetail_->setText(QString::fromStdString(model.loadingDetail()));
    const auto fraction = model.progressFraction();
    bar_->setVisible(fraction.has_value());
    if (fraction) bar_->setValue(static_cast<int>(*fraction * 1000));
    // Without a fraction there is no step to name, so a fixed waiting text takes its place.
    step_->setText(fraction ? QString::fromStdString(model.stepText())
                            : QString::fromUtf8(ScreenInventoryPanelModel::kWaitingText));
    elapsed_->setText(QString::fromStdString("Elapsed " + model.elapsedText(owner_.clock_->now())));
    itemCount_->setText(QString::fromStdString(model.itemCountText()));
    itemCount_->setVisible(!model.itemCountText().empty());
  }

  // Replaces the whole list. The rows are copied first for the comparison in render(), and
  // rowButtons_ is emptied before the old widgets go, so it keeps no pointers to deleted buttons.
  void buildRows(const std::vector<ScreenInventoryPanelRow>& rows) {
    listedRows_ = rows;
    rowButtons_.clear();
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setSpacing(0);
    QFont numberFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-width font can have its own size, so it takes the window's size to match
    // the labels beside it.
    numberFont.setPointSizeF(font().pointSizeF());
    numberFont.setWeight(QFont::DemiBold);
    QFont labelFont = font();
    labelFont.setWeight(QFont::Medium);
    for (const auto& row : rows) {
      auto* line = new QWidget(holder);
      line->setAutoFillBackground(true);
      // Stripes follow the row's number, not its position: odd numbers get Base, even ones
      // AlternateBase.
      line->setBackgroundRole(row.number % 2 ? QPalette::Base : QPalette::AlternateBase);
      auto* layout = new QHBoxLayout(line);
      layout->setSpacing(12);
      layout->setContentsMargins(4, 4, 4, 4);
      auto* number = plainLabel(line);
      number->setText(QString::number(row.number));
      number->setFont(numberFont);
      number->setFixedWidth(34);
      number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      layout->addWidget(number);
      auto* image = plainLabel(line);
      image->setPixmap(preview(row.item.previewImageData));
      layout->addWidget(image);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* top = new QHBoxLayout;
      top->setSpacing(8);
      auto* label = plainLabel(line);
      label->setFont(labelFont);
      setElided(label, row.labelText(), 300);
      auto* tag = plainLabel(line);
      tag->setText(QString::fromStdString(row.sourceTag()));
      tag->setStyleSheet(QStringLiteral("QLabel { background: rgba(128,128,128,41); border-radius: 4px; "
                                        "padding: 2px 6px; font-weight: 600; }"));
      top->addWidget(label);
      top->addWidget(tag);
      top->addStretch(1);
      texts->addLayout(top);
      auto* where = plainLabel(line, true);
      where->setText(QString::fromStdString(row.pointText() + "  " + row.boundsText()));
      texts->addWidget(where);
      layout->addLayout(texts, 1);
      auto* actions = new QHBoxLayout;
      actions->setSpacing(6);
      layout->addLayout(actions);
      for (ScreenInventoryActionKind action : kAllScreenInventoryActionKinds) {
        auto* button = new QPushButton(widgetText(ScreenInventoryPanelModel::buttonTitle(action)), line);
        button->setToolTip(QString::fromStdString(ScreenInventoryPanelModel::buttonHelp(action, row.number)));
        // rowButtons() hands out one flat list, and this property tells which item a button in it
        // belongs to.
        button->setProperty("itemNumber", row.number);
        // The row is captured by value because the click comes long after this loop, when the
        // vector passed in may be gone. The model therefore receives the row as it was listed.
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, action, row] { owner_.model_.perform(action, row); });
        actions->addWidget(button);
        rowButtons_.push_back(button);
      }
      column->addWidget(line);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // viewport.
    column->addStretch(1);
    list_->setWidget(holder);  // deletes the previous rows
  }

  ScreenInventoryPanel& owner_;
  QLabel* subtitle_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QScrollArea* list_ = nullptr;
  QWidget* statusRow_ = nullptr;
  QProgressBar* statusSpinner_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel *loadingTitle_ = nullptr, *loadingDetail_ = nullptr, *step_ = nullptr, *elapsed_ = nullptr,
         *itemCount_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QTimer* ticker_ = nullptr;
  // The rows the list was last built from. They are kept while another page is shown, so returning
  // to the same rows needs no rebuild.
  std::vector<ScreenInventoryPanelRow> listedRows_;
  QList<QPushButton*> rowButtons_;
};

// Changes made before the window exists are not drawn at that moment; window() renders the current
// state when it builds the window.
ScreenInventoryPanel::ScreenInventoryPanel(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
  model_.onChange = [this] {
    if (window_) window_->render();
  };
}

// Clearing the callback first keeps a late model change from reaching render() during teardown.
// Members are destroyed in reverse order, so the window goes before the model and the clock it
// reads. The destructor is defined here because the unique_ptr needs the complete Window type.
ScreenInventoryPanel::~ScreenInventoryPanel() { model_.onChange = nullptr; }

QWidget* ScreenInventoryPanel::window() {
  if (!window_) {
    window_ = std::make_unique<Window>(*this);
    window_->render();
  }
  return window_.get();
}

// The start time comes from the same clock that refreshLoading() later reads, so the elapsed text
// compares like with like. This is the only caller that presents the window as asked for.
void ScreenInventoryPanel::showLoading(const std::string& message) {
  window();
  model_.showLoading(message, clock_->now());
  present(true);
}

void ScreenInventoryPanel::showProgress(const ScreenInventoryProgress& progress) {
  window();
  model_.showProgress(progress, clock_->now());
  present(false);
}

void ScreenInventoryPanel::setStatus(const std::string& text, bool loading) {
  window();
  model_.setStatus(text, loading);
  present(false);
}

void ScreenInventoryPanel::show(const ScreenInventorySnapshot& snapshot) {
  window();
  model_.show(snapshot);
  present(false);
}

void ScreenInventoryPanel::hide() {
  // Hiding sends no close event, so onClose is not called on this path. Before the first use there
  // is no window and nothing to do.
  if (window_) window_->hide();
}

void ScreenInventoryPanel::present(bool asked) {
  QWidget* w = window();
  if (!w->isVisible()) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // Centres within the area that docks and task bars leave free. A 980 by 640 frame on a free
      // area of 1920 by 1040 starting at 0, 0 lands at 470, 200.
      QRect frame = w->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      w->move(frame.topLeft());
    }
  }
  // Returns before the raise and activation below, which are meant for a window the user has just
  // asked for.
  if (!asked) {
    showUnasked(*w);
    return;
  }
  restoreKeyboard(*w);
  w->show();
  w->raise();
  w->activateWindow();
  // As a pager asks, as the other panels the user opens: a manager that refuses a program's
  // own request (herbstluftwm) grants that one.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    x11::activateOwnWindow(static_cast<std::uint32_t>(w->winId()));
  }
}

}  // namespace kestrova::app
