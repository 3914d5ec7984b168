/*
 * Lays out two panes and redraws them from published state. The Models pane changes its structure
 * with that state: a cache row comes and goes, and the role sections are replaced when their list
 * changes. The Agent pane has a fixed set of widgets, whose values follow the configuration. Both
 * constructors build the layout first, then subscribe, and end with a first refresh(), which
 * relies on the widgets being in place.
 */
#include "app/settings/model_panes.h"
#include "app/settings/pane_building.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QMessageBox>  // modality_section.h reads its confirmation through a QPointer

#include "app/model_manager/modality_section.h"
#include "app/model_manager/model_manager_model.h"
#include "app/panels/panel_style.h"
#include "app/settings/settings_controls.h"
#include "app/settings/system_prompt_editor.h"
#include "app/support/widget_text.h"
#include "kit/inference/agent_planner_prompt.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// A value computed elsewhere, shown as it is.
QLabel* plainValue() {
  // Plain text keeps characters such as < from being read as markup. The label has no parent yet;
  // the form row it is added to gives it one.
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

ModelsSettingsView::ModelsSettingsView(SettingsModel& /*settings*/, ModelManagerModel& models, QWidget* parent)
    : QWidget(parent),
      models_(models),
      activeModels_(plainValue()),
      reveal_(new QPushButton(widgetText("Reveal models folder in file manager\u2026"))) {
  auto* layout = paneLayout(this);
  QFormLayout* storage = groupedSection(layout, "Storage");
  // The form was built on its group box, so its parent widget is that box. refresh() needs it
  // twice: to reach the form again and to find where the sections start.
  storage_ = storage->parentWidget();
  storage->addRow(widgetText(text("Active models")), activeModels_);
  storage->addRow(reveal_);
  layout->addStretch(1);
  connect(reveal_, &QPushButton::clicked, this, [this] {
    // The callback is looked up at the click, so it may be set after the pane is built; without
    // one the button does nothing.
    if (models_.onReveal) models_.onReveal();
  });
  observation_ = models_.observe(ModelManagerProperty::viewState, [this] { refresh(); });
  refresh();
}

void ModelsSettingsView::refresh() {
  const auto& state = models_.viewState();
  activeModels_->setText(QString::fromStdString(state.summaryLine));
  auto* storage = static_cast<QFormLayout*>(storage_->layout());
  const std::string cache = state.cacheLine();
  if (cache.empty() && onDisk_) {
    // removeRow deletes the row's label and its field, so the pointer must be cleared at once. A
    // later cache line then creates a new label.
    storage->removeRow(onDisk_);
    onDisk_ = nullptr;
  } else if (!cache.empty()) {
    if (!onDisk_) {
      onDisk_ = plainValue();
      // Row 1 lies between the active models in row 0 and the reveal button, which moves down.
      storage->insertRow(1, text("On disk"), onDisk_);
    }
    onDisk_->setText(QString::fromStdString(cache));
  }

  // The sections are identified by their role: they are rebuilt only when the published
  // roles or their titles change.
  bool same = sections_.size() == state.sections.size();
  // The size check comes first and same ends the loop early, so neither list is indexed past its
  // end. Order counts: two roles that swap places are a change.
  for (std::size_t i = 0; same && i < sections_.size(); ++i) {
    same = sections_[i]->modality() == state.sections[i].modality &&
           sections_[i]->header() == text(state.sections[i].title);
  }
  if (same) return;
  // Deleting a section also takes it out of the pane's layout, so the insert position below is
  // worked out after this loop.
  for (ModalitySection* section : sections_) delete section;
  sections_.clear();
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // The storage box is item 0, so three sections go in at 1, 2 and 3 and the stretch stays last,
  // at 4.
  int at = layout->indexOf(storage_) + 1;
  for (const ModelManagerSection& entry : state.sections) {
    auto* section = new ModalitySection(models_, entry.modality, text(entry.title), this);
    layout->insertWidget(at++, section);
    sections_.push_back(section);
  }
}

// The widgets are created without a parent; adding them to the pane's layout or to a form gives
// them one.
AgentSettingsView::AgentSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent)
    : QWidget(parent),
      enabled_(settings.bind([](Configuration& c) -> bool& { return c.agent.enabled; })),
      groundedBinding_(settings.bind([](Configuration& c) -> bool& { return c.agent.vlmPlanner.grounded; })),
      enable_(new QCheckBox(widgetText("Enable agent"))),
      planner_(new ModalitySection(models, ModelModality::planner, text("Planner backend & model"))),
      grounded_(new QCheckBox(widgetText("Use grounded targeting"))),
      grounding_(new ModalitySection(models, ModelModality::grounding, text("Grounding model"))),
      prompt_(new SystemPromptEditor(
          "Planner system prompt",
          settings.bind([](Configuration& c) -> std::string& { return c.agent.vlmPlanner.systemPrompt; }),
          AgentPlannerPrompt::system(),
          "Sent to the planner VLM with each screenshot \u2014 it must constrain the model to emit the single next "
          "action as strict computer-use JSON (the decoder expects that schema). Edit with care. Leave empty to "
          "reset to the default.")) {
  auto* layout = paneLayout(this);
  QFormLayout* agent = groupedSection(layout, "Computer-use agent (experimental)");
  agent->addRow(enable_);
  addFooter(agent,
            "The agent ships inert (dry-run, deny-by-default). Actions are gated by the safety policy and can never "
            "bypass destructive-action confirmation.");
  layout->addWidget(planner_);
  QFormLayout* grounding = groupedSection(layout, "Target grounding");
  grounding->addRow(grounded_);
  addFooter(grounding,
            "Grounded targeting can use the planner model's coarse-to-fine zoom path or the bundled "
            "LocateAnything GGUF localizer when its model file is downloaded.");
  layout->addWidget(grounding_);
  groupedSection(layout, "Planner prompt")->addRow(prompt_);
  QFormLayout* permissions = groupedSection(layout, "Permissions");
  // Each permission row observes the grants itself, so this pane's refresh() leaves them out.
  permissions_[0] = new PermissionRow("Accessibility", Permission::accessibility, settings);
  permissions_[1] = new PermissionRow("Screen capture", Permission::screenRecording, settings);
  permissions->addRow(permissions_[0]);
  permissions->addRow(permissions_[1]);
  layout->addStretch(1);

  // refresh() sets the box with its signals blocked, so the redraw does not enter this handler a
  // second time.
  connect(enable_, &QCheckBox::toggled, this, [this](bool on) {
    enabled_.set(on);
    refresh();
  });
  // The toggle shows what the configuration holds after the edit, so a grounding the
  // validation refuses reads off again at once.
  connect(grounded_, &QCheckBox::toggled, this, [this](bool on) {
    groundedBinding_.set(on);
    refresh();
  });
  observation_ = settings.observe(SettingsProperty::config, [this] { refresh(); });
  refresh();
}

// Also runs on configuration changes made outside this pane. The grounded flag is read once, after
// any write, so the box and the enabled state of the grounding section agree even when an edit was
// refused.
void AgentSettingsView::refresh() {
  setCheckedQuietly(enable_, enabled_.get());
  const bool grounded = groundedBinding_.get();
  setCheckedQuietly(grounded_, grounded);
  grounding_->setEnabled(grounded);
  prompt_->refresh();
}

}  // namespace kestrova::app
