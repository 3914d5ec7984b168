#pragma once
// Small windows and index entries for the window-search tests.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/window_search/window_index.h"
#include "kit/window_search/window_index_entry.h"

namespace kestrova::fixtures {

// A fixed instant; tests move from it in whole seconds.
inline std::chrono::system_clock::time_point someNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
}

inline WindowInfo window(std::uint32_t id, std::string appName = "Editor",
                         std::optional<std::string> title = std::nullopt) {
  WindowInfo w;
  w.windowID = id;
  w.pid = 100;
  w.appName = std::move(appName);
  w.title = std::move(title);
  w.frame = Rect(10, 20, 300, 200);
  w.isOnScreen = true;
  return w;
}

// An entry whose stored hash matches its window.
inline WindowIndexEntry entry(WindowInfo ref, std::string ocrText = "",
                              std::optional<std::string> description = std::nullopt,
                              std::vector<TabInfo> tabs = {}) {
  WindowIndexEntry e;
  e.ref = std::move(ref);
  e.ocrText = std::move(ocrText);
  e.description = std::move(description);
  e.tabs = std::move(tabs);
  e.lastSeen = someNow();
  e.contentHash = WindowIndex::contentHash(e.ref, e.ocrText, e.description, e.tabs);
  return e;
}

}  // namespace kestrova::fixtures
