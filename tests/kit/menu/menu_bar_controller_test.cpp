/*
 * Renders MenuBarController from a plain State and reads titles, marks and enabled or hidden flags
 * back from its MenuModel. A test fills the State, calls render and looks rows up by the item ids
 * the controller exposes; rendering updates existing items and adds none. Clicks run the other
 * way: an item's action passes the wanted value to a callback, and the mark moves only when a
 * later render brings new state. Recovery flags, the microphone reading and the last take's loss
 * come in through setters instead and outlast renders.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/menu/menu_bar_controller.h"
#include "kit/models/vision_model_catalog.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using DescribeBackend = WindowSearchConfiguration::DescribeBackend;

// Gathers the arguments of render, so a test names just the fields it is about. By default no
// feature is registered and no status, permission or run state is known.
struct State {
  AppViewState view{"Active", AccessibilityRow::granted, Configuration::default_()};
  bool startsAtLogin = false;
  std::map<FeatureID, ModelStatus> modelStatuses;
  // An entry with an empty set means that nothing is missing: the feature's permission row then
  // says granted.
  std::map<FeatureID, std::set<Permission>> missing;
  std::map<Backend, ModelStatus> engineStatuses;
  std::set<Backend> downloaded;
  std::map<FeatureID, FeatureRunState> runStates;
  std::set<FeatureID> registered;
};

// Fixes the version and the application name, which the expected titles of the About and Quit rows
// repeat. It passes no language gap; the test that needs one calls the controller directly.
void render(MenuBarController& menu, const State& s) {
  menu.render(s.view, s.startsAtLogin, "1.2.0", "Kestrova (Window)", s.modelStatuses, s.missing, s.engineStatuses,
              s.downloaded, s.runStates, s.registered);
}

std::string title(const MenuBarController& menu, MenuModel::ItemID id) { return menu.model().item(id).title; }
bool checked(const MenuBarController& menu, MenuModel::ItemID id) { return menu.model().item(id).checked; }
bool enabled(const MenuBarController& menu, MenuModel::ItemID id) { return menu.model().item(id).enabled; }
bool hidden(const MenuBarController& menu, MenuModel::ItemID id) { return menu.model().item(id).hidden; }

// Finds the row by its backend instead of its position, so the tests don't depend on the order of
// the rows. A backend without a row throws.
MenuModel::ItemID backendItem(const MenuBarController& menu, Backend backend) {
  for (const auto& row : menu.sttBackendItems) {
    if (row.backend == backend) return row.item;
  }
  throw std::logic_error("no row");
}

TEST(MenuBarController, WindowEditionMenuHidesFeatureSectionsAndRendersWithoutAddingItems) {
  MenuBarController menu;
  // Counted before the first render. The count includes hidden items, so a render that appended
  // rows instead of updating them would change it even if nothing showed.
  const std::size_t items = menu.model().itemCount();
  State s;
  // An empty chord has to be readable in the menu: it gives "(none)" both in the gesture row and
  // in the chord submenu's title.
  s.view.configuration.moveChord = Chord{Modifier()};
  render(menu, s);
  // The second render takes the same state, to show that repeating it leaves the number of items
  // alone.
  render(menu, s);
  EXPECT_EQ(menu.model().itemCount(), items);

  EXPECT_TRUE(hidden(menu, menu.sttParentItem));
  EXPECT_TRUE(hidden(menu, menu.windowSearchParentItem));
  EXPECT_TRUE(hidden(menu, menu.agentParentItem));
  // The top level that stays visible, in order.
  std::vector<std::string> visible;
  // Walks the top menu in its own order and keeps visible rows of the plain item kind, so the
  // comparison below covers the order as well as the titles.
  for (const auto id : menu.model().items(MenuModel::topMenu)) {
    const auto& item = menu.model().item(id);
    if (!item.hidden && item.kind == MenuModel::ItemKind::item) visible.push_back(item.title);
  }
  EXPECT_EQ(visible, (std::vector<std::string>{"Active", "Gestures", "Move  (none)", "Resize  (Super+Hyper)",
                                               "Move Chord: (none)", "Resize Chord: Super+Hyper", "Resize Anchor", "Snapping",
                                               "Settings…", "Start at Login", "Accessibility: granted ✓",
                                               "Open Config File…", "About Kestrova (Window)  —  1.2.0",
                                               "Quit Kestrova (Window)"}));
  EXPECT_EQ(menu.model().item(menu.quitItem).keyEquivalent, "q");

  // Registration alone brings the three sections back: the configuration is the same as in the
  // renders above, where they were hidden.
  s.registered = {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent};
  render(menu, s);
  EXPECT_FALSE(hidden(menu, menu.sttParentItem));
  EXPECT_FALSE(hidden(menu, menu.windowSearchParentItem));
  EXPECT_FALSE(hidden(menu, menu.agentParentItem));
}

TEST(MenuBarController, RendersGestureSnapAndBottomRows) {
  MenuBarController menu;
  State s;
  // A reference into s, so the changes made through it further down reach the next render without
  // being copied back.
  Configuration& c = s.view.configuration;
  c.moveEnabled = false;
  // The side bit next to the generic one makes the title name the side: control with leftControl
  // reads "Left Ctrl", while option without a side bit reads "Alt".
  c.resizeChord = Chord{Modifier::control | Modifier::leftControl | Modifier::option};
  c.resizeAnchor = Anchor::nearestCorner;
  c.snap.enabled = false;
  c.snap.zones = {ZoneKind::quarters};
  c.snap.sideFraction = SideFraction::third;
  s.view.accessibilityRow = AccessibilityRow::needsGrant;
  s.startsAtLogin = true;
  render(menu, s);

  EXPECT_EQ(title(menu, menu.moveItem), "Move  (Alt+Hyper)");
  EXPECT_FALSE(checked(menu, menu.moveItem));
  EXPECT_EQ(title(menu, menu.resizeItem), "Resize  (Left Ctrl+Alt)");
  EXPECT_TRUE(checked(menu, menu.resizeItem));
  EXPECT_FALSE(checked(menu, menu.anchorBottomRightItem));
  EXPECT_TRUE(checked(menu, menu.anchorNearestItem));
  EXPECT_EQ(title(menu, menu.snapParentItem), "Snapping (off)");
  EXPECT_FALSE(checked(menu, menu.snapEnabledItem));
  // With snapping off the rows are disabled but keep their marks, so the user still sees which
  // zones are configured. Here quarters is the one zone set, and it is the one marked. The side
  // fractions below follow the same rule.
  for (const auto& zone : menu.zoneItems) {
    EXPECT_EQ(checked(menu, zone.item), zone.kind == ZoneKind::quarters);
    EXPECT_FALSE(enabled(menu, zone.item));
  }
  for (const auto& side : menu.sideFractionItems) {
    EXPECT_EQ(checked(menu, side.item), side.fraction == SideFraction::third);
    EXPECT_FALSE(enabled(menu, side.item));
  }
  EXPECT_TRUE(checked(menu, menu.loginItem));
  EXPECT_EQ(title(menu, menu.accessibilityItem), "Accessibility: grant…");
  EXPECT_FALSE(checked(menu, menu.accessibilityItem));
  // The row can be clicked while access is still needed. Once it is granted, as in the second
  // render, the row is checked and disabled, since there is nothing left to ask for.
  EXPECT_TRUE(enabled(menu, menu.accessibilityItem));

  // Rendering the same menu again shows that the off state is undone: the title loses its suffix
  // and the zone rows can be clicked.
  c.snap.enabled = true;
  s.view.accessibilityRow = AccessibilityRow::granted;
  render(menu, s);
  EXPECT_EQ(title(menu, menu.snapParentItem), "Snapping");
  EXPECT_TRUE(enabled(menu, menu.zoneItems[0].item));
  EXPECT_TRUE(checked(menu, menu.accessibilityItem));
  EXPECT_FALSE(enabled(menu, menu.accessibilityItem));
}

TEST(MenuBarController, RendersEngineRowsWithNotesAndRacingMarks) {
  struct Case {
    bool hyper;
    Backend selected;
    std::set<Backend> downloaded;
    std::map<Backend, ModelStatus> statuses;
    std::map<Backend, std::string> titles;
  };
  // The note depends on more than the status. In the first case PocketSphinx at 0.5 reads 50%, but
  // Nemotron's download is not told, because an engine that cannot run here says so whatever its
  // status. Local API has no status and so no note. In the second, PocketSphinx has no status
  // either, but being in the downloaded set makes it ready, and it races. In the third it is
  // neither downloaded nor reported, so its model counts as not installed.
  const Case cases[] = {
      {false,
       Backend::appleSpeechAnalyzer,
       {Backend::whisperKit},
       {{Backend::appleSpeechAnalyzer, ModelStatus::downloading(0.5)},
        {Backend::nemotron, ModelStatus::downloading()},
        {Backend::remoteAPI, ModelStatus::failed("HTTP 401")}},
       {{Backend::appleSpeechAnalyzer, "PocketSphinx (on-device)  —  ↻ downloading 50%"},
        {Backend::whisperKit, "WhisperKit  —  not available on Linux"},
        {Backend::nemotron, "Nemotron (FluidAudio)  —  not available on Linux"},
        {Backend::localAPI, "Local API"},
        {Backend::remoteAPI, "Remote API  —  ⚠ failed (HTTP 401)"}}},
      {true,
       Backend::appleSpeechAnalyzer,
       {Backend::appleSpeechAnalyzer, Backend::whisperKit},
       {{Backend::nemotron, ModelStatus::ready()}},
       {{Backend::appleSpeechAnalyzer, "PocketSphinx (on-device)  —  ✓ ready  · racing"},
        {Backend::whisperKit, "WhisperKit  —  not available on Linux"},
        {Backend::fluidAudio, "Parakeet (FluidAudio)  —  not available on Linux"},
        {Backend::nemotron, "Nemotron (FluidAudio)  —  not available on Linux"},
        {Backend::localAPI, "Local API"}}},
      {false,
       Backend::remoteAPI,
       {},
       {},
       {{Backend::appleSpeechAnalyzer, "PocketSphinx (on-device)  —  ⚠ model not installed"}}},
  };
  for (const Case& c : cases) {
    MenuBarController menu;
    State s;
    s.view.configuration.speechToText.enabled = true;
    s.view.configuration.speechToText.hyperMode = c.hyper;
    s.view.configuration.speechToText.backend = c.selected;
    s.downloaded = c.downloaded;
    s.engineStatuses = c.statuses;
    render(menu, s);
    // A case compares only the rows it lists; the others are left unchecked.
    for (const auto& [backend, expected] : c.titles) {
      EXPECT_EQ(title(menu, backendItem(menu, backend)), expected) << c.hyper;
    }
    // In hyperMode a mark means that the engine races. WhisperKit is in the downloaded set as
    // well, yet gets no mark, because it cannot run here.
    if (c.hyper) {
      EXPECT_TRUE(checked(menu, backendItem(menu, Backend::appleSpeechAnalyzer)));
      EXPECT_FALSE(checked(menu, backendItem(menu, Backend::localAPI)));
      EXPECT_FALSE(checked(menu, backendItem(menu, Backend::whisperKit)));
    } else {
      // Without hyperMode the mark follows the selected backend. Local API stays enabled though it
      // is not selected and has no status, so the user can switch to it.
      EXPECT_TRUE(checked(menu, backendItem(menu, c.selected)));
      EXPECT_FALSE(checked(menu, backendItem(menu, Backend::fluidAudio)));
      EXPECT_TRUE(enabled(menu, backendItem(menu, Backend::localAPI)));
    }
    // An engine that cannot run here is never offered.
    EXPECT_FALSE(enabled(menu, backendItem(menu, Backend::whisperKit)));
  }
}

// An engine without a model for the language set says so on its row, in place of its
// failed preparation, and the row below the engines says what to change; a gap found for
// a language set before is not told.
TEST(MenuBarController, AnEngineWithoutAModelForTheLanguageSaysSoAndWhatToChange) {
  // Holds the engine, the language without a model and the languages that have one. It applies
  // while its language is the configured one: de-DE matches in the first case and not in the
  // second, where en-US is set.
  const SpeechLanguageGap gap{Backend::appleSpeechAnalyzer, "de-DE", {"en-US"}};
  const struct {
    const char* name;
    std::optional<std::string> language;
    std::optional<SpeechLanguageGap> gap;
    const char* row;
    const char* advice;  // null: hidden
  } cases[] = {
      {"the language set lacks a model", "de-DE", gap,
       "PocketSphinx (on-device)  \u2014  \u26A0 no model for de-DE (models found: en-US)",
       "Change the language to en-US in Settings \u2192 Dictation, or choose another engine"},
      {"the language was changed since", "en-US", gap, "PocketSphinx (on-device)  \u2014  \u26A0 failed (prepare)",
       nullptr},
      {"no gap", "de-DE", std::nullopt, "PocketSphinx (on-device)  \u2014  \u26A0 failed (prepare)", nullptr},
  };
  for (const auto& c : cases) {
    MenuBarController menu;
    State s;
    s.view.configuration.speechToText.enabled = true;
    s.view.configuration.speechToText.hyperMode = false;
    s.view.configuration.speechToText.backend = Backend::appleSpeechAnalyzer;
    s.view.configuration.speechToText.language = c.language;
    // The engine is downloaded and its preparation failed in each case, so "failed (prepare)" is
    // what the row shows unless the gap takes its place.
    s.downloaded = {Backend::appleSpeechAnalyzer};
    s.engineStatuses = {{Backend::appleSpeechAnalyzer, ModelStatus::failed("prepare")}};
    // The gap is the last argument, which the render helper above leaves out.
    menu.render(s.view, s.startsAtLogin, "1.2.0", "Kestrova", s.modelStatuses, s.missing, s.engineStatuses,
                s.downloaded, s.runStates, s.registered, c.gap);
    EXPECT_EQ(title(menu, backendItem(menu, Backend::appleSpeechAnalyzer)), c.row) << c.name;
    EXPECT_EQ(hidden(menu, menu.sttLanguageAdviceItem), c.advice == nullptr) << c.name;
    if (c.advice) {
      EXPECT_EQ(title(menu, menu.sttLanguageAdviceItem), c.advice) << c.name;
    }
    // The advice is text to read, not a command, so it is disabled whether it is shown or hidden.
    EXPECT_FALSE(enabled(menu, menu.sttLanguageAdviceItem)) << c.name;
  }
}

TEST(MenuBarController, RendersFeatureRowsFromStatusesPermissionsAndRunStates) {
  MenuBarController menu;
  State s;
  Configuration& c = s.view.configuration;
  c.speechToText.enabled = true;
  c.windowSearch.enabled = true;
  c.agent.enabled = false;
  // The empty set says that window search lacks no permission, which gives "granted" below. The
  // agent is turned off and has no entry, so its row shows a dash.
  s.missing = {{FeatureID::windowSearch, {}}};
  s.modelStatuses = {{FeatureID::windowSearch, ModelStatus::ready()}};
  // Run states decide which commands are offered. Window search is running, so both its search
  // items are enabled; the agent is gated, so its commands are not.
  s.runStates = {{FeatureID::windowSearch, FeatureRunState::running()},
                 {FeatureID::agent, FeatureRunState::gated({Permission::screenRecording})}};
  render(menu, s);

  EXPECT_EQ(title(menu, menu.sttMicItem), "Microphone: …") << "no reading of the sound server yet";
  EXPECT_FALSE(enabled(menu, menu.sttMicItem));
  EXPECT_EQ(title(menu, menu.windowSearchScreenItem), "Screen capture: granted ✓");
  EXPECT_FALSE(enabled(menu, menu.windowSearchScreenItem));
  EXPECT_EQ(title(menu, menu.agentScreenItem), "Screen capture: —");
  EXPECT_EQ(title(menu, menu.sttModelStatusItem), "Model: —");
  EXPECT_EQ(title(menu, menu.windowSearchModelStatusItem), "VLM: not used") << "windows are read by OCR only";
  // PocketSphinx's model comes with the system: gone, it is not installed.
  c.speechToText.backend = Backend::appleSpeechAnalyzer;
  s.modelStatuses[FeatureID::speechToText] = ModelStatus::notDownloaded();
  render(menu, s);
  EXPECT_EQ(title(menu, menu.sttModelStatusItem), "Model: not installed");
  // Removes the status again so that the agent checks below start from a state with nothing
  // reported for speech.
  s.modelStatuses.erase(FeatureID::speechToText);
  render(menu, s);
  EXPECT_EQ(title(menu, menu.agentPlannerStatusItem), "Planner: —");
  // A new configuration's planner: a local endpoint with no address, nothing to download.
  c.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::localAPI;
  s.modelStatuses[FeatureID::agent] = ModelStatus::notDownloaded();
  render(menu, s);
  EXPECT_EQ(title(menu, menu.agentPlannerStatusItem), "Planner: No address set \u2014 nothing is sent");
  // Until an address is set, the row says so instead of telling the status, even though one was
  // reported. With the address in place the row follows the status again, here "ready".
  c.agent.vlmPlanner.api.baseURL = "http://127.0.0.1:1234/v1";
  s.modelStatuses[FeatureID::agent] = ModelStatus::ready();
  render(menu, s);
  EXPECT_EQ(title(menu, menu.agentPlannerStatusItem), "Planner: ready");
  // Back to the default planner and no status, so the checks below see the agent as it was at the
  // start of the test.
  c.agent.vlmPlanner = VLMPlannerConfiguration{};
  s.modelStatuses.erase(FeatureID::agent);
  render(menu, s);
  EXPECT_EQ(title(menu, menu.agentModeItem), "Mode: dryRun");
  EXPECT_TRUE(enabled(menu, menu.searchWindowsItem));
  EXPECT_TRUE(enabled(menu, menu.searchWindowsByVoiceItem));
  EXPECT_FALSE(enabled(menu, menu.runAgentItem));
  EXPECT_FALSE(enabled(menu, menu.showScreenInventoryItem));
  EXPECT_FALSE(enabled(menu, menu.abortAgentItem));
  // Compared with the configuration instead of a fixed backend, so each row is checked, both the
  // marked one and the unmarked ones.
  for (const auto& row : menu.describeBackendItems) {
    EXPECT_EQ(checked(menu, row.item), row.backend == c.windowSearch.describeBackend);
  }

  // The setting is still on here, but without a run state the search item is disabled: being
  // enabled in the configuration is not enough.
  s.runStates.clear();
  render(menu, s);
  EXPECT_FALSE(enabled(menu, menu.searchWindowsItem));
}

// The VLM row speaks of a vision model only where one describes windows: with OCR alone
// or nothing the status found for the mode (the OCR engine's "ready") is no model's.
TEST(MenuBarController, TheVlmRowSaysNotUsedWhereNoModelDescribesWindows) {
  // The backend is looked at before the status. ocrOnly reports ready and still reads "not used",
  // while remoteAPI without a status gets a dash, since a model is used there and its state is
  // unknown.
  const struct {
    DescribeBackend backend;
    std::optional<ModelStatus> status;
    const char* row;
  } cases[] = {
      {DescribeBackend::ocrOnly, ModelStatus::ready(), "VLM: not used"},
      {DescribeBackend::off, std::nullopt, "VLM: not used"},
      {DescribeBackend::localAPI, ModelStatus::ready(), "VLM: ready"},
      {DescribeBackend::remoteAPI, std::nullopt, "VLM: \u2014"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.backend)));
    MenuBarController menu;
    State s;
    s.view.configuration.windowSearch.enabled = true;
    s.view.configuration.windowSearch.describeBackend = c.backend;
    if (c.status) s.modelStatuses = {{FeatureID::windowSearch, *c.status}};
    render(menu, s);
    EXPECT_EQ(title(menu, menu.windowSearchModelStatusItem), c.row);
  }
}

TEST(MenuBarController, VisionRowsListTheCatalogAsNotAvailableHereAndCheckOnlyTheConfiguredModel) {
  const auto catalog = VLMModelCatalog::models(ModelModality::vision);
  ASSERT_FALSE(catalog.empty());
  MenuBarController menu;
  ASSERT_EQ(menu.vlmModelItems.size(), catalog.size());
  // The rows stand in catalog order, so they are compared by index. The size check above must be
  // fatal, or a shorter list would be read past its end.
  for (std::size_t i = 0; i < catalog.size(); ++i) EXPECT_EQ(menu.vlmModelItems[i].id, catalog[i].repoID);

  State s;
  // An id that the catalog lacks leaves every row unmarked; no row is marked in its place.
  s.view.configuration.windowSearch.vlmModel = "someone/not-in-the-catalog";
  render(menu, s);
  for (const auto& row : menu.vlmModelItems) EXPECT_FALSE(checked(menu, row.item));

  // Ends as the last catalog entry with runtimeSupported set, pointing into the local catalog.
  // Taking such an entry shows that the "not available" title below does not come from that flag.
  const VLMModelSpec* supported = nullptr;
  for (const auto& spec : catalog) {
    if (spec.runtimeSupported) supported = &spec;
  }
  ASSERT_NE(supported, nullptr);
  s.view.configuration.windowSearch.enabled = true;
  s.view.configuration.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
  s.view.configuration.windowSearch.vlmModel = supported->repoID;
  // The catalog's models are MLX models: here they say what the Models pane says, whatever
  // their probe found, and the one configured stays checked without being offered.
  s.modelStatuses = {{FeatureID::windowSearch, ModelStatus::ready()}};
  render(menu, s);
  for (const auto& row : menu.vlmModelItems) {
    EXPECT_EQ(title(menu, row.item), row.title + "  —  not available on Linux");
    EXPECT_EQ(checked(menu, row.item), row.id == supported->repoID);
    EXPECT_FALSE(enabled(menu, row.item));
  }
  EXPECT_EQ(title(menu, menu.windowSearchModelStatusItem), "VLM: not available on Linux");
  // The on-device choice is the one row with the note. It keeps its mark because it is configured,
  // but is disabled, while the other choices stay enabled and offer a way out.
  for (const auto& row : menu.describeBackendItems) {
    const bool onDevice = row.backend == DescribeBackend::onDeviceVLM;
    EXPECT_EQ(title(menu, row.item).find("not available on Linux") != std::string::npos, onDevice);
    EXPECT_EQ(checked(menu, row.item), onDevice);
    EXPECT_EQ(enabled(menu, row.item), !onDevice);
  }
}

TEST(MenuBarController, ActionsPassTheNegatedMarkAndDecodeRepresentedObjects) {
  MenuBarController menu;
  State s;
  render(menu, s);
  // One list for both menus, in the order of the calls. The second menu's callbacks write "broken"
  // entries, so the final comparison also shows that none of them ran.
  std::vector<std::string> calls;
  // The value passed is the wanted state, the opposite of the mark at the time of the click.
  menu.onToggleMove = [&](bool on) { calls.push_back(std::string("move ") + (on ? "on" : "off")); };
  menu.onToggleZoneKind = [&](ZoneKind kind, bool on) {
    calls.push_back("zone " + std::string(rawValue(kind)) + (on ? " on" : " off"));
  };
  menu.onSetSideFraction = [&](SideFraction f) { calls.push_back("side " + std::string(rawValue(f))); };
  menu.onSetAnchor = [&](Anchor a) { calls.push_back("anchor " + std::string(rawValue(a))); };
  menu.onGrantPermission = [&](Permission p) { calls.push_back("grant " + std::string(rawValue(p))); };
  menu.onSetSTTBackend = [&](Backend b) { calls.push_back("stt " + std::string(rawValue(b))); };
  menu.onSetDescribeBackend = [&](DescribeBackend b) { calls.push_back("describe " + std::string(rawValue(b))); };
  menu.onSetVlmModel = [&](const std::string& id) { calls.push_back("vlm " + id); };
  menu.onMenuWillOpen = [&] { calls.push_back("open"); };

  MenuModel& m = menu.model();
  m.activate(menu.moveItem);  // checked by default: asks for off
  EXPECT_TRUE(checked(menu, menu.moveItem));  // the mark follows the next render only
  m.activate(menu.zoneItems[0].item);  // halves, checked by default
  // Reports off a second time: no render has changed the mark since the first click, and the value
  // is taken from the mark, not from the last request.
  m.activate(menu.zoneItems[0].item);
  m.activate(menu.sideFractionItems[2].item);
  m.activate(menu.anchorNearestItem);
  // Rows that the render disabled here: their actions, run as a click would.
  const auto click = [](MenuModel& model, MenuModel::ItemID id) { model.item(id).action(id); };
  click(m, backendItem(menu, Backend::localAPI));
  click(m, menu.describeBackendItems[1].item);
  click(m, menu.vlmModelItems[0].item);
  m.menuWillOpen(MenuModel::topMenu);
  s.view.configuration.windowSearch.enabled = true;
  // A missing permission makes the row clickable, and its click asks for that very permission.
  // With an empty set the row would be disabled and activate would not reach the action.
  s.missing = {{FeatureID::windowSearch, {Permission::screenRecording}}};
  render(menu, s);
  m.activate(menu.windowSearchScreenItem);

  // Unknown or missing represented objects end the action without a call.
  MenuBarController broken;
  broken.onToggleZoneKind = [&](ZoneKind, bool) { calls.push_back("broken zone"); };
  broken.onGrantPermission = [&](Permission) { calls.push_back("broken grant"); };
  broken.onSetSTTBackend = [&](Backend) { calls.push_back("broken stt"); };
  broken.onSetVlmModel = [&](const std::string&) { calls.push_back("broken vlm"); };
  MenuModel& b = broken.model();
  // Three payloads that cannot be decoded: a text that names no zone kind, a number on an engine
  // row and an empty value on a model row. Each action has to return before its callback.
  b.setRepresentedObject(broken.zoneItems[0].item, std::string("diagonal"));
  b.setRepresentedObject(broken.sttBackendItems[0].item, std::uint64_t{1});
  b.setRepresentedObject(broken.vlmModelItems[0].item, std::monostate{});
  // Rendered with the permission missing, so the screen capture row is enabled and its click below
  // is stopped by the unknown name, not by a disabled row.
  broken.render(s.view, false, "v", "n", {}, {{FeatureID::windowSearch, {Permission::screenRecording}}}, {}, {}, {},
                {});
  b.setRepresentedObject(broken.windowSearchScreenItem, std::string("camera"));
  b.activate(broken.zoneItems[0].item);
  click(b, broken.sttBackendItems[0].item);
  click(b, broken.vlmModelItems[0].item);
  b.activate(broken.windowSearchScreenItem);
  // An unset callback: nothing happens.
  b.activate(broken.moveItem);

  // Entries stand in click order. The model id is read from the row itself, so a change to the
  // catalog does not break the list.
  EXPECT_EQ(calls, (std::vector<std::string>{"move off", "zone halves off", "zone halves off", "side quarter",
                                             "anchor nearestCorner", "stt localAPI", "describe ocrOnly",
                                             "vlm " + menu.vlmModelItems[0].id, "open", "grant screenRecording"}));
}

TEST(MenuBarController, RecoveryFlagsEnableTheirItemsAndSurviveRender) {
  MenuBarController menu;
  EXPECT_FALSE(enabled(menu, menu.pastePreviousDictationItem));
  menu.setPreviousDictationAvailable(true);
  EXPECT_TRUE(enabled(menu, menu.pastePreviousDictationItem));
  menu.setPreviousComparisonAvailable(true);
  menu.setPreviousComparisonAvailable(false);
  // A fresh State carries none of these flags, so what stays enabled comes from the controller's
  // own memory. The comparison flag was set and then cleared, and the last value counts. The
  // reprocess item stays off although a previous dictation is available, so that flag does not
  // enable it.
  render(menu, State{});
  EXPECT_TRUE(enabled(menu, menu.pastePreviousDictationItem));
  EXPECT_FALSE(enabled(menu, menu.reviewPreviousComparisonItem));
  EXPECT_FALSE(enabled(menu, menu.reprocessPreviousDictationItem));

  // What the indicator tells is dropped from here: offered while there is something.
  EXPECT_FALSE(enabled(menu, menu.dropWaitingTextsItem));
  EXPECT_FALSE(enabled(menu, menu.dismissFailedTakesItem));
  // The two flags are independent: clearing the failed takes must not turn off the item for
  // waiting texts.
  menu.setWaitingTextsAvailable(true);
  menu.setFailedTakesAvailable(true);
  menu.setFailedTakesAvailable(false);
  render(menu, State{});
  EXPECT_TRUE(enabled(menu, menu.dropWaitingTextsItem));
  EXPECT_FALSE(enabled(menu, menu.dismissFailedTakesItem));
}

// The row changes as the sound server changes, between renders, and names the microphone
// that the settings choose.
TEST(MenuBarController, TheMicrophoneRowFollowsTheSoundServerAndTheChosenMicrophone) {
  MenuBarController menu;
  State s;
  s.view.configuration.speechToText.enabled = true;
  render(menu, s);
  MicrophoneAvailability server;
  server.server = MicrophoneAvailability::Server::notRunning;
  // The title is checked without a render in between, so the setter has to update the row by
  // itself.
  menu.setMicrophoneAvailability(server);
  EXPECT_EQ(title(menu, menu.sttMicItem), "\u26a0 The sound server is not running");

  server.server = MicrophoneAvailability::Server::running;
  server.microphones = {{"usb", "USB Mic", 3}, {"builtin", "Built-in Audio", 1}};
  // Matches a microphone by its id, not by its name: "builtin" leads to the title "Built-in
  // Audio".
  server.defaultInput = "builtin";
  menu.setMicrophoneAvailability(server);
  EXPECT_EQ(title(menu, menu.sttMicItem), "Microphone: Built-in Audio");
  // A microphone chosen in the settings wins over the server's default. This render brings only
  // the id "usb"; the name comes from the list given to the setter before, which the controller
  // must have kept.
  s.view.configuration.speechToText.inputDeviceUID = "usb";
  render(menu, s);
  EXPECT_EQ(title(menu, menu.sttMicItem), "Microphone: USB Mic");
  EXPECT_FALSE(enabled(menu, menu.sttMicItem));
}

// What the last take lost stays under the microphone row, across renders, until a new take.
TEST(MenuBarController, TheLastTakesLossStaysOnTheSpeechMenuUntilTheNextTake) {
  MenuBarController menu;
  State s;
  s.view.configuration.speechToText.enabled = true;
  render(menu, s);
  EXPECT_TRUE(hidden(menu, menu.sttTakeLossItem));
  // Passed without the warning sign or the "Last take:" label; the controller puts both in front.
  // The render that follows must not clear the row, as State knows nothing of the loss.
  menu.setTakeLoss("This press did not record: no microphone is connected");
  render(menu, s);
  EXPECT_FALSE(hidden(menu, menu.sttTakeLossItem));
  EXPECT_FALSE(enabled(menu, menu.sttTakeLossItem));
  EXPECT_EQ(title(menu, menu.sttTakeLossItem), "\u26a0 Last take: This press did not record: no microphone is connected");
  // nullopt clears the loss and hides the row at once, without waiting for a render.
  menu.setTakeLoss(std::nullopt);
  EXPECT_TRUE(hidden(menu, menu.sttTakeLossItem));
}

}  // namespace
}  // namespace kestrova
