#pragma once
// A settings model whose funnel does what the settings window controller's does with a
// coordinator: the mutation on a copy of the stored configuration, validated, stored and
// synced back before the edit returns. For tests that link the kit's settings area.
#include "kit/config/configuration.h"
#include "kit/settings/settings_model.h"

namespace kestrova::testing {

struct FunnelledSettings {
  Configuration stored = Configuration::default_();
  SettingsModel model{stored};
  int edits = 0;

  FunnelledSettings() {
    model.onUpdate = [this](const SettingsModel::Mutation& mutation) {
      ++edits;
      Configuration copy = stored;
      mutation(copy);
      stored = copy.validated();
      model.setConfig(stored);
    };
  }
  // A change made elsewhere (not through the funnel), validated and synced.
  void outside(const SettingsModel::Mutation& mutation) {
    mutation(stored);
    stored = stored.validated();
    model.setConfig(stored);
  }
};

}  // namespace kestrova::testing
