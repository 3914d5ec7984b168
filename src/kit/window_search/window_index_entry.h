#pragma once
// Everything window search has learned about one window. A plain value, copied into the
// index and into search hits; any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/window_search/analysis_provenance.h"
#include "kit/window_search/stage_metrics.h"
#include "kit/window_search/tab_info.h"
#include "kit/window_search/window_embeddings.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

struct WindowIndexEntry {
  WindowInfo ref;
  std::string ocrText;  // empty when nothing was recognized
  std::optional<std::string> description;
  WindowEmbeddings embeddings;
  std::chrono::system_clock::time_point lastSeen;
  std::int64_t contentHash = 0;  // WindowIndex::contentHash when the entry was made
  std::vector<TabInfo> tabs;     // in tab order
  std::optional<StageMetrics> metrics;
  std::optional<AnalysisProvenance> provenance;

  std::uint32_t id() const { return ref.windowID; }

  bool operator==(const WindowIndexEntry&) const = default;
};

// {"ref", "ocrText", "description"?, "embeddings", "lastSeen", "contentHash", "tabs",
//  "metrics"?, "provenance"?}. "lastSeen" is seconds since 2001-01-01T00:00:00Z. Missing
// "embeddings" reads as no views and missing "tabs" as none; every key without a
// fallback is required, and a missing one or a value of the wrong type throws
// JSONDecodingError.
void to_json(nlohmann::json& j, const WindowIndexEntry& value);
void from_json(const nlohmann::json& j, WindowIndexEntry& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::WindowIndexEntry> {
  std::size_t operator()(const kestrova::WindowIndexEntry& entry) const noexcept;
};
