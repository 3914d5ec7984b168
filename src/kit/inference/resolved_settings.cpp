/*
 * Copies the defaults, then applies the overrides one after another, touching only the fields that
 * are present.
 */
#include "kit/inference/resolved_settings.h"

namespace kestrova {

ResolvedSettings resolve(const std::vector<SettingsOverride>& overrides, const ResolvedSettings& modelDefaults) {
  ResolvedSettings settings = modelDefaults;
  for (const SettingsOverride& o : overrides) {
    if (o.systemPrompt) settings.systemPrompt = *o.systemPrompt;
    if (o.maxTokens) settings.maxTokens = *o.maxTokens;
    if (o.reasoningEffort) settings.reasoningEffort = *o.reasoningEffort;
    if (o.maxImages) settings.maxImages = *o.maxImages;
    if (o.coordinateSpace) settings.coordinateSpace = *o.coordinateSpace;
    // An override cannot grant what the current set lacks. Absent leaves the set alone, while a
    // present empty set removes every capability.
    if (o.allowedCapabilities) settings.capabilities = settings.capabilities.intersection(*o.allowedCapabilities);
    if (o.customAdapterID) settings.customAdapterID = *o.customAdapterID;
  }
  return settings;
}

}  // namespace kestrova
