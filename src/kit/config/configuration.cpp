#include "kit/config/configuration.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "kit/support/json_fields.h"

namespace kestrova {

namespace {

using nlohmann::json;

double clampedDimension(double side) {
  if (std::isnan(side)) return Configuration::minimumAllowedWindowDimension;
  return std::clamp(side, Configuration::minimumAllowedWindowDimension, Configuration::maximumAllowedWindowDimension);
}

Size decodeSize(const json& j) {
  if (!j.is_array() || j.size() != 2) throw JSONDecodingError("A size must be a list of two numbers.");
  const auto width = jsonNumber(j[0]);
  const auto height = jsonNumber(j[1]);
  if (!width || !height) throw JSONDecodingError("A size must be a list of two numbers.");
  return Size{*width, *height};
}

bool sameStringSet(const json& a, const json& b) {
  std::set<std::string> left, right;
  for (const auto& e : a) {
    if (!e.is_string()) return false;
    left.insert(e.get<std::string>());
  }
  for (const auto& e : b) {
    if (!e.is_string()) return false;
    right.insert(e.get<std::string>());
  }
  return left == right;
}

bool sameModifiers(const json& a, const json& b) {
  try {
    return Modifier::tokens(a.get<std::vector<std::string>>()) == Modifier::tokens(b.get<std::vector<std::string>>());
  } catch (const std::exception&) {
    return false;
  }
}

void collectDiscarded(const json& original, const json& kept, const std::string& path, const std::string& key,
                      std::vector<std::string>& out);
void collectDiscardedMembers(const json& original, const json& kept, const std::string& prefix,
                             std::vector<std::string>& out, std::initializer_list<std::string_view> ignored = {}) {
  for (const auto& [key, value] : original.items()) {
    if (std::find(ignored.begin(), ignored.end(), key) != ignored.end()) continue;
    const auto found = kept.find(key);
    if (found == kept.end()) continue;  // not a stored field: dropped by design
    collectDiscarded(value, *found, prefix.empty() ? key : prefix + "." + key, key, out);
  }
}

// Whether a stored list entry came through decoding as it was read.
bool survived(const json& original, const json& kept) {
  if (original == kept) return true;
  if (!original.is_object() || !kept.is_object()) return false;
  std::vector<std::string> lost;
  collectDiscardedMembers(original, kept, "", lost);
  return lost.empty();
}

// A list that lost entries in decoding: the stored entries are matched to the kept ones in
// order, and each entry left out is recorded alone ("path[2]"), as is what the entries
// that stayed lost inside. A list that cannot be matched up so is recorded whole.
void collectDroppedEntries(const json& original, const json& kept, const std::string& path,
                           std::vector<std::string>& out) {
  const auto before = out.size();
  std::size_t k = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const std::string entry = path + "[" + std::to_string(i) + "]";
    if (original.size() - i == kept.size() - k) {
      // As many entries left as kept: the rest pair up one to one.
      collectDiscarded(original[i], kept[k++], entry, "", out);
    } else if (k < kept.size() && survived(original[i], kept[k])) {
      ++k;
    } else {
      out.push_back(entry);
    }
  }
  if (k != kept.size()) {
    out.resize(before);
    out.push_back(path);
  }
}

// Records `path` when the stored value did not survive decoding. Order of string lists,
// spellings of modifier tokens and integer-versus-decimal number forms do not count.
void collectDiscarded(const json& original, const json& kept, const std::string& path, const std::string& key,
                      std::vector<std::string>& out) {
  if (original.is_null() || original == kept) return;
  if (original.is_object() && kept.is_object()) return collectDiscardedMembers(original, kept, path, out);
  if (original.is_array() && kept.is_array()) {
    if (key == "modifiers" && sameModifiers(original, kept)) return;
    if (sameStringSet(original, kept)) return;
    // A list that kept some of its entries names the ones it lost; one that kept none is
    // named whole.
    if (!kept.empty() && kept.size() < original.size()) return collectDroppedEntries(original, kept, path, out);
    if (original.size() == kept.size()) {
      const auto before = out.size();
      bool structured = true;
      for (std::size_t i = 0; i < original.size(); ++i) {
        if (!original[i].is_object() || !kept[i].is_object()) {
          structured = false;
          break;
        }
        collectDiscardedMembers(original[i], kept[i], path + "[" + std::to_string(i) + "]", out);
      }
      if (structured) return;
      out.resize(before);
    }
  }
  out.push_back(path);
}

}  // namespace

const Configuration& Configuration::default_() {
  static const Configuration value{};
  return value;
}

Configuration Configuration::newOnThisDesktop() {
  Configuration value = default_();
  value.speechToText.hyperMode = false;
  value.speechToText.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::localAPI;
  value.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::localAPI;
  return value;
}

Configuration Configuration::validated() const {
  Configuration copy = *this;
  copy.userWantsEnabled = true;
  copy.aiEnabled = true;
  copy.snap = snap.validated();
  copy.speechToText = speechToText.validated();
  copy.windowSearch = windowSearch.validated();
  copy.agent = agent.validated();
  copy.minimumWindowSize = Size{clampedDimension(minimumWindowSize.width), clampedDimension(minimumWindowSize.height)};
  if ((moveChord.modifiers & Modifier::kinds).isEmpty()) copy.moveChord = default_().moveChord;
  if ((resizeChord.modifiers & Modifier::kinds).isEmpty()) copy.resizeChord = default_().resizeChord;
  return copy;
}

DecodedConfiguration Configuration::decode(const json& j) {
  using json_fields::readTolerant;
  if (!j.is_object()) throw JSONDecodingError("The configuration must be a JSON object.");
  Configuration d = default_();
  readTolerant(j, "moveEnabled", d.moveEnabled);
  readTolerant(j, "resizeEnabled", d.resizeEnabled);
  readTolerant(j, "moveChord", d.moveChord);
  readTolerant(j, "resizeChord", d.resizeChord);
  readTolerant(j, "resizeAnchor", d.resizeAnchor);
  readTolerant(j, "snap", d.snap);
  readTolerant(j, "speechToText", d.speechToText);
  readTolerant(j, "windowSearch", d.windowSearch);
  readTolerant(j, "agent", d.agent);
  if (const auto* size = json_fields::present(j, "minimumWindowSize")) {
    try {
      d.minimumWindowSize = decodeSize(*size);
    } catch (const JSONDecodingError&) {
    }
  }
  // What the file leaves out, or holds in a form that does not read, is what a new
  // configuration here has: a file written by hand with one section does not turn on what
  // this desktop starts without (a section present reads from its own defaults, which are
  // the same everywhere but in these keys).
  {
    const Configuration here = newOnThisDesktop();
    const json read = json(d);
    const auto taken = [&](std::initializer_list<const char*> path) {
      const json* stored = &j;
      const json* kept = &read;
      for (const char* key : path) {
        if (!stored->is_object() || !stored->contains(key)) return false;
        stored = &stored->at(key);
        kept = &kept->at(key);
      }
      return *stored == *kept;
    };
    if (!taken({"speechToText", "hyperMode"})) d.speechToText.hyperMode = here.speechToText.hyperMode;
    if (!taken({"speechToText", "transcriptProcessing", "backend"}))
      d.speechToText.transcriptProcessing.backend = here.speechToText.transcriptProcessing.backend;
    if (!taken({"agent", "vlmPlanner", "backend"})) d.agent.vlmPlanner.backend = here.agent.vlmPlanner.backend;
  }

  DecodedConfiguration result{std::move(d), {}};
  try {
    // The two enable flags are read and ignored by design: both are always on.
    collectDiscardedMembers(j, json(result.value), "", result.discardedKeys, {"userWantsEnabled", "aiEnabled"});
  } catch (const std::exception&) {
    result.discardedKeys.push_back("");  // cannot tell what was kept: count the whole value as at risk
  }
  return result;
}

void to_json(json& j, const Configuration& value) {
  j = json{{"userWantsEnabled", value.userWantsEnabled},
           {"aiEnabled", value.aiEnabled},
           {"moveEnabled", value.moveEnabled},
           {"resizeEnabled", value.resizeEnabled},
           {"moveChord", value.moveChord},
           {"resizeChord", value.resizeChord},
           {"resizeAnchor", value.resizeAnchor},
           {"snap", value.snap},
           {"speechToText", value.speechToText},
           {"windowSearch", value.windowSearch},
           {"agent", value.agent},
           {"minimumWindowSize", json::array({value.minimumWindowSize.width, value.minimumWindowSize.height})}};
}

void from_json(const json& j, Configuration& value) { value = Configuration::decode(j).value; }

}  // namespace kestrova

std::size_t std::hash<kestrova::Configuration>::operator()(const kestrova::Configuration& c) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(c.userWantsEnabled);
  mix(c.aiEnabled);
  mix(c.moveEnabled);
  mix(c.resizeEnabled);
  mix(std::hash<kestrova::Chord>{}(c.moveChord));
  mix(std::hash<kestrova::Chord>{}(c.resizeChord));
  mix(std::hash<std::string_view>{}(kestrova::rawValue(c.resizeAnchor)));
  mix(std::hash<kestrova::SnapConfiguration>{}(c.snap));
  mix(std::hash<kestrova::SpeechToTextConfiguration>{}(c.speechToText));
  mix(std::hash<kestrova::WindowSearchConfiguration>{}(c.windowSearch));
  mix(std::hash<kestrova::AgentConfiguration>{}(c.agent));
  mix(std::hash<double>{}(c.minimumWindowSize.width));
  mix(std::hash<double>{}(c.minimumWindowSize.height));
  return seed;
}
