/*
 * Draws one model role as category tabs over either an endpoint form or a list of model rows.
 * ModalitySection observes the model, works out the category to show, and passes that one value to
 * its tabs, content and browse block. Rows have no observers of their own: the section pushes new
 * values into them, and each redraw also reads the download state from the model. The endpoint
 * form observes the model itself, so the section leaves it alone while its category stays. User
 * actions leave through the model's callbacks, and their effects come back as model changes that
 * trigger a redraw.
 */
#include "app/model_manager/modality_section.h"

#include <algorithm>

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/model_manager/hugging_face_text_model_browser.h"
#include "app/model_manager/model_view_widgets.h"
#include "app/support/message_box_text.h"
#include "app/support/message_box_title.h"
#include "app/support/widget_text.h"
#include "kit/model_inventory/model_selection_policy.h"
#include "kit/models/model_identifiers.h"

namespace kestrova::app {
namespace {

using namespace model_views;

void mediumWeight(QLabel* label) {
  QFont font = label->font();
  font.setWeight(QFont::Medium);
  label->setFont(font);
}

bool contains(const std::vector<ModelRowAction>& actions, ModelRowAction action) {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

// Opens the box without blocking: open() returns at once and `confirmed` runs later, from the
// button signal, so whatever it captures must outlive the caller's locals. `owner` is the
// connection's context object, so once it is destroyed the connection is gone and `confirmed`
// cannot run on a dead row. The box deletes itself on close, which is why callers hold the result
// in a QPointer.
QMessageBox* confirmationBox(QWidget* owner, const QString& title, const QString& message, const QString& confirm,
                             std::function<void()> confirmed) {
  // The parent is the owner's top-level window, which is what window modality blocks.
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, owner->window());
  box->setInformativeText(message);
  showTextsPlain(*box);
  keepTitleWhole(*box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QPushButton* destroy = box->addButton(confirm, QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Cancel is both the default and the escape button, so a stray Return or Escape keeps the model.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QObject::connect(box, &QMessageBox::buttonClicked, owner, [destroy, confirmed](QAbstractButton* clicked) {
    // Compared by pointer, so any way of closing the box other than the destructive button leaves
    // `confirmed` uncalled.
    if (clicked == destroy) confirmed();
  });
  box->open();
  return box;
}

}  // namespace

// ModelRowView

ModelRowView::ModelRowView(ModelRow row, ModelManagerModel& model, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), model_(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Kept as a member because render() adds a new block of trailing controls to it on each call.
  line_ = new QHBoxLayout;
  line_->setSpacing(10);
  column->addLayout(line_);
  auto* layout = line_;
  // Why the last download failed, under the model it is about.
  failure_ = plainLabel({}, this);
  caption(failure_, false);
  failure_->setWordWrap(true);
  failure_->setStyleSheet(QStringLiteral("color: #d9730d;"));
  failure_->setContentsMargins(4, 0, 4, 0);
  failure_->hide();
  column->addWidget(failure_);

  // The button has no text of its own. A layout of labels inside it supplies the content, which
  // lets one press area hold several lines in different styles.
  select_ = new QPushButton(this);
  select_->setFlat(true);
  select_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* label = new QHBoxLayout(select_);
  label->setContentsMargins(4, 2, 4, 2);
  label->setSpacing(10);
  mark_ = new QLabel(select_);
  mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(mark_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  name_ = plainLabel({}, select_);
  mediumWeight(name_);
  detail_ = plainLabel({}, select_);
  caption(detail_);
  technical_ = plainLabel({}, select_);
  caption(technical_);
  // Mouse events pass through the labels to the button below, so the whole area acts as one
  // control.
  for (QLabel* l : {name_, detail_, technical_}) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(l);
  }
  label->addLayout(texts, 1);
  layout->addWidget(select_, 1);
  connect(select_, &QPushButton::clicked, this, [this] {
    // The selected row stays enabled so that it does not look greyed out, hence the check here
    // that makes pressing it do nothing. row_ is read at click time, so a value set later by
    // setRow() counts.
    if (!row_.isSelected && contains(row_.actions, ModelRowAction::use) && model_.onUse) model_.onUse(row_.id);
  });

  render();
}

// Redraws without comparing old and new: the row may be equal while its download progress or
// failure, which render() takes from the model, has moved on.
void ModelRowView::setRow(ModelRow row) {
  row_ = std::move(row);
  render();
}

// Combines two sources: row_ for texts and allowed actions, and model_ for the download state. The
// fixed widgets are updated in place, while the trailing controls are made anew because their set
// depends on the state.
void ModelRowView::render() {
  const bool downloading = model_.isDownloading(row_.id);
  // A row that cannot be chosen (its runtime is missing here) shows but does not press.
  select_->setEnabled(!downloading && (row_.isSelected || contains(row_.actions, ModelRowAction::use)));
  mark_->setText(row_.isSelected ? QStringLiteral("\u25C9") : QStringLiteral("\u25CB"));
  mark_->setForegroundRole(row_.isSelected ? QPalette::Highlight : QPalette::PlaceholderText);
  name_->setText(qs(row_.displayName));
  detail_->setText(qs(detailLine(row_)));
  const std::string technical = row_.technicalText();
  technical_->setText(qs(technical));
  technical_->setVisible(!technical.empty());
  // A running download hides the failure of an earlier attempt, so a retry does not show an old
  // error beside its progress.
  const auto failure = downloading ? std::nullopt : model_.downloadFailure(row_.id);
  failure_->setText(failure ? qs(*failure) : QString());
  failure_->setVisible(failure.has_value());
  // A QPushButton computes its size hint from its own text and icon, not from a layout placed
  // inside it, so the labels would be cut off without this. It is measured on each redraw because
  // the technical line comes and goes.
  const int height = select_->layout()->sizeHint().height();
  select_->setMinimumHeight(height);

  // The trailing controls are rebuilt whole; the old ones go once their events are done.
  if (trailing_) trailing_->deleteLater();
  trailing_ = new QWidget(this);
  line_->addWidget(trailing_, 0, Qt::AlignVCenter);
  // The old controls die with the old trailing widget. Clearing the pointers first keeps the
  // accessors from returning them, and leaves null for every control this pass does not create.
  download_ = delete_ = remove_ = cancel_ = nullptr;
  progress_ = nullptr;
  percent_ = progressDetail_ = nullptr;
  auto* controls = new QHBoxLayout(trailing_);
  controls->setContentsMargins(0, 0, 0, 0);

  if (downloading) {
    controls->setSpacing(6);
    const auto progress = model_.downloadProgress(row_.id);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->setAlignment(Qt::AlignRight);
    progress_ = new QProgressBar(trailing_);
    progress_->setTextVisible(false);
    // Covers both no progress report at all and a report without a fraction. In the second case
    // the detail line below is still shown.
    if (!progress || !progress->fractionCompleted) {
      progress_->setRange(0, 0);
      progress_->setFixedWidth(24);
      column->addWidget(progress_, 0, Qt::AlignRight);
    } else {
      progress_->setRange(0, 1000);
      // The bar counts in thousandths, and adding 0.5 before the truncating cast rounds to the
      // nearest one: a fraction of 0.4567 gives 456.7 + 0.5 = 457.2, so the value is 457.
      progress_->setValue(static_cast<int>(*progress->fractionCompleted * 1000.0 + 0.5));
      progress_->setFixedWidth(70);
      auto* bar = new QHBoxLayout;
      bar->setSpacing(5);
      bar->addWidget(progress_);
      percent_ = plainLabel(qs(percentText(*progress->fractionCompleted)), trailing_);
      caption(percent_, false);
      bar->addWidget(percent_);
      column->addLayout(bar);
    }
    if (progress) {
      progressDetail_ = plainLabel(qs(progressDetail(*progress)), trailing_);
      caption(progressDetail_);
      column->addWidget(progressDetail_, 0, Qt::AlignRight);
    }
    controls->addLayout(column);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), trailing_);
    connect(cancel_, &QPushButton::clicked, this, [this] {
      if (model_.onCancelDownload) model_.onCancelDownload(row_.id);
    });
    controls->addWidget(cancel_);
    // Leaving here keeps Download, Delete and Remove out of the row while a download runs,
    // whatever its actions say.
    return;
  }

  controls->setSpacing(8);
  if (contains(row_.actions, ModelRowAction::download)) {
    download_ = new QPushButton(qs(downloadButtonTitle(row_)), trailing_);
    connect(download_, &QPushButton::clicked, this, [this] {
      if (model_.onDownload) model_.onDownload(row_.id);
    });
    controls->addWidget(download_);
  }
  if (contains(row_.actions, ModelRowAction::delete_)) {
    delete_ = new QPushButton(QStringLiteral("Delete"), trailing_);
    connect(delete_, &QPushButton::clicked, this, [this] { confirmDelete(); });
    controls->addWidget(delete_);
  }
  if (contains(row_.actions, ModelRowAction::forget)) {
    // The action alone is not enough: an id from which no repository id can be derived gets no
    // Remove button, since the forget callback takes the repository id and not the row's id.
    if (auto repoID = ModelCatalog::transcriptRepoID(row_.id)) {
      remove_ = new QPushButton(QStringLiteral("Remove\u2026"), trailing_);
      connect(remove_, &QPushButton::clicked, this, [this, repoID = *repoID] { confirmForget(repoID); });
      controls->addWidget(remove_);
    }
  }
}

// The id is copied before the box opens. The box does not block, so setRow() may replace row_
// meanwhile, and the deletion must still go to the model named in the question.
void ModelRowView::confirmDelete() {
  const std::string id = row_.id;
  confirmation_ = confirmationBox(this, qs("Delete " + row_.displayName + "?"), qs(deleteConfirmationMessage(row_)),
                                  qs(deleteConfirmationTitle(row_)), [this, id] {
                                    if (model_.onDelete) model_.onDelete(id);
                                  });
}

// The reference is valid just for this call, so the lambda stores its own copy of repoID for when
// the user answers.
void ModelRowView::confirmForget(const std::string& repoID) {
  confirmation_ = confirmationBox(
      this, qs("Remove " + row_.displayName + " from the catalog?"),
      QStringLiteral("This entry is not selected and has no downloaded files. You can add it again later."),
      QStringLiteral("Remove from catalog"), [this, repoID] {
        if (model_.onForgetCustomTextModel) model_.onForgetCustomTextModel(repoID);
      });
}

// EndpointFields

EndpointFields::EndpointFields(ModelModality modality, BackendCategory category, ModelManagerModel& model,
                               QWidget* parent)
    : QWidget(parent), modality_(modality), category_(category), model_(model), lastStored_(stored()) {
  // The initializer list already called stored() for lastStored_. That works because modality_ and
  // model_ are declared before lastStored_ in the class and are therefore set first; keep that
  // order.
  auto* form = new QFormLayout(this);
  form_ = form;
  form->setContentsMargins(0, 0, 0, 0);
  const bool local = category_ == BackendCategory::localAPI;

  auto* intro = new QWidget(this);
  auto* introLayout = new QHBoxLayout(intro);
  introLayout->setContentsMargins(0, 0, 0, 0);
  introLayout->addWidget(local ? symbol("computer", QStyle::SP_ComputerIcon, intro)
                               : symbol("network-workgroup", QStyle::SP_DriveNetIcon, intro));
  auto* introText = plainLabel(local ? QStringLiteral("Local server on this machine \u2014 the host is always localhost.")
                                     : QStringLiteral("Remote OpenAI-compatible provider, over the network."),
                               intro);
  caption(introText);
  introLayout->addWidget(introText, 1);
  form->addRow(intro);
  status_ = plainLabel({}, this);
  status_->setWordWrap(true);
  form->addRow(widgetText(QStringLiteral("Status")), status_);

  // Makes a line edit bound to one string member of values_ through a member pointer. textEdited
  // fires for typing but not for setText(), so filling the fields in showValues() does not write
  // back into values_. resolved_ exists in the local editor alone, hence the null check.
  auto edit = [this](const QString& placeholder, std::string EndpointFieldValues::*field) {
    auto* line = new QLineEdit(this);
    line->setPlaceholderText(placeholder);
    connect(line, &QLineEdit::textEdited, this, [this, field](const QString& text) {
      values_.*field = text.toStdString();
      if (resolved_) resolved_->setText(qs(values_.composedLocalURL()));
      showKeyNote();
    });
    return line;
  };

  // Either branch must call addNoAddressNote() once, because load() uses noAddress_ without a null
  // check.
  if (local) {
    resolved_ = plainLabel({}, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setWeight(QFont::Medium);
    resolved_->setFont(mono);
    resolved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(widgetText(QStringLiteral("Resolved URL")), resolved_);
    addNoAddressNote(form);
    scheme_ = new QComboBox(this);
    scheme_->addItems({QStringLiteral("http"), QStringLiteral("https")});
    // `activated` reports a choice made by the user, unlike currentIndexChanged, so the
    // setCurrentIndex() calls in showValues() do not end up here.
    connect(scheme_, &QComboBox::activated, this, [this](int) {
      values_.scheme = scheme_->currentText().toStdString();
      resolved_->setText(qs(values_.composedLocalURL()));
      showKeyNote();
    });
    form->addRow(widgetText(QStringLiteral("Scheme")), scheme_);
    port_ = edit(QStringLiteral("1234"), &EndpointFieldValues::port);
    form->addRow(widgetText(QStringLiteral("Port")), port_);
    path_ = edit(QStringLiteral("/v1"), &EndpointFieldValues::path);
    form->addRow(widgetText(QStringLiteral("Root path")), path_);
  } else {
    // The field shows a password written in the address masked; the values keep it.
    baseURL_ = new QLineEdit(this);
    baseURL_->setPlaceholderText(QStringLiteral("https://api.example.com/v1"));
    // This field does not use the `edit` helper because its text can differ from the value behind
    // it; editBaseURL() takes the shown text and updates the values from it.
    connect(baseURL_, &QLineEdit::textEdited, this, [this](const QString& text) {
      values_.editBaseURL(text.toStdString());
      showKeyNote();
    });
    form->addRow(widgetText(QStringLiteral("Base URL")), baseURL_);
    addNoAddressNote(form);
  }
  modelID_ = edit(local ? QStringLiteral("e.g. qwen2-vl-7b") : QStringLiteral("e.g. gpt-4o-mini"),
                  &EndpointFieldValues::modelID);
  form->addRow(widgetText(QStringLiteral("Model id")), modelID_);
  apiKey_ = edit({}, &EndpointFieldValues::apiKey);
  apiKey_->setEchoMode(QLineEdit::Password);
  form->addRow(widgetText(local ? QStringLiteral("API key (if needed)") : QStringLiteral("API key")), apiKey_);
  keyNote_ = plainLabel({}, this);
  keyNote_->setWordWrap(true);
  caption(keyNote_);
  form->addRow(QString(), keyNote_);

  auto* saveRow = new QHBoxLayout;
  saveRow->addStretch(1);
  save_ = new QPushButton(QStringLiteral("Save Endpoint"), this);
  saveRow->addWidget(save_);
  form->addRow(saveRow);
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  // The shortcut works just while the focus is inside this editor, so another editor in the same
  // window can use the same keys without the two becoming ambiguous.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { save(); });

  // The property covers the endpoints of all roles. Comparing with lastStored_ lets a change to
  // another role's endpoint pass without reloading, which would throw away text typed here and not
  // yet saved.
  observation_ = model_.observe(ModelManagerProperty::endpoints, [this] {
    const APIEndpointConfig now = stored();
    if (now == lastStored_) return;
    lastStored_ = now;
    load();
  });
  // A view state change refreshes the status line alone, so unsaved text in the fields stays.
  statusObservation_ = model_.observe(ModelManagerProperty::viewState, [this] { showStatus(); });
  load();
}

// Judges the stored endpoint, not the text being edited. The whole form row is hidden, so the
// "Status" caption disappears together with its value.
void EndpointFields::showStatus() {
  const auto text = endpointStatusText(model_.rows(modality_), stored(), category_);
  status_->setText(text ? qs(*text) : QString());
  form_->setRowVisible(status_, text.has_value());
}

void EndpointFields::addNoAddressNote(QFormLayout* form) {
  noAddress_ = plainLabel(qs(APIEndpointConfig::kNoAddressText), this);
  caption(noAddress_);
  noAddress_->setWordWrap(true);
  form->addRow(QString(), noAddress_);
}

// A role without an entry yields the empty endpoint, so callers need no separate case for it.
APIEndpointConfig EndpointFields::stored() const {
  const auto& endpoints = model_.endpoints();
  const auto found = endpoints.find(modality_);
  return found != endpoints.end() ? found->second : APIEndpointConfig::empty();
}

// Replaces whatever was typed. values_ has to be loaded before showValues(), which copies from it
// into the widgets.
void EndpointFields::load() {
  const APIEndpointConfig endpoint = stored();
  values_.load(endpoint);
  showValues();
  // Said of what is stored, beside the address: the fields' defaults send nothing until saved.
  noAddress_->setVisible(endpoint.baseURL.empty());
  showStatus();
}

// Sends values_ as edited and changes nothing here. If the stored endpoint changes as a result,
// the endpoints observer reloads the fields.
void EndpointFields::save() {
  if (model_.onSaveEndpoint) model_.onSaveEndpoint(modality_, values_.endpoint(category_));
}

void EndpointFields::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimized window is
  // restored. Skipping them keeps half-typed text; a show made by the application, such as the
  // pane being opened, starts again from the stored endpoint.
  if (!event->spontaneous()) load();
}

// Copies values_ into the widgets. A non-null resolved_ marks the local editor, where the scheme,
// port and path widgets exist too; otherwise baseURL_ does.
void EndpointFields::showValues() {
  if (resolved_) {
    // findText() compares exactly, including case, and returns -1 when nothing matches.
    // values_.scheme itself is left as it is.
    const int scheme = scheme_->findText(qs(values_.scheme));
    if (scheme >= 0) {
      scheme_->setCurrentIndex(scheme);
    } else {
      // A stored scheme the picker does not offer selects neither entry.
      scheme_->setCurrentIndex(-1);
    }
    port_->setText(qs(values_.port));
    path_->setText(qs(values_.path));
    resolved_->setText(qs(values_.composedLocalURL()));
  } else {
    baseURL_->setText(qs(values_.shownBaseURL()));
  }
  modelID_->setText(qs(values_.modelID));
  apiKey_->setText(qs(values_.apiKey));
  showKeyNote();
}

// Works from the values being edited, so the note follows the typing before anything is saved.
void EndpointFields::showKeyNote() {
  const auto note = values_.keyNote(category_);
  keyNote_->setText(note ? qs(*note) : QString());
  keyNote_->setVisible(note.has_value());
}

// ModalitySection

ModalitySection::ModalitySection(ModelManagerModel& model, ModelModality modality, const QString& header,
                                 QWidget* parent)
    : QGroupBox(widgetText(header), parent), model_(model), modality_(modality), header_(header) {
  // The default way to open the browser; setBrowserPresenter() can replace it after construction.
  presenter_ = [](QWidget* parent, std::set<std::string> existing, std::function<void(const TextModelSpec&)> onAdd) {
    return static_cast<QWidget*>(HuggingFaceTextModelBrowser::present(parent, std::move(existing), std::move(onAdd)));
  };
  auto* outer = new QVBoxLayout(this);
  body_ = new QWidget(this);
  outer->addWidget(body_);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 0, 0, 0);

  tabRow_ = new QWidget(body_);
  auto* tabLayout = new QHBoxLayout(tabRow_);
  tabLayout->setContentsMargins(0, 0, 0, 0);
  tabLayout->setSpacing(0);
  auto* group = new QButtonGroup(tabRow_);
  // In an exclusive group, clicking the checked tab leaves it checked, so the row cannot end up
  // with no tab through a click.
  group->setExclusive(true);
  tabCategories_ = ModelSelection::availableCategories(modality_);
  // tabs_ and tabCategories_ run in parallel: the tab at index i stands for the category at index
  // i. renderTabs() depends on this, so anything added to one must be added to the other.
  for (BackendCategory category : tabCategories_) {
    // The length is passed along with the data, so the label need not end in a null character.
    auto* tab = new QPushButton(QString::fromUtf8(pickerLabel(category).data(),
                                                  static_cast<int>(pickerLabel(category).size())),
                                tabRow_);
    tab->setCheckable(true);
    tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group->addButton(tab);
    tabLayout->addWidget(tab);
    tabs_.push_back(tab);
    // The click asks for the category and draws nothing itself; render() is reached from the
    // constructor and the observers below.
    connect(tab, &QPushButton::clicked, this, [this, category] { chooseCategory(model_, modality_, category); });
  }
  layout->addWidget(tabRow_);
  choiceNote_ = plainLabel({}, body_);
  caption(choiceNote_);
  choiceNote_->setWordWrap(true);
  layout->addWidget(choiceNote_);

  auto* content = new QWidget(body_);
  // Rows, form and empty label are created with the section as parent, and adding them to this
  // layout moves them under `content`.
  contentLayout_ = new QVBoxLayout(content);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);

  browse_ = new QWidget(body_);
  auto* browseLayout = new QHBoxLayout(browse_);
  browseLayout->setContentsMargins(0, 0, 0, 0);
  auto* browseTexts = new QVBoxLayout;
  browseTexts->setSpacing(2);
  auto* browseTitle = plainLabel(QStringLiteral("Use another compatible MLX text model"), browse_);
  mediumWeight(browseTitle);
  browseTitle->setWordWrap(true);
  auto* browseCaption = plainLabel(
      QStringLiteral("Search public Hugging Face repositories; compatibility is checked before adding. MLX is not "
                     "available on Linux: the models found are for a runtime this build does not have."),
      browse_);
  caption(browseCaption);
  browseCaption->setWordWrap(true);
  browseTexts->addWidget(browseTitle);
  browseTexts->addWidget(browseCaption);
  browseLayout->addLayout(browseTexts, 1);
  browseButton_ = new QPushButton(QStringLiteral("Browse Hugging Face\u2026"), browse_);
  browseLayout->addWidget(browseButton_);
  connect(browseButton_, &QPushButton::clicked, this, [this] { openBrowser(); });
  layout->addWidget(browse_);

  status_ = plainLabel({}, body_);
  caption(status_);
  status_->setWordWrap(true);
  layout->addWidget(status_);

  // Any of these redraws the whole section. Endpoint changes are absent from the list because
  // EndpointFields watches them itself.
  for (auto property : {ModelManagerProperty::viewState, ModelManagerProperty::downloads,
                        ModelManagerProperty::statusMessage, ModelManagerProperty::viewedCategory}) {
    observations_.push_back(model_.observe(property, [this] { render(); }));
  }
  // An open browser learns the catalog's newer ids, as a re-presented sheet would.
  observations_.push_back(model_.observe(ModelManagerProperty::customTextModels, [this] {
    // The cast gives null when no browser is open, and also when a replaced presenter returned
    // some other kind of widget; both are skipped.
    if (auto* sheet = dynamic_cast<HuggingFaceTextModelBrowser*>(browser_.data())) {
      std::set<std::string> ids;
      for (const auto& spec : model_.customTextModels()) ids.insert(spec.repoID);
      sheet->setExistingRepoIDs(std::move(ids));
    }
  }));
  render();
}

void ModalitySection::render() {
  const auto state = editorState(model_, modality_);
  setVisible(state.has_value());
  // Without an editor state the section is hidden and its children keep their last contents until
  // a later redraw.
  if (!state) return;
  const BackendCategory shown = shownCategory(model_, modality_, state->selectedCategory);
  renderTabs(*state, shown);
  renderContent(shown);
  browse_->setVisible(modality_ == ModelModality::transcriptProcessing && shown == BackendCategory::mlx);
  // The status line shows in the section of the role it is about.
  const auto& message = model_.statusMessage();
  const auto& about = model_.statusModality();
  // A message tied to no role passes the test in every section, while one tied to a role appears
  // in that role's section alone.
  const bool here = message && !message->empty() && (!about || *about == modality_);
  status_->setText(here ? qs(*message) : QString());
  status_->setVisible(here);
}

void ModalitySection::renderTabs(const EndpointEditorState& state, BackendCategory shown) {
  // setChecked() does not emit `clicked`, so this cannot call chooseCategory() again. Qt ignores
  // unchecking the checked button of an exclusive group, but checking the shown tab clears the
  // previous one, so the loop's order does not matter.
  for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setChecked(tabCategories_[i] == shown);
  choiceNote_->setText(qs(state.choiceNote));
  choiceNote_->setVisible(!state.choiceNote.empty());
}

// Holds either the endpoint form or the rows with their empty label, and removes one kind before
// showing the other. Widgets go through deleteLater() because a redraw may start inside a click
// handler of one of them.
void ModalitySection::renderContent(BackendCategory shown) {
  if (isAPICategory(shown)) {
    for (ModelRowView* row : rows_) row->deleteLater();
    rows_.clear();
    if (empty_) empty_->deleteLater();
    empty_ = nullptr;
    // A form of the same category is kept, so redraws caused by downloads or status messages do
    // not lose unsaved text. Another API category needs a new form, since the constructor decides
    // which fields exist.
    if (!endpoint_ || endpoint_->category() != shown) {
      if (endpoint_) endpoint_->deleteLater();
      endpoint_ = new EndpointFields(modality_, shown, model_, this);
      contentLayout_->addWidget(endpoint_);
    }
    return;
  }
  if (endpoint_) endpoint_->deleteLater();
  endpoint_ = nullptr;

  std::vector<ModelRow> shownRows;
  for (auto& row : model_.rows(modality_)) {
    if (row.category == shown) shownRows.push_back(std::move(row));
  }
  // Rows are reused when the ids match in number and order: a, b against a, b updates in place,
  // while b, a or a, b, c rebuilds the list. Checking the sizes first keeps rows_[i] in range.
  // Reuse also keeps alive the row that owns an open confirmation, so its answer still arrives.
  bool sameIDs = shownRows.size() == rows_.size();
  for (std::size_t i = 0; sameIDs && i < shownRows.size(); ++i) sameIDs = rows_[i]->row().id == shownRows[i].id;
  if (sameIDs) {
    for (std::size_t i = 0; i < shownRows.size(); ++i) rows_[i]->setRow(shownRows[i]);
  } else {
    for (ModelRowView* row : rows_) row->deleteLater();
    rows_.clear();
    for (auto& row : shownRows) {
      auto* view = new ModelRowView(std::move(row), model_, this);
      contentLayout_->addWidget(view);
      rows_.push_back(view);
    }
  }
  // The rebuild above moves the rows out of their elements but does not shrink the vector, so
  // empty() still tells whether there was anything to show.
  if (shownRows.empty()) {
    if (!empty_) {
      empty_ = plainLabel({}, this);
      empty_->setForegroundRole(QPalette::PlaceholderText);
      contentLayout_->addWidget(empty_);
    }
    // Set on each pass because an existing label may have been made for another category.
    empty_->setText(qs(noModelText(shown)));
  } else if (empty_) {
    empty_->deleteLater();
    empty_ = nullptr;
  }
}

// Keeps at most one browser per section: a second press brings the open one to the front. browser_
// is a QPointer, so it turns null once the sheet is destroyed and the next press opens a new one.
void ModalitySection::openBrowser() {
  if (browser_) {
    browser_->raise();
    browser_->activateWindow();
    return;
  }
  // setBrowserPresenter() accepts an empty function, and calling one would throw
  // std::bad_function_call.
  if (!presenter_) return;
  std::set<std::string> existing;
  for (const auto& spec : model_.customTextModels()) existing.insert(spec.repoID);
  // Adding goes out through the callback and does not touch the set handed over here; newer ids
  // reach the open sheet through the customTextModels observer.
  browser_ = presenter_(this, std::move(existing), [this](const TextModelSpec& spec) {
    if (model_.onAddCustomTextModel) model_.onAddCustomTextModel(spec);
  });
}

}  // namespace kestrova::app
