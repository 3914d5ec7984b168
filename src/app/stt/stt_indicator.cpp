/*
 * Each call on the indicator goes to the model, together with the clock's time where the model
 * takes one, and apply() carries the returned set of changes to the widgets. Texts are set before
 * rows are laid out, because the layout is computed from the heights the labels measure, and the
 * window is shown only after its size and place are known. The ticker and the notice timeout come
 * back through the same apply(), so they change the panel in the same way as a call from outside.
 * The child widgets paint from values they were last given and hold no decisions of their own.
 */
#include "app/stt/stt_indicator.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QSequentialAnimationGroup>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>

#include "app/overlay/overlay_window.h"
#include "app/placement/qt_surface_screens.h"

namespace kestrova::app {

namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Model = SttIndicatorModel;

// Shared by the painted panel and the window mask, so that the outline is the same with and
// without translucency.
constexpr int kCornerRadius = 16;
// Tied to kOpaquePanel: over a grey of 128 this black leaves 128 × 0.34 = 43.5, so about 44. A new
// value here needs a new colour there.
constexpr double kPanelAlpha = 0.66;
// Without a compositing manager nothing shows through: the panel is drawn in the colour
// black at 0.66 gives over a mid-grey desktop.
const QColor kOpaquePanel(44, 44, 46);

// The bytes are read as UTF-8, which is what fromStdString expects.
QString text(const std::string& value) { return QString::fromStdString(value); }

QFont systemFont(double pixels, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(static_cast<int>(std::lround(pixels)));
  font.setWeight(weight);
  return font;
}

// QFont takes whole pixels only, and lround rounds halves away from zero: the 10.5 asked for by
// the level bar's status becomes 11.
QFont monospacedFont(double pixels, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(static_cast<int>(std::lround(pixels)));
  font.setWeight(weight);
  return font;
}

// Works on a copy of the palette and sets it back, so the widget's other colour roles stay as they
// were.
void setColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

// A label of outside text: drawn as written, never as markup or links.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setOpenExternalLinks(false);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setWordWrap(true);
  label->setFont(font);
  setColour(label, colour);
  // A child hidden explicitly stays hidden when its window is shown. The label therefore appears
  // only once relayout() has given it a place.
  label->hide();
  return label;
}

// An equal text is not set again, so a tick that changes one row leaves the other labels alone.
void setText(QLabel* label, const QString& value) {
  if (label->text() != value) label->setText(value);
}

}  // namespace

// The alpha asked for multiplies the one the base colour already has. For secondaryLabel, whose
// 153 of 255 is 0.6, an alpha of 0.5 gives 0.3, not 0.5.
QColor SttIndicator::colour(const IndicatorColour& c) {
  QColor base;
  switch (c.base) {
    case IndicatorColour::Base::white: base = QColor(255, 255, 255); break;
    case IndicatorColour::Base::systemRed: base = QColor(255, 59, 48); break;
    case IndicatorColour::Base::systemOrange: base = QColor(255, 149, 0); break;
    case IndicatorColour::Base::systemGreen: base = QColor(52, 199, 89); break;
    case IndicatorColour::Base::systemBlue: base = QColor(0, 122, 255); break;
    case IndicatorColour::Base::systemGray: base = QColor(142, 142, 147); break;
    // The label colours of a dark panel.
    case IndicatorColour::Base::label: base = QColor(255, 255, 255, 217); break;
    case IndicatorColour::Base::secondaryLabel: base = QColor(235, 235, 245, 153); break;
  }
  base.setAlphaF(static_cast<float>(base.alphaF() * c.alpha));
  return base;
}

// The borderless panel.
class SttIndicator::Window final : public QWidget {
 public:
  // Translucency is settled here for the life of the window: painting and reshape() both follow
  // this one value, so a mask and a see-through background are not mixed.
  explicit Window(bool translucent)
      : QWidget(nullptr, overlayWindowFlags()), translucent_(translucent) {
    prepareOverlayWindow(*this, translucent_);
  }

  bool translucent() const { return translucent_; }

  // Without translucency the window is cut to its rounded outline.
  void reshape() {
    if (translucent_) return;
    QPainterPath outline;
    // The outline comes from the current rect(), so this has to run after the window has its new
    // size. With the mask of a smaller size the lower rows would be cut off.
    outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!translucent_) {
      // The whole rectangle is filled, corners too: the mask set by reshape() is what rounds them.
      painter.fillRect(rect(), kOpaquePanel);
      return;
    }
    // Source replaces the pixels, while a transparent fill under SourceOver would leave them as
    // they are. Over pixels kept from an earlier paint the panel would then grow darker: 0.66 laid
    // twice covers about 0.88. SourceOver is put back so that the smoothed edge blends.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::NoPen);
    QColor panel(0, 0, 0);
    panel.setAlphaF(kPanelAlpha);
    painter.setBrush(panel);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  }

 private:
  bool translucent_;
};

// The status dot: a circle whose colour, opacity and size follow the model; it pulses
// while a transcription runs.
class SttIndicator::Orb final : public QWidget {
 public:
  explicit Orb(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Room for the largest scale around the 14-point dot.
    const int side = static_cast<int>(Model::orbSize * 2);
    // The widget is centred on the middle of the dot, which is also where paintEvent draws. With a
    // 14-point dot the side is 28, which leaves 7 points free on each side at scale 1 and has room
    // for scales up to 2.
    setGeometry(static_cast<int>(Model::orbX + Model::orbSize / 2) - side / 2,
                static_cast<int>(Model::orbY + Model::orbSize / 2) - side / 2, side, side);
    // The two legs have no parent here; the group takes ownership of them in addAnimation. One
    // rise and one fall make a beat of 1.3 seconds.
    auto* rise = new QVariantAnimation;
    rise->setStartValue(0.0);
    rise->setEndValue(1.0);
    rise->setDuration(650);
    rise->setEasingCurve(QEasingCurve::InOutQuad);
    auto* fall = new QVariantAnimation;
    fall->setStartValue(1.0);
    fall->setEndValue(0.0);
    fall->setDuration(650);
    fall->setEasingCurve(QEasingCurve::InOutQuad);
    for (auto* leg : {rise, fall}) {
      // One progress value drives both size and opacity, so they move together: at 0 the dot has
      // scale 0.7 and opacity 0.45, halfway 0.975 and 0.725, at 1 it has 1.25 and 1.0. The falling
      // leg runs the same values backwards.
      QObject::connect(leg, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double progress = value.toDouble();
        pulseScale_ = 0.7 + (1.25 - 0.7) * progress;
        pulseOpacity_ = 0.45 + (1.0 - 0.45) * progress;
        update();
      });
    }
    pulse_ = new QSequentialAnimationGroup(this);
    pulse_->addAnimation(rise);
    pulse_->addAnimation(fall);
    // A loop count of -1 repeats until stop() is called, which apply() does when the model's orb
    // no longer pulses.
    pulse_->setLoopCount(-1);
  }

  // Stores the still values even while the orb pulses, so they are ready when the pulse ends. The
  // group is started or stopped only when the pulsing state differs, so that repeated updates do
  // not disturb the beat.
  void apply(const Model::Orb& orb) {
    colour_ = SttIndicator::colour(orb.colour);
    opacity_ = orb.opacity;
    scale_ = orb.scale;
    if (orb.pulsing && pulse_->state() != QAbstractAnimation::Running) pulse_->start();
    if (!orb.pulsing && pulse_->state() != QAbstractAnimation::Stopped) pulse_->stop();
    update();
  }
  bool pulsing() const { return pulse_->state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // While the group runs, its values replace the model's scale and opacity; the colour comes
    // from the model in both cases.
    const bool pulsing = this->pulsing();
    const double scale = pulsing ? pulseScale_ : scale_;
    const double opacity = pulsing ? pulseOpacity_ : opacity_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    const double diameter = Model::orbSize * scale;
    painter.drawEllipse(QPointF(width() / 2.0, height() / 2.0), diameter / 2, diameter / 2);
  }

 private:
  QColor colour_ = SttIndicator::colour({IndicatorColour::Base::systemRed, 1});
  double opacity_ = 1;
  double scale_ = 1;
  double pulseScale_ = 1;
  double pulseOpacity_ = 1;
  QSequentialAnimationGroup* pulse_ = nullptr;
};

// The segmented level meter with its peak mark and status line.
class SttIndicator::LevelView final : public QWidget {
 public:
  explicit LevelView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(monospacedFont(10.5, QFont::Medium));
    status_->setWordWrap(false);
    status_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Gives the view a presentation and a status text before it can be painted or asked for its
    // status.
    apply(MicrophoneInputState::waiting());
  }

  // The label repaints itself when its text or palette changes; update() is for the bar and peak
  // mark, which paintEvent draws from presentation_.
  void apply(const MicrophoneInputState& state) {
    presentation_ = MicrophoneInputPresentation::make(state);
    const QString status = text(presentation_.status);
    if (status_->text() != status) status_->setText(status);
    setColour(status_, SttIndicator::colour(MicrophoneLevelBar::statusColour(presentation_.tone)));
    update();
  }
  QString status() const { return status_->text(); }

 protected:
  // The status line has a fixed height at the top and follows only the width. relayout() sets the
  // view's geometry, which leads here.
  void resizeEvent(QResizeEvent*) override {
    status_->setGeometry(0, 0, width(), static_cast<int>(MicrophoneLevelBar::statusHeight));
  }
  void paintEvent(QPaintEvent*) override {
    const double width = MicrophoneLevelBar::usableWidth(this->width());
    // Written as a negation so that a width that is not a number ends here too, not just zero and
    // negative ones.
    if (!(width > 0)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The order of drawing matters: first the faint track, then the segments on it, and the peak
    // mark last so that no segment covers it.
    painter.setBrush(SttIndicator::colour({IndicatorColour::Base::white, 0.09}));
    painter.drawRoundedRect(QRectF(0, MicrophoneLevelBar::barY, width, MicrophoneLevelBar::barHeight), 3, 3);
    const int lit = MicrophoneLevelBar::litSegments(presentation_.normalizedLevel);
    const double segment = MicrophoneLevelBar::segmentWidth(width);
    // Segments are lit from the left: with 3 lit, indexes 0, 1 and 2 take their own lit colour and
    // the rest share the unlit one.
    for (int i = 0; i < MicrophoneLevelBar::segmentCount; ++i) {
      painter.setBrush(SttIndicator::colour(i < lit ? MicrophoneLevelBar::litColour(i) : MicrophoneLevelBar::unlitColour()));
      painter.drawRoundedRect(QRectF(MicrophoneLevelBar::segmentX(i, width), MicrophoneLevelBar::barY, segment,
                                     MicrophoneLevelBar::barHeight),
                              1.5, 1.5);
    }
    // Without a peak position no mark is drawn. The mark is one unit wide and stands out by one
    // unit above and below the bar, so that it can be told from the segments.
    if (const auto peak = MicrophoneLevelBar::peakX(width, presentation_.normalizedPeak)) {
      painter.setBrush(SttIndicator::colour({IndicatorColour::Base::white, 0.9}));
      painter.drawRect(QRectF(*peak, MicrophoneLevelBar::barY - 1, 1, MicrophoneLevelBar::barHeight + 2));
    }
  }

 private:
  QLabel* status_ = nullptr;
  MicrophoneInputPresentation presentation_;
};

// The live partial transcript: plain text in coloured runs (character formats, never
// markup), wrapped at the row's width.
class SttIndicator::PartialLine final : public QWidget {
 public:
  explicit PartialLine(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt's default margin would narrow the text and add to its measured height. Without it the
    // text wraps at exactly the width the row gets.
    document_.setDocumentMargin(0);
    document_.setDefaultFont(systemFont(12, QFont::Medium));
    document_.setTextWidth(Model::rowWidth);
    hide();
  }

  void apply(const std::vector<IndicatorTextRun>& runs) {
    // Rebuilding the document means laying its text out again, so equal runs end here. The
    // comparison covers the colours as well as the text.
    if (runs == runs_) return;
    runs_ = runs;
    document_.clear();
    QTextCursor cursor(&document_);
    for (const auto& run : runs) {
      QTextCharFormat format;
      format.setForeground(SttIndicator::colour(run.colour));
      cursor.insertText(text(run.text), format);
    }
    update();
  }
  // The height the text takes at the row's width.
  double measuredHeight() const { return document_.size().height(); }
  QString plainText() const { return document_.toPlainText(); }
  QColor colourAt(int position) const {
    // QTextCursor takes only a non-const document; the cursor is used for reading alone.
    QTextCursor cursor(const_cast<QTextDocument*>(&document_));
    // charFormat() describes the character before the cursor, so the cursor goes one further: for
    // position 0 it stands after the first character.
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    document_.drawContents(&painter);
  }

 private:
  QTextDocument document_;
  std::vector<IndicatorTextRun> runs_;
};

// The constructor is private, out of reach of make_shared. A shared_ptr has to own the object,
// because the notice timeout is guarded by weak_from_this().
std::shared_ptr<SttIndicator> SttIndicator::make(std::shared_ptr<MainExecutor> main, std::shared_ptr<Clock> clock) {
  return std::shared_ptr<SttIndicator>(new SttIndicator(std::move(main), std::move(clock)));
}

// A null clock falls back to the system clock. Whether a compositing manager runs is asked once,
// here, and decides how the window is made.
SttIndicator::SttIndicator(std::shared_ptr<MainExecutor> main, std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : systemClock()),
      noticeLease_(TransientPresentationLease::make(std::move(main))),
      window_(std::make_unique<Window>(compositingManagerRunning())) {
  window_->setWindowTitle("Kestrova dictation");
  // The width is final; the height of 120 only stands until the first relayout() places the
  // window.
  window_->resize(static_cast<int>(Model::windowWidth), 120);
  const QColor white = colour({IndicatorColour::Base::white, 1});
  orb_ = new Orb(window_.get());
  titleLabel_ = plainLabel(window_.get(), systemFont(15, QFont::DemiBold), white);
  subtitleLabel_ = plainLabel(window_.get(), systemFont(12, QFont::Medium), colour({IndicatorColour::Base::white, 0.82}));
  deviceLabel_ = plainLabel(window_.get(), monospacedFont(11, QFont::Normal), colour({IndicatorColour::Base::white, 0.62}));
  detailLabel_ = plainLabel(window_.get(), monospacedFont(11, QFont::Normal), colour({IndicatorColour::Base::white, 0.58}));
  takesLabel_ = plainLabel(window_.get(), systemFont(12, QFont::Medium), colour({IndicatorColour::Base::white, 0.62}));
  failedLabel_ = plainLabel(window_.get(), systemFont(12, QFont::Medium), colour({IndicatorColour::Base::systemOrange, 0.95}));
  partialLine_ = new PartialLine(window_.get());
  levelView_ = new LevelView(window_.get());
  levelView_->hide();
  ticker_ = new QTimer(window_.get());
  ticker_->setInterval(static_cast<int>(Model::tickInterval * 1000));
  ticker_->setTimerType(Qt::CoarseTimer);
  // The plain `this` is enough here: the timer is a child of the window, and the window is a
  // member that goes with the indicator, so no tick comes after it.
  QObject::connect(ticker_, &QTimer::timeout, window_.get(), [this] { tick(); });
  window_->hide();
}

// Drops a notice timeout still pending when the indicator goes.
SttIndicator::~SttIndicator() { noticeLease_->cancel(); }

QWidget* SttIndicator::window() const { return window_.get(); }
QLabel* SttIndicator::titleLabel() const { return titleLabel_; }
QLabel* SttIndicator::deviceLabel() const { return deviceLabel_; }
QLabel* SttIndicator::detailLabel() const { return detailLabel_; }
QLabel* SttIndicator::takesLabel() const { return takesLabel_; }
QLabel* SttIndicator::failedLabel() const { return failedLabel_; }
// isVisible() is false also while the whole window is hidden, so a held back or hidden panel gives
// an empty text even if the row is laid out.
QString SttIndicator::partialText() const { return partialLine_->isVisible() ? partialLine_->plainText() : QString(); }
QColor SttIndicator::partialColourAt(int position) const { return partialLine_->colourAt(position); }
QString SttIndicator::levelStatus() const { return levelView_->status(); }
bool SttIndicator::isTicking() const { return ticker_->isActive(); }
bool SttIndicator::isPulsing() const { return orb_->pulsing(); }

QString SttIndicator::engineRowText(Backend backend) const {
  const auto found = engineLabels_.find(backend);
  // isHidden() asks only whether the row itself was hidden, so a row laid out in a hidden window
  // still gives its text. An engine that never had a row gives an empty one.
  if (found == engineLabels_.end() || found->second->isHidden()) return {};
  return found->second->text();
}

// The time is read here and passed along. Tests can thus set the elapsed time through the clock
// given to make().
void SttIndicator::update(const SttLiveInfo& info) { apply(model_.update(info, clock_->now())); }

void SttIndicator::updateMicrophoneLevel(const MicrophoneLevelReading& reading) {
  apply(model_.updateMicrophoneLevel(reading, clock_->now()));
}

void SttIndicator::updateEngineRace(Backend backend, const EngineRaceState& state) {
  apply(model_.updateEngineRace(backend, state));
}

void SttIndicator::updateModelStatus(const ModelStatus& status) { apply(model_.updateModelStatus(status)); }

void SttIndicator::setTranscriptProcessing(bool active) { apply(model_.setTranscriptProcessing(active)); }

// No timer starts here. The duration goes to the model, and apply() schedules the end only when
// the returned changes carry hideNoticeAfter.
void SttIndicator::flashNotice(const std::string& message, double duration) {
  apply(model_.flashNotice(message, duration));
}

void SttIndicator::withdrawNotice(const std::string& message) { apply(model_.withdrawNotice(message)); }

void SttIndicator::flashNoticeOnTakes(const std::string& message, double duration) {
  apply(model_.flashNoticeOnTakes(message, duration));
}

void SttIndicator::hide() { apply(model_.hide()); }

void SttIndicator::tellRefusedPress(const std::string& message) {
  apply(model_.tellRefusedPress(message, clock_->now()));
}

void SttIndicator::setEnding(const std::optional<std::string>& line) { apply(model_.setEnding(line, clock_->now())); }

void SttIndicator::setWaiting(const std::optional<std::string>& line) { apply(model_.setWaiting(line, clock_->now())); }

void SttIndicator::setFailed(const std::optional<std::string>& line) { apply(model_.setFailed(line, clock_->now())); }

void SttIndicator::tick() { apply(model_.tick(clock_->now())); }

void SttIndicator::setHeldBack(bool held) {
  // Only a real change goes on, so a repeated release does not raise the window again.
  if (held == heldBack_) return;
  heldBack_ = held;
  if (held) {
    window_->hide();
  } else if (model_.isVisible()) {
    // A show that came while held back was left out by apply(), so the model is asked whether the
    // panel should be visible now, rather than what was visible before the hold.
    window_->show();
    window_->raise();
  }
}

void SttIndicator::apply(const Model::Changes& changes) {
  // Cancelling comes before the scheduling further down: changes that end one notice and begin
  // another would otherwise cancel the timeout just set.
  if (changes.cancelNotice) noticeLease_->cancel();
  if (changes.texts) applyTexts();
  if (changes.orb) orb_->apply(model_.orb());
  if (changes.level) levelView_->apply(model_.levelState());
  // A text that changed without a new layout (the elapsed time of the title) may need
  // another line, or one fewer.
  if (changes.relayout || (changes.texts && window_->isVisible() && rowsNoLongerFit())) relayout();
  // After the layout, because rows that are not laid out are hidden, and refreshEngineRows()
  // passes over hidden ones.
  if (changes.engineRows) refreshEngineRows();
  // Comes after relayout(), so the window appears at its final size and place. While held back,
  // everything else is still applied and just the mapping is left out.
  if (changes.show && !heldBack_) {
    window_->show();
    window_->raise();
  }
  if (changes.hide) window_->hide();
  if (changes.hideNoticeAfter) {
    // The timeout takes the same way as every other change. Its weak pointer keeps a waiting
    // notice from prolonging the indicator's life, and finds nothing if the indicator is gone.
    noticeLease_->schedule(*changes.hideNoticeAfter, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->apply(self->model_.noticeTimedOut());
    });
  }
  syncTicker();
  // The listener hears of changes only, not of every apply(). The new line is stored before the
  // call, so a listener that leads back into apply() is not told the same line again.
  if (model_.lossLine() != toldLossLine_) {
    toldLossLine_ = model_.lossLine();
    if (onLossLine_) onLossLine_(toldLossLine_);
  }
}

// The new listener is told the present line at once, even when there is none, so it need not wait
// for the next change. An empty function ends the telling.
void SttIndicator::setOnLossLine(std::function<void(const std::optional<std::string>&)> told) {
  onLossLine_ = std::move(told);
  if (onLossLine_) onLossLine_(toldLossLine_);
}

// Fills the labels of rows that are not shown as well, because measuredTexts() measures all of
// them before the model chooses the rows.
void SttIndicator::applyTexts() {
  setText(titleLabel_, text(model_.title()));
  setText(subtitleLabel_, text(model_.subtitle()));
  setText(deviceLabel_, text(model_.device()));
  setText(detailLabel_, text(model_.detail()));
  setText(takesLabel_, text(model_.takes().text));
  setColour(takesLabel_, colour(model_.takes().colour));
  setText(failedLabel_, text(model_.failed().text));
  setColour(failedLabel_, colour(model_.failed().colour));
  partialLine_->apply(model_.partial());
}

// QTimer::start() on a running timer begins its interval anew. Without the isActive() check,
// updates arriving faster than the interval would keep putting off the tick.
void SttIndicator::syncTicker() {
  if (model_.tickerRunning() && !ticker_->isActive()) ticker_->start();
  if (!model_.tickerRunning() && ticker_->isActive()) ticker_->stop();
}

QLabel* SttIndicator::engineLabel(Backend backend) {
  // The lookup makes an empty entry for a new engine, which is filled right below. Labels are kept
  // for later races; relayout() hides the ones without a row.
  auto& label = engineLabels_[backend];
  if (!label) {
    label = plainLabel(window_.get(), monospacedFont(12, QFont::Normal), colour({IndicatorColour::Base::white, 0.92}));
    label->setWordWrap(false);
  }
  return label;
}

void SttIndicator::refreshEngineRows() {
  // One time for all rows, so that their running times belong to the same moment.
  const TimePoint now = clock_->now();
  for (auto& [backend, label] : engineLabels_) {
    if (label->isHidden()) continue;
    const IndicatorTextRun row = model_.engineRow(backend, now);
    setText(label, text(row.text));
    setColour(label, colour(row.colour));
  }
}

// Hides every row first and then shows those the model lists, as the list does not name the rows
// that fell away. The window is placed last, when the total height is known.
void SttIndicator::relayout() {
  ++layoutCount_;
  for (QWidget* view : std::initializer_list<QWidget*>{titleLabel_, subtitleLabel_, deviceLabel_, detailLabel_,
                                                       takesLabel_, failedLabel_, partialLine_, levelView_}) {
    view->hide();
  }
  for (auto& [backend, label] : engineLabels_) label->hide();

  double height = 0;
  const TimePoint now = clock_->now();
  for (const auto& row : model_.layout(measuredTexts(), &height)) {
    QWidget* view = nullptr;
    switch (row.row) {
      case Model::Row::title: view = titleLabel_; break;
      case Model::Row::subtitle: view = subtitleLabel_; break;
      case Model::Row::device: view = deviceLabel_; break;
      case Model::Row::detail: view = detailLabel_; break;
      case Model::Row::takes: view = takesLabel_; break;
      case Model::Row::failed: view = failedLabel_; break;
      case Model::Row::level: view = levelView_; break;
      case Model::Row::partial: view = partialLine_; break;
      case Model::Row::engine: {
        QLabel* label = engineLabel(*row.engine);
        // Set here as well as in refreshEngineRows(), since a label just made or hidden until now
        // was passed over there.
        const IndicatorTextRun engine = model_.engineRow(*row.engine, now);
        setText(label, text(engine.text));
        setColour(label, colour(engine.colour));
        view = label;
        break;
      }
    }
    view->setGeometry(static_cast<int>(Model::rowX), static_cast<int>(std::lround(row.y)),
                      static_cast<int>(Model::rowWidth), static_cast<int>(std::lround(row.height)));
    view->show();
  }
  place(static_cast<int>(std::lround(height)));
}

// Labels can be measured while hidden, so this works before any row is shown. The width must be
// the one relayout() gives the rows, or the wrapping and with it the heights would differ. Level
// and engine rows are not measured here.
SttIndicatorModel::TextHeights SttIndicator::measuredTexts() const {
  const int width = static_cast<int>(Model::rowWidth);
  return {.title = static_cast<double>(titleLabel_->heightForWidth(width)),
          .subtitle = static_cast<double>(subtitleLabel_->heightForWidth(width)),
          .device = static_cast<double>(deviceLabel_->heightForWidth(width)),
          .detail = static_cast<double>(detailLabel_->heightForWidth(width)),
          .partial = partialLine_->measuredHeight(),
          .takes = static_cast<double>(takesLabel_->heightForWidth(width)),
          .failed = static_cast<double>(failedLabel_->heightForWidth(width))};
}

bool SttIndicator::rowsNoLongerFit() const {
  double height = 0;
  model_.layout(measuredTexts(), &height);
  // Rounded in the same way as the height handed to place(). A total of 96.4 compared unrounded
  // with a window of 96 would ask for a new layout at each change of text.
  return static_cast<int>(std::lround(height)) != window_->height();
}

void SttIndicator::place(int height) {
  QtSurfaceScreens screens;
  AppSurfacePlacement::Intent intent = AppSurfacePlacement::PointerIntent{};
  // When the window has a place of its own, that decides the screen; otherwise the pointer does.
  // This keeps the panel from following the pointer to another screen on each new layout.
  if (const auto window = QtSurfaceScreens::window(window_.get())) intent = AppSurfacePlacement::VisibleWindowIntent{*window};
  const auto visible = AppSurfacePlacement::visibleFrame(intent, screens);
  const auto frame = SurfaceFramePlacement::frame({Model::windowWidth, static_cast<double>(height)}, visible,
                                                  SurfaceFramePlacement::topCenter(Model::placementInset),
                                                  screens.pointerLocation(), Model::placementMargin);
  // The frame is turned into Qt's coordinates before it is set, and the mask follows at once, as
  // it is cut from the new size.
  window_->setGeometry(QtSurfaceScreens::toQt(frame, QtSurfaceScreens::flipLine()));
  window_->reshape();
}

}  // namespace kestrova::app
