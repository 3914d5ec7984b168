#pragma once
// The model manager as the settings window drives it: the model its panes observe and
// the controller behind the toolbar buttons and the automation actions.
//
// Stub (model manager logic): the least the settings window needs; the inventory
// service, the shared download telemetry and the full controller replace it.
//
// Main thread only; the callbacks hold their targets weakly.
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kestrova::app {

class ModelManagerModel {
 public:
  // Called by the settings toolbar's "Refresh" and "Reveal in file manager"; each may
  // be unset.
  std::function<void()> onRefresh;
  std::function<void()> onReveal;
};

class ModelManagerController {
 public:
  struct Dependencies {
    // Refreshes the model inventory and the selection for the current configuration.
    std::function<void()> refresh;
    // Creates the models folder when missing and shows it in the file manager.
    std::function<void()> revealModelsDirectory;
  };

  explicit ModelManagerController(Dependencies dependencies);

  ModelManagerModel& model() { return *model_; }
  // Starts a refresh; the settings window calls it when its model panes appear.
  void appear();
  void refresh();
  // An automation action: "open" and "refresh" refresh; anything else is logged.
  void control(const std::string& action, const std::map<std::string, std::string>& parameters);

 private:
  Dependencies deps_;
  std::shared_ptr<ModelManagerModel> model_;
};

}  // namespace kestrova::app
