#include "app/model_manager/model_manager_controller.h"

#include "kit/support/log.h"

namespace kestrova::app {

ModelManagerController::ModelManagerController(Dependencies dependencies)
    : deps_(std::move(dependencies)), model_(std::make_shared<ModelManagerModel>()) {
  model_->onRefresh = deps_.refresh;
  model_->onReveal = deps_.revealModelsDirectory;
}

void ModelManagerController::appear() { refresh(); }

void ModelManagerController::refresh() {
  if (deps_.refresh) deps_.refresh();
}

void ModelManagerController::control(const std::string& action, const std::map<std::string, std::string>& parameters) {
  (void)parameters;
  if (action == "open" || action == "refresh") {
    refresh();
    return;
  }
  // Stub (model manager logic): "category" and "use" come with the model manager.
  Log::app().notice("drive: unknown action {}", action);
}

}  // namespace kestrova::app
