/*
 * Observes the program from three sides: its control socket for the configuration in use,
 * config.json for what was saved, and the window tree for notices. Tests call launch() first,
 * since the socket queries need a running program. runsOn() and fileHolds() then poll fresh
 * readings from running() and inFile() until a predicate accepts one.
 */
#include "config_file_fixture.h"

#include <algorithm>

namespace kestrova::testing {

namespace fs = std::filesystem;
using nlohmann::json;

void ConfigFileE2E::launch() {
  program = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                             home.environment(server.display()), home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("mode") == "active";
  }, kLaunch)) << program->err();
}

std::optional<json> ConfigFileE2E::running() {
  const auto state = controlJson(home.control(), "state");
  if (!state) return std::nullopt;
  return state->at("configuration");
}

bool ConfigFileE2E::runsOn(const std::function<bool(const json&)>& holds) {
  // No answer counts as "not yet", so the predicate is only called on a real configuration.
  return waitFor([&] {
    const auto configuration = running();
    return configuration && holds(*configuration);
  }, kLaunch);
}

bool ConfigFileE2E::fileHolds(const std::function<bool(const json&)>& holds) {
  return waitFor([&] {
    const json document = inFile();
    return document.is_object() && holds(document);
  }, kLaunch);
}

// With exceptions off, half-written text gives a discarded value, for which is_object() is false,
// so fileHolds() just tries again.
json ConfigFileE2E::inFile() const { return json::parse(readFile(file()), nullptr, false); }

void ConfigFileE2E::changeInTray(const json& patch) {
  ASSERT_EQ(controlRequest(home.control().string(), "config " + patch.dump()), "ok");
}

int ConfigFileE2E::shown(const std::string& title) {
  int count = 0;
  // rfind(title, 0) matches only at the start: "Your settings" also counts "Your settings could
  // not be read".
  for (const auto& found : tree.viewable("kestrova")) {
    if (!found.overrideRedirect && tree.title(found.window).rfind(title, 0) == 0) ++count;
  }
  return count;
}

void ConfigFileE2E::closeAll(const std::string& title) {
  for (const auto& found : tree.viewable("kestrova")) {
    if (tree.title(found.window).rfind(title, 0) == 0) tree.askToClose(found.window);
  }
  waitFor([&] { return shown(title) == 0; });
}

std::vector<std::string> ConfigFileE2E::keptCopies() const {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing folder yields an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("config.json.bak-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestrova::testing
