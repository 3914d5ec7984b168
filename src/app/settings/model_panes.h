#pragma once
// The settings panes around the models: Models (the storage of the local models folder
// and one section per model role the model manager publishes) and Agent (the agent's
// switch, its planner and grounding models, the planner prompt and its permissions).
// Each draws from the settings model and the model manager model it observes and writes
// only through the settings model's bindings and the model manager's callbacks.
//
// Main thread only. The pane owns its observations; both models outlive it.
#include <QWidget>

#include <string>
#include <vector>

#include "kit/settings/settings_model.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace kestrova::app {

class ModalitySection;
class ModelManagerModel;
class PermissionRow;
class SystemPromptEditor;

class ModelsSettingsView final : public QWidget {
 public:
  ModelsSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent = nullptr);
  void refresh();

  QLabel* activeModels() const { return activeModels_; }
  // Present only while the cache line is not empty.
  QLabel* onDisk() const { return onDisk_; }
  QPushButton* reveal() const { return reveal_; }
  // In the published order.
  const std::vector<ModalitySection*>& sections() const { return sections_; }

 private:
  ModelManagerModel& models_;
  QWidget* storage_;
  QLabel* activeModels_;
  QLabel* onDisk_ = nullptr;
  QPushButton* reveal_;
  std::vector<ModalitySection*> sections_;
  std::shared_ptr<void> observation_;
};

class AgentSettingsView final : public QWidget {
 public:
  AgentSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent = nullptr);
  void refresh();

  QCheckBox* enableAgent() const { return enable_; }
  ModalitySection* plannerSection() const { return planner_; }
  QCheckBox* grounded() const { return grounded_; }
  ModalitySection* groundingSection() const { return grounding_; }
  SystemPromptEditor* promptEditor() const { return prompt_; }
  // Accessibility, then Screen Recording.
  PermissionRow* permission(std::size_t index) const { return permissions_[index]; }

 private:
  Binding<bool> enabled_, groundedBinding_;
  QCheckBox* enable_;
  ModalitySection* planner_;
  QCheckBox* grounded_;
  ModalitySection* grounding_;
  SystemPromptEditor* prompt_;
  PermissionRow* permissions_[2]{};
  SettingsModel::Observation observation_;
};

}  // namespace kestrova::app
