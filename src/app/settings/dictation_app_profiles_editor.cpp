/*
 * Edits per-application dictation profiles in three layers: a summary row opens a modal manager,
 * whose sidebar selection decides which profile's form is shown. User input goes through the
 * models or their bindings into the settings configuration, and the configuration observations and
 * the selection callback then redraw the widgets. The form has no observation of its own: the
 * manager calls its refresh(), which runs a list of closures registered while the form was built.
 * Redraws block widget signals where a programmatic change would otherwise be taken for user
 * input.
 */
#include "app/settings/dictation_app_profiles_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/settings/transcript_transforms_editor.h"
#include "app/support/message_box_text.h"
#include "app/support/message_box_title.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using panel_style::text;

QString utf8(const std::string& value) { return QString::fromStdString(value); }

// Holds the profile's id as text on each list item, so a chosen row leads back to its profile
// without relying on its position.
constexpr int kIDRole = Qt::UserRole + 1;

// An empty-state placeholder: an icon, a title and a description, centred.
QWidget* placeholder(const QIcon& icon, std::string_view title, std::string_view description) {
  // Created without a parent: the stacked widget it is added to takes ownership. Equal stretches
  // above and below centre the content vertically.
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->addStretch(1);
  auto* image = new QLabel(widget);
  image->setPixmap(icon.pixmap(32, 32));
  image->setAlignment(Qt::AlignHCenter);
  layout->addWidget(image);
  auto* heading = new QLabel(text(title), widget);
  heading->setAlignment(Qt::AlignHCenter);
  panel_style::semibold(heading);
  layout->addWidget(heading);
  auto* body = new QLabel(text(description), widget);
  body->setAlignment(Qt::AlignHCenter);
  body->setWordWrap(true);
  panel_style::secondary(body);
  layout->addWidget(body);
  layout->addStretch(1);
  return widget;
}

QToolButton* iconButton(const QIcon& icon, const char* name, const char* tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon);
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  button->setAccessibleName(name);
  button->setToolTip(tip);
  return button;
}

// Brings a line edit in line with the stored value during a refresh. The text is set only when it
// differs, because QLineEdit::setText() moves the cursor to the end and drops the undo history.
void setText(QLineEdit* edit, const std::string& value) {
  // The field the user is typing in keeps their text.
  if (edit->hasFocus() && edit->isModified()) return;
  const QSignalBlocker blocker(edit);
  if (edit->text() != utf8(value)) edit->setText(utf8(value));
}

}  // namespace

// ---- The form ----

template <class T>
QComboBox* AppProfileForm::picker(Binding<std::optional<T>> binding,
                                  std::function<std::vector<PickerEntry<T>>()> entries) {
  // Builds a combo box for an optional value and registers the closure that keeps it current. The
  // box is empty until the first refresh(), which fetches the entries and selects the one matching
  // the binding.
  auto* box = new QComboBox(this);
  // Both closures outlive this call and share this list, so a row number is looked up in the same
  // entries the box was filled from.
  auto shown = std::make_shared<std::vector<PickerEntry<T>>>();
  // activated comes only from a user's choice, not from setCurrentIndex(), so redrawing does not
  // write back.
  connect(box, &QComboBox::activated, this, [this, box, binding, shown](int row) {
    if (row >= 0 && row < static_cast<int>(shown->size())) binding.set((*shown)[static_cast<std::size_t>(row)].value);
    refresh();
    (void)box;
  });
  refreshers_.push_back([box, binding, shown, entries] {
    const QSignalBlocker blocker(box);
    std::vector<PickerEntry<T>> now = entries();
    // Only titles are compared, as the box displays nothing else; the values are replaced either
    // way. Going from three entries to four makes same false at once and refills the box, while
    // equal titles leave its items alone.
    bool same = now.size() == shown->size();
    for (std::size_t i = 0; same && i < now.size(); ++i) same = now[i].title == (*shown)[i].title;
    *shown = std::move(now);
    if (!same) {
      box->clear();
      for (const auto& entry : *shown) box->addItem(utf8(entry.title));
    }
    const auto selected = pickerSelection(*shown, binding.get());
    // An index of -1 leaves the box blank when no entry matches the stored value.
    box->setCurrentIndex(selected ? static_cast<int>(*selected) : -1);
  });
  return box;
}

// Builds a line edit that writes each edit through its binding as it is typed. textEdited is
// emitted for typing but not for setText(), so a refresh does not write the text back.
QLineEdit* AppProfileForm::textField(Binding<std::string> binding, const char* placeholder, int maxWidth) {
  auto* edit = new QLineEdit(this);
  edit->setPlaceholderText(placeholder);
  edit->setMaximumWidth(maxWidth);
  connect(edit, &QLineEdit::textEdited, this, [this, binding](const QString& typed) {
    binding.set(typed.toStdString());
    refresh();
  });
  // Ends the protection the setText() helper gives to text being typed: after Return the field may
  // still have focus, and with the modified flag cleared the next refresh can show the stored
  // value.
  connect(edit, &QLineEdit::editingFinished, this, [edit] { edit->setModified(false); });
  refreshers_.push_back([edit, binding] { setText(edit, binding.get()); });
  return edit;
}

// Creates the widgets without values; each picker and text field adds its refresher, and the
// refresh() at the end fills them all. model_ is initialised before the body because the bindings
// are made from it.
AppProfileForm::AppProfileForm(SettingsModel& settings, DictationAppProfile profile, QWidget* parent)
    : QWidget(parent), model_(settings, std::move(profile)) {
  using Profile = DictationAppProfile;
  auto* layout = new QVBoxLayout(this);
  const auto section = [this, layout](const char* title) {
    auto* box = new QGroupBox(widgetText(title), this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addWidget(box);
    return form;
  };

  QFormLayout* application = section("Application");
  name_ = textField(model_.name(), "Profile name", 360);
  application->addRow(widgetText("Profile name"), name_);
  enabled_ = new QCheckBox(widgetText("Profile enabled"), this);
  application->addRow(enabled_);
  // The auto& return type makes the accessor yield the field inside the profile; without it the
  // lambda would return a copy and edits could not reach the profile.
  bundle_ = textField(model_.optionalText([](Profile& p) -> auto& { return p.match.bundleIdentifier; }),
                      "com.example.app", 360);
  application->addRow(widgetText("Application class"), bundle_);
  applicationName_ = textField(model_.optionalText([](Profile& p) -> auto& { return p.match.applicationName; }),
                               "Optional visible app name", 360);
  application->addRow(widgetText("Application name fallback"), applicationName_);
  warning_ = new QWidget(this);
  {
    auto* row = new QHBoxLayout(warning_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(warning_);
    auto* label = new QLabel(text(app_profiles::kMatchWarning), warning_);
    label->setWordWrap(true);
    panel_style::warning(label);
    const int size = label->fontMetrics().height();
    icon->setPixmap(QIcon::fromTheme("dialog-warning", style()->standardIcon(QStyle::SP_MessageBoxWarning))
                        .pixmap(size, size));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(label, 1, Qt::AlignVCenter);
  }
  application->addRow(warning_);

  QFormLayout* dictation = section("Dictation overrides");
  engine_ = picker<SpeechToTextConfiguration::Backend>(
      model_.binding([](Profile& p) -> auto& { return p.overrides.backend; }), &AppProfileFormModel::engineEntries);
  dictation->addRow(widgetText("Speech engine"), engine_);
  hyperMode_ = picker<bool>(model_.binding([](Profile& p) -> auto& { return p.overrides.hyperMode; }),
                            &AppProfileFormModel::onOffEntries);
  dictation->addRow(widgetText("Compare engines"), hyperMode_);
  inject_ = picker<SpeechToTextConfiguration::InjectStrategy>(
      model_.binding([](Profile& p) -> auto& { return p.overrides.injectStrategy; }),
      &AppProfileFormModel::injectEntries);
  dictation->addRow(widgetText("Insert text"), inject_);
  language_ = textField(model_.optionalText([](Profile& p) -> auto& { return p.overrides.language; }),
                        "Inherit (for example en-US)", 260);
  dictation->addRow(widgetText("Language"), language_);
  livePartials_ = picker<bool>(model_.binding([](Profile& p) -> auto& { return p.overrides.livePartialTranscription; }),
                               &AppProfileFormModel::onOffEntries);
  dictation->addRow(widgetText("Live partials"), livePartials_);

  QFormLayout* rewrite = section("Rewrite overrides");
  ownVocabulary_ = new QCheckBox(widgetText("Use app-specific vocabulary and formatting"), this);
  rewrite->addRow(ownVocabulary_);
  vocabularyHolder_ = new QWidget(this);
  auto* holder = new QVBoxLayout(vocabularyHolder_);
  holder->setContentsMargins(0, 0, 0, 0);
  rewrite->addRow(vocabularyHolder_);
  rewrite_ = picker<bool>(model_.binding([](Profile& p) -> auto& { return p.overrides.rewriteEnabled; }),
                          &AppProfileFormModel::onOffEntries);
  rewrite->addRow(widgetText("Rewrite"), rewrite_);
  // Presets come from the configuration, so the closure reads them again at each refresh, unlike
  // the engine entries, which take no configuration. It captures the settings model by reference,
  // which therefore has to outlive the form.
  preset_ = picker<std::string>(model_.binding([](Profile& p) -> auto& { return p.overrides.rewritePresetID; }),
                                [&settings] { return AppProfileFormModel::presetEntries(settings.config()); });
  rewrite->addRow(widgetText("Rewrite preset"), preset_);
  rewriteBackend_ = picker<TranscriptProcessingConfiguration::Backend>(
      model_.binding([](Profile& p) -> auto& { return p.overrides.rewriteBackend; }),
      &AppProfileFormModel::rewriteBackendEntries);
  rewrite->addRow(widgetText("Rewrite backend"), rewriteBackend_);
  modelPicker_ = picker<std::string>(model_.binding([](Profile& p) -> auto& { return p.overrides.rewriteModelID; }),
                                      [&settings] { return AppProfileFormModel::modelEntries(settings.config()); });
  rewrite->addRow(widgetText("On-device model"), modelPicker_);
  layout->addStretch(1);

  auto enabledBinding = model_.binding(&Profile::enabled);
  // Unlike activated on the pickers, toggled is also emitted when code changes the box, which is
  // why the refresher below blocks signals.
  connect(enabled_, &QCheckBox::toggled, this, [this, enabledBinding](bool on) {
    enabledBinding.set(on);
    refresh();
  });
  auto vocabularyBinding = model_.ownVocabulary();
  connect(ownVocabulary_, &QCheckBox::toggled, this, [this, vocabularyBinding](bool on) {
    vocabularyBinding.set(on);
    refresh();
  });
  refreshers_.push_back([this, enabledBinding, vocabularyBinding] {
    {
      // Without the blocker, a changed state would emit toggled, write the value back and start
      // another refresh() inside this one.
      const QSignalBlocker blocker(enabled_);
      enabled_->setChecked(enabledBinding.get());
    }
    {
      const QSignalBlocker blocker(ownVocabulary_);
      ownVocabulary_->setChecked(vocabularyBinding.get());
    }
    warning_->setVisible(model_.showsMatchWarning());
    modelPicker_->setEnabled(model_.modelPickerEnabled());
    // The editor exists while the profile has its own vocabulary; a new one starts from
    // the profile's copy when it is shown.
    if (vocabularyBinding.get() && !vocabularyEditor_) {
      vocabularyEditor_ = new TranscriptTransformsEditor(model_.vocabulary(), nullptr, vocabularyHolder_);
      vocabularyHolder_->layout()->addWidget(vocabularyEditor_);
    } else if (!vocabularyBinding.get() && vocabularyEditor_) {
      // The pointer is cleared right away although deletion waits for the event loop: turning the
      // option on again before then finds null and makes a new editor.
      vocabularyEditor_->hide();
      vocabularyEditor_->deleteLater();
      vocabularyEditor_ = nullptr;
    }
    vocabularyHolder_->setVisible(vocabularyEditor_ != nullptr);
  });
  refresh();
}

// Runs the closures in the order of registration. None of them may add to refreshers_, since that
// could invalidate the loop.
void AppProfileForm::refresh() {
  for (const auto& refresher : refreshers_) refresher();
}

// ---- The manager ----

DictationAppProfilesManager::DictationAppProfilesManager(SettingsModel& settings, std::function<void()> onDone,
                                                         const std::string& title, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      model_(settings),
      onDone_(std::move(onDone)),
      sidebarStack_(new QStackedWidget),
      list_(new QListWidget),
      emptyList_(placeholder(QIcon::fromTheme("application-x-executable"), "No app profiles",
                             "Add a profile to override dictation for one application.")),
      detail_(new QStackedWidget),
      noSelection_(placeholder(QIcon::fromTheme("view-sidetree"), "Select a profile",
                               "Choose a profile in the sidebar or add a new one.")),
      formHolder_(nullptr),
      done_(new QPushButton(widgetText("Done"))) {
  setWindowTitle(utf8(title));
  setObjectName("appProfilesManager");
  setMinimumSize(780, 620);
  resize(860, 700);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);

  auto* sidebar = new QWidget;
  sidebar->setMinimumWidth(210);
  sidebar->setMaximumWidth(280);
  auto* sidebarLayout = new QVBoxLayout(sidebar);
  sidebarLayout->setContentsMargins(0, 0, 0, 0);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  sidebarStack_->addWidget(list_);
  sidebarStack_->addWidget(emptyList_);
  sidebarLayout->addWidget(sidebarStack_, 1);
  auto* divider = new QFrame(sidebar);
  divider->setFrameShape(QFrame::HLine);
  sidebarLayout->addWidget(divider);
  auto* bar = new QHBoxLayout();
  add_ = iconButton(QIcon::fromTheme("list-add", style()->standardIcon(QStyle::SP_FileDialogNewFolder)), "Add",
                    "Add profile", sidebar);
  remove_ = iconButton(QIcon::fromTheme("list-remove", style()->standardIcon(QStyle::SP_TrashIcon)), "Remove",
                       "Remove selected profile", sidebar);
  earlier_ = iconButton(QIcon::fromTheme("go-up", style()->standardIcon(QStyle::SP_ArrowUp)), "Earlier",
                        "Move profile earlier", sidebar);
  later_ = iconButton(QIcon::fromTheme("go-down", style()->standardIcon(QStyle::SP_ArrowDown)), "Later",
                      "Move profile later", sidebar);
  bar->addWidget(add_);
  bar->addWidget(remove_);
  bar->addStretch(1);
  bar->addWidget(earlier_);
  bar->addWidget(later_);
  sidebarLayout->addLayout(bar);
  split->addWidget(sidebar);

  // Page 0 is the placeholder and page 1 the scroll area; showSelection() selects page 1 by
  // number, so this order must hold.
  detail_->addWidget(noSelection_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* formPage = new QWidget;
  formHolder_ = new QVBoxLayout(formPage);
  formHolder_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(formPage);
  detail_->addWidget(scroll);
  split->addWidget(detail_);
  split->setStretchFactor(1, 1);
  // The widths add up to the dialog's initial 860, and 240 lies within the sidebar's limits of 210
  // and 280. The stretch factor gives extra width to the detail side.
  split->setSizes({240, 620});
  layout->addWidget(split, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(16, 8, 16, 12);
  auto* caption = new QLabel(text(app_profiles::kSheetCaption), this);
  panel_style::caption(caption);
  panel_style::secondary(caption);
  bottom->addWidget(caption, 0, Qt::AlignVCenter);
  bottom->addStretch(1);
  done_->setDefault(true);
  done_->setAutoDefault(true);
  bottom->addWidget(done_);
  layout->addLayout(bottom);

  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;
    model_.setSelectedID(UUID::parse(list_->item(row)->data(kIDRole).toString().toStdString()));
  });
  // The add and move buttons only call the model: the redraw arrives through the configuration
  // observation or the selection callback.
  connect(add_, &QToolButton::clicked, this, [this] { model_.addProfile(); });
  connect(remove_, &QToolButton::clicked, this, [this] { askRemoval(); });
  connect(earlier_, &QToolButton::clicked, this, [this] { model_.moveSelected(-1); });
  connect(later_, &QToolButton::clicked, this, [this] { model_.moveSelected(1); });
  connect(done_, &QPushButton::clicked, this, [this] {
    // With onDone_ set, closing is left to the callback; the summary row passes none, so there
    // Done accepts the dialog.
    if (onDone_) {
      onDone_();
    } else {
      accept();
    }
  });
  // The model's own observation (made first) fixes the selection before this redraw.
  observation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  // The selection is kept in the model and not in the configuration, so a change of it needs its
  // own path to a redraw.
  model_.onSelectionChanged = [this] { refresh(); };
  refresh();
  keepTitleWhole(*this);
}

void DictationAppProfilesManager::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show event comes from the window system, for example when a minimised window is
  // restored. That is not a new opening, so appear() is skipped and only the redraw below takes
  // place.
  if (!event->spontaneous()) model_.appear();
  refresh();
}

void DictationAppProfilesManager::refresh() {
  refreshList();
  showSelection();
  const bool selected = model_.selectedProfile().has_value();
  remove_->setEnabled(selected);
  earlier_->setEnabled(model_.canMoveSelected(-1));
  later_->setEnabled(model_.canMoveSelected(1));
}

void DictationAppProfilesManager::refreshList() {
  // clear() and setCurrentRow() would otherwise emit currentRowChanged, and the handler could
  // change the model's selection in the middle of the redraw.
  const QSignalBlocker blocker(list_);
  list_->clear();
  int selectedRow = -1;
  const auto& profiles = model_.profiles();
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const DictationAppProfile& profile = profiles[i];
    auto* item = new QListWidgetItem(list_);
    item->setData(kIDRole, utf8(profile.id.uuidString()));
    auto* row = new QWidget;
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(6, 3, 6, 3);
    lines->setSpacing(1);
    auto* first = new QHBoxLayout();
    // A profile's name and match are the user's words and other programs' names: shown
    // as written, never read as markup.
    auto* name = new QLabel(utf8(profile.name), row);
    name->setTextFormat(Qt::PlainText);
    first->addWidget(name);
    if (!profile.enabled) {
      auto* disabled = new QLabel(text(app_profiles::kDisabled), row);
      panel_style::caption(disabled);
      panel_style::secondary(disabled);
      first->addWidget(disabled);
    }
    first->addStretch(1);
    lines->addLayout(first);
    auto* second = new QLabel(row);
    second->setTextFormat(Qt::PlainText);
    panel_style::caption(second);
    panel_style::secondary(second);
    // Cut to 220 pixels so a long match line does not widen the row; the tooltip is made from the
    // whole line. The style is applied first, so the text is measured in the font it is drawn
    // with.
    second->setText(second->fontMetrics().elidedText(utf8(appProfileMatchLine(profile)), Qt::ElideRight, 220));
    second->setToolTip(panel_style::plainLineToolTip(appProfileMatchLine(profile)));
    lines->addWidget(second);
    // A list does not size a row from its item widget, so the height has to be passed on.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
    // The check on selectedRow keeps the first match should an id occur twice. With three profiles
    // and the second selected, selectedRow becomes 1; with no match it stays -1 and no row is
    // current.
    if (model_.selectedID() && profile.id == *model_.selectedID() && selectedRow < 0) {
      selectedRow = static_cast<int>(i);
    }
  }
  list_->setCurrentRow(selectedRow);
  sidebarStack_->setCurrentWidget(profiles.empty() ? emptyList_ : static_cast<QWidget*>(list_));
}

// Matches the detail side to the model: the placeholder without a selection, otherwise a form for
// the selected id, reused when it already belongs to it.
void DictationAppProfilesManager::showSelection() {
  const auto selected = model_.selectedProfile();
  if (!selected) {
    if (form_) {
      form_->hide();
      form_->deleteLater();
      form_ = nullptr;
    }
    detail_->setCurrentWidget(noSelection_);
    return;
  }
  // A form belongs to one profile id: another selection builds a fresh one.
  if (form_ && form_->profileID() != selected->id) {
    form_->hide();
    form_->deleteLater();
    form_ = nullptr;
  }
  if (!form_) {
    form_ = new AppProfileForm(settings_, *selected);
    formHolder_->addWidget(form_);
  } else {
    // Keeping the form matters while typing: an edit changes the configuration and can lead back
    // here, and a new form would lose the focus and the cursor position.
    form_->refresh();
  }
  detail_->setCurrentIndex(1);
}

// Asks before removing the selected profile. The request goes to the model first because the
// dialog's title is then taken from it.
void DictationAppProfilesManager::askRemoval() {
  model_.requestRemoval();
  removal_ = new QMessageBox(this);
  removal_->setIcon(QMessageBox::Warning);
  removal_->setWindowTitle(utf8(model_.removalTitle()));
  removal_->setText(utf8(model_.removalTitle()));
  removal_->setInformativeText(text(app_profiles::kRemovalMessage));
  QPushButton* confirm = removal_->addButton(widgetText("Remove profile"), QMessageBox::DestructiveRole);
  removal_->addButton(widgetText("Cancel"), QMessageBox::RejectRole);
  showTextsPlain(*removal_);
  keepTitleWhole(*removal_);
  // The dialog deletes itself when closed, so removal_ must be nulled in the finished handler.
  removal_->setAttribute(Qt::WA_DeleteOnClose);
  connect(removal_, &QMessageBox::finished, this, [this, confirm] {
    // Any way of closing clears the pending removal; only "Remove profile" removes.
    if (removal_ && removal_->clickedButton() == confirm) {
      model_.confirmRemoval();
    } else {
      model_.cancelRemoval();
    }
    removal_ = nullptr;
    refresh();
  });
  removal_->open();
}

// ---- The pane's row ----

DictationAppProfilesEditor::DictationAppProfilesEditor(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), summary_(new QLabel(this)), open_(new QPushButton(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  panel_style::secondary(summary_);
  row->addWidget(summary_, 0, Qt::AlignVCenter);
  row->addWidget(open_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  connect(open_, &QPushButton::clicked, this, [this] {
    // A second click while the manager is open does nothing, as manager_ is cleared only by
    // finished.
    if (manager_) return;
    manager_ = new DictationAppProfilesManager(settings_, nullptr, std::string(app_profiles::kTitle), window());
    manager_->setAttribute(Qt::WA_DeleteOnClose);
    manager_->setWindowModality(Qt::WindowModal);
    connect(manager_, &QDialog::finished, this, [this] { manager_ = nullptr; });
    manager_->open();
  });
  observation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  refresh();
}

// Both the summary and the button title depend on the profiles, so they are updated together from
// the current configuration.
void DictationAppProfilesEditor::refresh() {
  const auto& profiles = settings_.config().speechToText.appProfiles;
  summary_->setText(utf8(appProfilesSummary(profiles)));
  open_->setText(widgetText(std::string(appProfilesButtonTitle(profiles))));
}

}  // namespace kestrova::app
