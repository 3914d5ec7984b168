/*
 * Lays out the window-search settings and keeps the controls in step with the configuration. The
 * switches and menus connected here write one field each and call refresh(), which reads the
 * stored values back; two observations call the same refresh() when the configuration or the taken
 * hotkeys change. Two threshold fields exist only while the auto-pick policy is whenConfident:
 * showThresholds() creates and removes them, and confidence_ and margin_ are both null the rest of
 * the time.
 */
#include "app/settings/vision_settings_view.h"
#include "app/settings/pane_building.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QMessageBox>  // modality_section.h reads its confirmation through a QPointer

#include "app/model_manager/catalog_model_picker.h"
#include "app/model_manager/modality_section.h"
#include "app/settings/denylist_editor.h"
#include "app/settings/settings_controls.h"
#include "app/settings/system_prompt_editor.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using panel_style::text;
using WS = WindowSearchConfiguration;

constexpr const char* kScanningFooter =
    "EVERY window is always indexed by app + title (so minimized/background windows are findable by name). "
    "\u201cCapture scope\u201d controls which windows are screenshotted for OCR/description: \u201cVisible only\u201d "
    "is fastest; \u201cAll windows\u201d also grabs windows on other workspaces (best-effort). Truly minimized windows "
    "have no pixels to capture, so they stay title-only until reopened.";
constexpr const char* kResultsFooter =
    "\u201cJust raise the best match\u201d acts immediately. Otherwise the results panel lets you pick (with "
    "previews). \u201cAuto-pick a confident, clear winner\u201d skips the panel only when the top match is at least "
    "the minimum confidence AND leads the runner-up by the minimum score gap \u2014 otherwise it still asks.";
constexpr const char* kHotkeysFooter =
    "Leave all modifiers off to disable a hotkey. Voice search auto-stops on silence (configurable under Dictation).";
constexpr const char* kTabsFooter =
    "Reads tab titles via Accessibility so a search can find a window by a background tab \u2014 and a hit selects "
    "that tab. Background-tab contents can\u2019t be captured (only the visible tab is on screen), so this matches "
    "tab titles, not their pixels. Off by default.";
constexpr const char* kPrivacyFooter =
    "Windows of these apps are never screenshotted, OCR'd, or indexed \u2014 for password managers, banking, and "
    "anything that shows secrets. Starts with a sensible default set; add or remove any app.";
constexpr const char* kModelCaption =
    "The on-device (MLX) vision model used when the on-device backend is selected. Pick a curated model or enter any "
    "Hugging Face repo id. MLX is not available on Linux: the choice is kept for other systems.";
constexpr const char* kPromptCaption =
    "Sent to the vision model with each captured window \u2014 steer WHAT it describes so a window is findable by "
    "your query. Used only when a VLM describe backend is selected (OCR-only ignores it). Leave empty to reset to "
    "the default.";

// A hotkey's row: its whole chord above the menus of its modifiers.
QWidget* hotkeyRow(QLabel* chord, ModifierEditor* editor) {
  auto* row = new QWidget;
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  chord->setTextFormat(Qt::PlainText);
  panel_style::semibold(chord);
  // Adding the widgets to the layout makes them children of the row, and the form that takes the
  // row becomes responsible for all three.
  layout->addWidget(chord);
  layout->addWidget(editor);
  return row;
}

// A pop-up over every case of an enumeration, titled by the case's display name.
template <class Enum>
QComboBox* picker(const std::vector<Enum>& cases) {
  auto* box = new QComboBox;
  // The items carry no data, so an item's position in `cases` is the only link back to its value.
  // The handlers that read the choice must index the same list.
  for (const Enum value : cases) box->addItem(text(displayName(value)));
  return box;
}

}  // namespace

// Most controls start without a parent and get one when a layout takes them. The order of the body
// matters: the rows are placed first, then the handlers and observations are connected, and
// refresh() comes last because it needs the controls, results_ and onDeviceModel_ to exist.
VisionSettingsView::VisionSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      enabled_(new QCheckBox(widgetText("Enable window search / describe"))),
      captureOnSearch_(new QCheckBox(widgetText("Re-scan on each search (live results)"))),
      captureScope_(picker(allCaptureScopes())),
      observability_(picker(allObservabilityTiers())),
      pickerLimit_(new NumericSettingField<std::int64_t>(
          "Results to show", settings.bind([](Configuration& c) -> std::int64_t& { return c.windowSearch.pickerLimit; }),
          std::nullopt)),
      autoPick_(picker(allAutoPickPolicies())),
      textHotkey_(new ModifierEditor([&settings](Modifier kind) {
        // The selector names the hotkey being edited and is the only difference from the voice
        // editor. The settings model is captured by reference, so it must outlive this pane.
        return settings.hotkeyModifierSide([](Configuration& c) -> HotKey& { return c.windowSearch.textSearchHotkey; },
                                           kind);
      })),
      voiceHotkey_(new ModifierEditor([&settings](Modifier kind) {
        return settings.hotkeyModifierSide(
            [](Configuration& c) -> HotKey& { return c.windowSearch.voiceSearchHotkey; }, kind);
      })),
      textChord_(new QLabel),
      voiceChord_(new QLabel),
      clashNote_(plainCaption()),
      indexTabs_(new QCheckBox(widgetText("Index app tabs (Accessibility)"))),
      denylist_(new DenylistEditor(settings)),
      backend_(new ModalitySection(models, ModelModality::vision, text("Backend & model"))),
      model_(new CatalogModelPicker(
          text("Model"),
          {[&settings] { return settings.config().windowSearch.vlmModel; },
           [&settings](const std::string& repoID) {
             // The edit holds its own copy of the id and does not depend on how long the picker's
             // string lives.
             settings.update([repoID](Configuration& c) { c.windowSearch.vlmModel = repoID; });
           }},
          ModelModality::vision, text(kModelCaption))),
      prompt_(new SystemPromptEditor(
          "VLM system prompt",
          settings.bind([](Configuration& c) -> std::string& { return c.windowSearch.describeSystemPrompt; }),
          WS::defaultDescribePrompt(), kPromptCaption)) {
  QVBoxLayout* layout = paneLayout(this);
  groupedSection(layout, "Window vision")->addRow(enabled_);

  QFormLayout* scanning = groupedSection(layout, "Scanning");
  scanning->addRow(captureOnSearch_);
  scanning->addRow(widgetText(text("Capture scope")), captureScope_);
  addFooter(scanning, kScanningFooter);

  // Kept as a member because showThresholds() later inserts rows into this form and takes them out
  // again.
  results_ = groupedSection(layout, "Results");
  results_->addRow(widgetText(text("When you search")), observability_);
  results_->addRow(widgetText(text("Results to show")), pickerLimit_);
  results_->addRow(widgetText(text("Skip the picker")), autoPick_);
  addFooter(results_, kResultsFooter);

  QFormLayout* hotkeys = groupedSection(layout, "Hotkeys");
  hotkeys->addRow(widgetText(text("Search by text")), hotkeyRow(textChord_, textHotkey_));
  hotkeys->addRow(widgetText(text("Search by voice")), hotkeyRow(voiceChord_, voiceHotkey_));
  panel_style::warning(clashNote_);
  hotkeys->addRow(clashNote_);
  addFooter(hotkeys, kHotkeysFooter);

  QFormLayout* tabs = groupedSection(layout, "");
  tabs->addRow(indexTabs_);
  addFooter(tabs, kTabsFooter);

  QFormLayout* privacy = groupedSection(layout, "Privacy \u2014 never capture these apps");
  privacy->addRow(denylist_);
  addFooter(privacy, kPrivacyFooter);

  layout->addWidget(backend_);
  QFormLayout* onDeviceModel = groupedSection(layout, "On-device model");
  onDeviceModel->addRow(model_);
  // This is the widget the form lays out, so hiding it in refresh() hides the rows inside it too.
  onDeviceModel_ = onDeviceModel->parentWidget();
  groupedSection(layout, "Describe prompt")->addRow(prompt_);

  QFormLayout* permissions = groupedSection(layout, "Permissions");
  permissions_[0] = new PermissionRow("Screen capture", Permission::screenRecording, settings);
  permissions_[1] = new PermissionRow("Accessibility", Permission::accessibility, settings);
  permissions_[2] = new PermissionRow("Microphone (voice search)", Permission::microphone, settings);
  for (PermissionRow* row : permissions_) permissions->addRow(row);
  // The stretch comes last and takes the spare height, which keeps the sections together at the
  // top.
  layout->addStretch(1);

  // Each control writes one field and then shows what the configuration holds.
  const auto toggle = [this, &settings](QCheckBox* box, bool WS::*field) {
    // The pointer to member picks the field, so one lambda serves all three switches. The binding
    // is a local and is captured by value, since the handler runs long after this call has
    // returned.
    Binding<bool> binding = settings.bind([field](Configuration& c) -> bool& { return c.windowSearch.*field; });
    connect(box, &QCheckBox::toggled, this, [this, binding](bool on) {
      binding.set(on);
      refresh();
    });
  };
  toggle(enabled_, &WS::enabled);
  toggle(captureOnSearch_, &WS::captureOnSearch);
  toggle(indexTabs_, &WS::indexTabs);
  const auto choose = [this, &settings](QComboBox* box, const auto& cases, auto WS::*field) {
    // The handler keeps a reference to `cases`, so the list passed in must live as long as the
    // pane.
    connect(box, &QComboBox::currentIndexChanged, this, [this, &settings, &cases, field](int index) {
      // An index of -1, meaning no selection, writes nothing; the refresh() below still brings
      // back the stored choice.
      if (index >= 0 && static_cast<std::size_t>(index) < cases.size()) {
        const auto value = cases[static_cast<std::size_t>(index)];
        settings.update([field, value](Configuration& c) { c.windowSearch.*field = value; });
      }
      refresh();
    });
  };
  choose(captureScope_, allCaptureScopes(), &WS::captureScope);
  choose(observability_, allObservabilityTiers(), &WS::observability);
  choose(autoPick_, allAutoPickPolicies(), &WS::autoPick);

  // The taken hotkeys are observed separately because the clash note depends on them as well as on
  // the configuration.
  observation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  clashObservation_ = settings_.observe(SettingsProperty::takenHotkeys, [this] { refresh(); });
  refresh();
}

// Children still emit while they are torn down (a focused field ends its editing); by
// then this pane's members are gone, so nothing of theirs may reach it.
VisionSettingsView::~VisionSettingsView() {
  // This has to happen in the destructor body, while the pane is still whole: QWidget's destructor
  // deletes the children after the members are gone. The null signal and slot match every
  // connection from a child to this pane; connections between children stay.
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

void VisionSettingsView::showThresholds(bool shown) {
  // Both fields exist or neither does, so confidence_ alone tells the state. Returning when
  // nothing changes also keeps refresh() from replacing a field the user is typing in.
  if (shown == (confidence_ != nullptr)) return;
  if (shown) {
    confidence_ = new NumericSettingField<std::int64_t>(
        "Minimum confidence",
        settings_.bind([](Configuration& c) -> std::int64_t& { return c.windowSearch.autoPickConfidence; }),
        std::string("%"));
    margin_ = new NumericSettingField<double>(
        "Minimum lead over #2",
        settings_.bind([](Configuration& c) -> double& { return c.windowSearch.autoPickMargin; }), std::nullopt,
        FractionDigits{2, 2});
    int row = 0;
    // The row is looked up, not assumed. With autoPick_ in row 2, the new fields go to rows 3 and
    // 4 and the footer moves below them.
    results_->getWidgetPosition(autoPick_, &row, nullptr);
    results_->insertRow(row + 1, text("Minimum confidence"), confidence_);
    results_->insertRow(row + 2, text("Minimum lead over #2"), margin_);
    return;
  }
  // The rows leave the form before they go: a field that loses the focus while hidden
  // still commits its text, and the redraw that follows must find the rows gone.
  QWidget* const fields[] = {confidence_, margin_};
  // Cleared before any widget is hidden: a refresh() set off by a late commit then finds null, so
  // it neither touches the old fields nor starts a second removal. The local array still holds the
  // pointers.
  confidence_ = nullptr;
  margin_ = nullptr;
  for (QWidget* field : fields) {
    // takeRow() only detaches the row, whereas removeRow() would delete its widgets at once,
    // possibly while one of them is still emitting. It also returns the label that insertRow()
    // made from the title, to which no member points.
    const QFormLayout::TakeRowResult taken = results_->takeRow(field);
    for (QLayoutItem* item : {taken.labelItem, taken.fieldItem}) {
      if (!item) continue;
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
      }
      // The taken items belong to the caller. Deleting an item leaves its widget alone, which
      // deleteLater() removes afterwards.
      delete item;
    }
  }
}

// Runs after each write as well as on outside changes, so a control shows the stored value even
// where that differs from the one just chosen. Switches and menus are set through the quiet
// helpers because a signal from here would make their handlers write and call refresh() again.
void VisionSettingsView::refresh() {
  const WS& config = settings_.config().windowSearch;
  setCheckedQuietly(enabled_, config.enabled);
  setCheckedQuietly(captureOnSearch_, config.captureOnSearch);
  selectQuietly(captureScope_, allCaptureScopes(), config.captureScope);
  selectQuietly(observability_, allObservabilityTiers(), config.observability);
  pickerLimit_->refresh();
  selectQuietly(autoPick_, allAutoPickPolicies(), config.autoPick);
  // Comes before the null check because it decides whether the two fields exist; fields it has
  // just created are refreshed right after.
  showThresholds(config.autoPick == WS::AutoPickPolicy::whenConfident);
  if (confidence_) {
    confidence_->refresh();
    margin_->refresh();
  }
  textHotkey_->refresh();
  voiceHotkey_->refresh();
  textChord_->setText(text(searchHotkeyText(config.textSearchHotkey)));
  voiceChord_->setText(text(searchHotkeyText(config.voiceSearchHotkey)));
  const std::string clashes = searchHotkeyClashNote(config, settings_.takenHotkeys());
  clashNote_->setText(text(clashes));
  // Without a clash the label is hidden, not just blank, so it leaves no empty line in the form.
  clashNote_->setHidden(clashes.empty());
  setCheckedQuietly(indexTabs_, config.indexTabs);
  // An MLX model that does not run here is worth showing only to the one who chose it.
  onDeviceModel_->setHidden(config.describeBackend != WS::DescribeBackend::onDeviceVLM);
  // Refreshed even while its section is hidden, so the picker is up to date when the section
  // appears.
  model_->refresh();
  prompt_->refresh();
}

}  // namespace kestrova::app
