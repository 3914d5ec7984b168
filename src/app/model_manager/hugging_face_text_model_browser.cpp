/*
 * Lays out a search dialog over a browser model and keeps its widgets in step with it. User input
 * changes the model or starts and stops its search; the model's notifications then call
 * renderStatus(), renderResults() or small updates of the query field and sort box. Result rows
 * are rebuilt as a whole, and a row's Add button hands its spec to the presenter's callback. Two
 * id sets, the presenter's and the ids added in this sheet, decide which rows read "Added".
 * Closing, hiding by the program and destruction each stop the search.
 */
#include "app/model_manager/hugging_face_text_model_browser.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/model_manager/model_view_widgets.h"
#include "app/support/message_box_title.h"
#include "app/support/qt_main_executor.h"
#include "kit/http/curl_http_transport.h"

namespace kestrova::app {
namespace {

using namespace model_views;

// The main thread for every browser: made on first use on the main thread and kept for
// the life of the program, since a search may still post after its sheet is gone.
std::shared_ptr<MainExecutor> browserMainExecutor() {
  // A heap object that is not deleted, so no static destructor drops this reference at exit while
  // a search thread may still use the executor.
  static auto* executor = new std::shared_ptr<MainExecutor>(std::make_shared<QtMainExecutor>());
  return *executor;
}

}  // namespace

// Builds the widgets first, then subscribes to the model, then renders once. The render functions
// use nearly all of the widgets, so they must not run before the layout is complete.
HuggingFaceTextModelBrowser::HuggingFaceTextModelBrowser(std::set<std::string> existingRepoIDs, AddAction onAdd,
                                                         std::shared_ptr<HuggingFaceTextModelBrowserModel> model,
                                                         QWidget* parent)
    : QDialog(parent), existingRepoIDs_(std::move(existingRepoIDs)), onAdd_(std::move(onAdd)), model_(std::move(model)) {
  setWindowTitle(QStringLiteral("Add a Hugging Face text model"));
  setMinimumSize(720, 500);
  resize(820, 600);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(16);

  auto* header = new QHBoxLayout;
  auto* headings = new QVBoxLayout;
  headings->setSpacing(4);
  auto* title = plainLabel(QStringLiteral("Add a Hugging Face text model"), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  auto* subtitle = plainLabel(
      QStringLiteral("Kestrova checks the repository task, MLX weights, tokenizer files, and model_type before it "
                     "can enter your catalog. These are MLX models, a runtime this build does not have: MLX is not "
                     "available on Linux, so a model added here is listed but cannot run or download."),
      this);
  subtitle->setWordWrap(true);
  subtitle->setForegroundRole(QPalette::PlaceholderText);
  headings->addWidget(title);
  headings->addWidget(subtitle);
  header->addLayout(headings, 1);
  done_ = new QPushButton(QStringLiteral("Done"), this);
  // Push buttons in a QDialog are auto-default, so Return in the query field would also click one
  // of them. It is switched off here, on the search button and on the Add buttons, which leaves
  // Return to returnPressed alone.
  done_->setAutoDefault(false);
  connect(done_, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects too
  header->addWidget(done_, 0, Qt::AlignTop);
  layout->addLayout(header);

  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(10);
  query_ = new QLineEdit(this);
  query_->setPlaceholderText(QStringLiteral("Repository id or search term"));
  query_->setText(qs(model_->query()));
  // textEdited reports only the user's typing, so the setText() in the query observer below does
  // not loop back into setQuery().
  connect(query_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setQuery(text.toStdString()); });
  connect(query_, &QLineEdit::returnPressed, this, [this] { model_->search(); });
  searchRow->addWidget(query_, 1);
  searchRow->addWidget(plainLabel(QStringLiteral("Sort"), this));
  sort_ = new QComboBox(this);
  sort_->setFixedWidth(180);
  for (auto sort : kHuggingFaceTextModelSorts) sort_->addItem(qs(kestrova::title(sort)), qs(rawValue(sort)));
  sort_->setCurrentIndex(sort_->findData(qs(rawValue(model_->sort()))));
  connect(sort_, &QComboBox::activated, this, [this](int index) {
    const auto sort = fromRawValue<HuggingFaceTextModelSort>(sort_->itemData(index).toString().toStdString());
    // Picking the sort already in use starts no new search. Otherwise the sort is set first,
    // because search() takes the model's sort at the moment it is called.
    if (!sort || *sort == model_->sort()) return;
    model_->setSort(*sort);
    model_->search();
  });
  searchRow->addWidget(sort_);
  search_ = new QPushButton(this);
  search_->setAutoDefault(false);
  // One button with two jobs: the model's state at the click decides, the same state from which
  // renderStatus() chooses the label.
  connect(search_, &QPushButton::clicked, this, [this] {
    if (model_->isSearching()) {
      model_->stop();
    } else {
      model_->search();
    }
  });
  searchRow->addWidget(search_);
  layout->addLayout(searchRow);

  progress_ = new QWidget(this);
  auto* progressLayout = new QHBoxLayout(progress_);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  progressLayout->setSpacing(8);
  auto* spinner = new QProgressBar(progress_);
  // An empty range makes the bar a busy indicator, since the search reports no progress.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(24);
  progressLayout->addWidget(spinner);
  auto* reading = plainLabel(QStringLiteral("Reading public repository metadata\u2026"), progress_);
  reading->setForegroundRole(QPalette::PlaceholderText);
  progressLayout->addWidget(reading);
  progressLayout->addStretch(1);
  layout->addWidget(progress_);
  error_ = plainLabel({}, this);
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #d9730d;"));
  layout->addWidget(error_);

  auto* listArea = new QWidget(this);
  auto* stack = new QStackedLayout(listArea);
  // StackAll keeps both pages shown, so renderStatus() toggles the placeholder by its own
  // visibility and never switches pages.
  stack->setStackingMode(QStackedLayout::StackAll);
  auto* scroll = new QScrollArea(listArea);
  scroll->setWidgetResizable(true);
  list_ = new QWidget(scroll);
  listLayout_ = new QVBoxLayout(list_);
  // The stretch stays the last item and pushes the rows to the top; renderResults() counts on it
  // when it inserts.
  listLayout_->addStretch(1);
  scroll->setWidget(list_);
  placeholder_ = new QWidget(listArea);
  auto* placeholderLayout = new QVBoxLayout(placeholder_);
  placeholderLayout->addStretch(1);
  auto* glass = symbol("edit-find", QStyle::SP_FileDialogContentsView, placeholder_);
  placeholderLayout->addWidget(glass, 0, Qt::AlignHCenter);
  auto* placeholderTitle = plainLabel(QStringLiteral("Search Hugging Face"), placeholder_);
  QFont bold = placeholderTitle->font();
  bold.setWeight(QFont::DemiBold);
  placeholderTitle->setFont(bold);
  placeholderLayout->addWidget(placeholderTitle, 0, Qt::AlignHCenter);
  auto* placeholderText = plainLabel(
      QStringLiteral("Enter a repository id such as mlx-community/Qwen3-4B-4bit, or a broader search term."),
      placeholder_);
  placeholderText->setForegroundRole(QPalette::PlaceholderText);
  placeholderLayout->addWidget(placeholderText, 0, Qt::AlignHCenter);
  placeholderLayout->addStretch(1);
  // The placeholder shares its area with the list and must not take the clicks and scrolling meant
  // for it.
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  stack->addWidget(scroll);
  stack->addWidget(placeholder_);
  layout->addWidget(listArea, 1);

  // Each observation lasts as long as its entry in observations_. The callbacks capture this, so
  // the entries must not outlive the sheet.
  for (auto property : {HuggingFaceTextModelBrowserProperty::isSearching,
                        HuggingFaceTextModelBrowserProperty::errorMessage}) {
    observations_.push_back(model_->observe(property, [this] { renderStatus(); }));
  }
  observations_.push_back(
      model_->observe(HuggingFaceTextModelBrowserProperty::results, [this] { renderResults(); }));
  observations_.push_back(model_->observe(HuggingFaceTextModelBrowserProperty::query, [this] {
    // A keystroke reaches this observer through setQuery(). The text is equal by then, and setting
    // it again would move the cursor to the end.
    if (query_->text() != qs(model_->query())) query_->setText(qs(model_->query()));
  }));
  observations_.push_back(model_->observe(HuggingFaceTextModelBrowserProperty::sort, [this] {
    sort_->setCurrentIndex(sort_->findData(qs(rawValue(model_->sort()))));
  }));
  // Observers hear only later changes, so the model's present state, which may already hold
  // results, is drawn by hand.
  renderResults();
  renderStatus();
  keepTitleWhole(*this);
}

// The observations go first: stop() can change isSearching and would otherwise call renderStatus()
// on a sheet being destroyed. The model is shared and may live on, so the search has to be stopped
// explicitly.
HuggingFaceTextModelBrowser::~HuggingFaceTextModelBrowser() {
  observations_.clear();
  model_->stop();
}

// Returns at once, as open() does not block. WA_DeleteOnClose deletes the sheet after closing, so
// a caller that keeps the pointer must watch for its destruction, for example with a QPointer.
HuggingFaceTextModelBrowser* HuggingFaceTextModelBrowser::present(QWidget* parent, std::set<std::string> existingRepoIDs,
                                                                  AddAction onAdd) {
  auto discovery = std::make_shared<const HuggingFaceTextModelDiscovery>(std::make_shared<CurlHTTPTransport>());
  auto* sheet = new HuggingFaceTextModelBrowser(std::move(existingRepoIDs), std::move(onAdd),
                                                HuggingFaceTextModelBrowserModel::make(discovery, browserMainExecutor()),
                                                parent ? parent->window() : nullptr);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
  return sheet;
}

// Rebuilds the rows because each Add button takes its state from the sets when it is made. An
// equal set leaves the rows alone. Ids in addedRepoIDs_ stay marked even if the new set lacks
// them.
void HuggingFaceTextModelBrowser::setExistingRepoIDs(std::set<std::string> ids) {
  if (ids == existingRepoIDs_) return;
  existingRepoIDs_ = std::move(ids);
  renderResults();
}

// Both accept() and reject() end here, so the Done button and Escape stop the search before the
// dialog hides.
void HuggingFaceTextModelBrowser::done(int result) {
  model_->stop();
  QDialog::done(result);
}

void HuggingFaceTextModelBrowser::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // A spontaneous hide comes from the window system, such as minimizing, and lets the search go
  // on. Other hides come from the program, including ones that bypass done(). After done() this is
  // a second stop(), which changes nothing.
  if (!event->spontaneous()) model_->stop();
}

// Derives the status widgets from the model alone, so it can run at any time and repeatedly. The
// placeholder needs all three: no search, no results and no error. A failed search with an empty
// list therefore shows only its error.
void HuggingFaceTextModelBrowser::renderStatus() {
  const bool searching = model_->isSearching();
  search_->setText(searching ? QStringLiteral("Stop") : QStringLiteral("Search"));
  progress_->setVisible(searching);
  const auto& message = model_->errorMessage();
  error_->setVisible(!searching && message.has_value());
  error_->setText(message ? QStringLiteral("\u26A0 ") + qs(*message) : QString());
  placeholder_->setVisible(!searching && model_->results().empty() && !message);
}

void HuggingFaceTextModelBrowser::renderResults() {
  // deleteLater() matters when onAdd_ calls setExistingRepoIDs() during a click: the clicked
  // button is in one of these rows, and its handler still uses it after the callback returns.
  for (QWidget* row : rows_) row->deleteLater();
  rows_.clear();
  for (const auto& candidate : model_->results()) {
    QWidget* row = makeRow(candidate);
    // Inserts just before the trailing stretch, which keeps the results in order. With only the
    // stretch, count() is 1 and the row goes to index 0; the next goes to index 1. Old rows still
    // awaiting deletion sit ahead and do not disturb this.
    listLayout_->insertWidget(listLayout_->count() - 1, row);
    rows_.push_back(row);
  }
  // The placeholder depends on whether there are results, and the results observer calls only this
  // function.
  renderStatus();
}

// Builds one row as a child of list_: an icon for compatibility, the text lines and perhaps an Add
// button. Lines whose text is empty are left out. The caller puts the row into the layout and
// records it in rows_.
QWidget* HuggingFaceTextModelBrowser::makeRow(const HuggingFaceTextModelCandidate& candidate) {
  auto* row = new QWidget(list_);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 5, 0, 5);
  layout->setSpacing(12);
  QLabel* icon = candidate.isCompatible() ? symbol("emblem-default", QStyle::SP_DialogApplyButton, row)
                                          : symbol("process-stop", QStyle::SP_DialogCancelButton, row);
  icon->setFixedWidth(18);
  if (candidate.isCompatible()) {
    icon->setStyleSheet(QStringLiteral("color: #2e9e44;"));
  } else {
    icon->setForegroundRole(QPalette::PlaceholderText);
  }
  layout->addWidget(icon, 0, Qt::AlignTop);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(3);
  auto* repo = plainLabel(qs(candidate.repoID), row);
  QFont medium = repo->font();
  medium.setWeight(QFont::Medium);
  repo->setFont(medium);
  // Lets the user select and copy the repository id.
  repo->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addWidget(repo);
  const std::string technical = HuggingFaceCandidateTexts::technicalSummary(candidate);
  if (!technical.empty()) lines->addWidget(plainLabel(qs(technical), row));
  std::string size = HuggingFaceCandidateTexts::sizeText(candidate);
  if (HuggingFaceCandidateTexts::showsWeights(candidate))
    size += " · " + HuggingFaceCandidateTexts::weightsText(candidate);
  auto* sizeLine = plainLabel(qs(size), row);
  caption(sizeLine);
  lines->addWidget(sizeLine);
  const std::string activity = HuggingFaceCandidateTexts::activitySummary(candidate);
  if (!activity.empty()) {
    auto* activityLine = plainLabel(qs(activity), row);
    caption(activityLine);
    lines->addWidget(activityLine);
  }
  if (candidate.incompatibilityReason) {
    auto* reason = plainLabel(qs(*candidate.incompatibilityReason), row);
    caption(reason);
    reason->setWordWrap(true);
    lines->addWidget(reason);
  }
  layout->addLayout(lines, 1);

  // Only a candidate that yields a catalog spec gets a button; the others are shown for
  // information.
  if (auto spec = candidate.catalogSpec()) {
    const bool added = existingRepoIDs_.count(spec->repoID) > 0 || addedRepoIDs_.count(spec->repoID) > 0;
    auto* add = new QPushButton(added ? QStringLiteral("Added") : QStringLiteral("Add"), row);
    add->setAutoDefault(false);
    add->setEnabled(!added);
    // Copies the spec, because the candidate belongs to a result list that the next search
    // replaces while this row may still exist.
    connect(add, &QPushButton::clicked, this, [this, add, spec = *spec] {
      // Checked again at the click, since the sets may have grown after the row was built. If two
      // rows had the same id, adding one would leave the other's button enabled, and this stops
      // the second add.
      if (addedRepoIDs_.count(spec.repoID) || existingRepoIDs_.count(spec.repoID)) return;
      if (onAdd_) onAdd_(spec);
      // Recorded here so that rows built by later searches read "Added" even if the presenter
      // never sends a newer set.
      addedRepoIDs_.insert(spec.repoID);
      add->setText(QStringLiteral("Added"));
      add->setEnabled(false);
    });
    layout->addWidget(add, 0, Qt::AlignTop);
  }
  return row;
}

}  // namespace kestrova::app
