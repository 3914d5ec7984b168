/*
 * Builds the tray menu once and then keeps its rows in step with the application state, passing
 * clicks on to callbacks. buildMenu() lays out the rows during construction and keeps the ids that
 * render() later uses to rewrite titles, check marks and enabled states. The click handlers change
 * no mark themselves: they work out what the user asks for from the row's mark or represented
 * object and call a std::function field, and the result shows at the next render(). Setters cover
 * facts that arrive between renders; where render() writes the same row, the fact is also kept in
 * a field so that it is not undone.
 */
#include "kit/menu/menu_bar_controller.h"

#include <utility>
#include <variant>

#include "kit/keys/key_names.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/platform_availability.h"
#include "kit/models/vision_model_catalog.h"
#include "kit/state/microphone_menu_item.h"
#include "kit/state/take_loss_menu_item.h"
#include "kit/state/permission_menu_item.h"
#include "kit/state/stt_menu_roster.h"
#include "kit/state/vlm_menu_row.h"

namespace kestrova {

namespace {

constexpr const char* kPastePreviousDictation = "Paste Previous Dictation";

using Backend = SpeechToTextConfiguration::Backend;
using DescribeBackend = WindowSearchConfiguration::DescribeBackend;

// Pairs a zone kind with its row title; the table order is the order of the rows.
struct ZoneTitle {
  ZoneKind kind;
  const char* title;
};
constexpr ZoneTitle kZoneTitles[] = {
    {ZoneKind::halves, "Halves (edges)"},
    {ZoneKind::quarters, "Quarters (corners)"},
    {ZoneKind::maximize, "Maximize (top edge)"},
};
// Stops the build when the number of drag-triggered zone kinds changes without a title being added
// or removed here. It compares counts only, so a duplicate entry would pass.
static_assert(std::size(kZoneTitles) == kZoneKindDragTriggerCases.size());

struct FractionTitle {
  SideFraction fraction;
  const char* title;
};
constexpr FractionTitle kFractionTitles[] = {
    {SideFraction::half, "Half (½)"},
    {SideFraction::third, "Third (⅓)"},
    {SideFraction::quarter, "Quarter (¼)"},
};

struct BackendTitle {
  Backend backend;
  const char* title;
};
// render() looks titles up here by row position, so sttBackendItems must keep exactly this order.
// buildMenu() ensures that by filling it in one pass over the table.
constexpr BackendTitle kBackendTitles[] = {
    {Backend::appleSpeechAnalyzer, "PocketSphinx (on-device)"}, {Backend::whisperKit, "WhisperKit"},
    {Backend::fluidAudio, "Parakeet (FluidAudio)"},      {Backend::nemotron, "Nemotron (FluidAudio)"},
    {Backend::localAPI, "Local API"},                    {Backend::remoteAPI, "Remote API"},
};

struct DescribeTitle {
  DescribeBackend backend;
  const char* title;
};
// Indexed by position in render() as well, in step with describeBackendItems.
constexpr DescribeTitle kDescribeTitles[] = {
    {DescribeBackend::off, "Off (metadata only)"},     {DescribeBackend::ocrOnly, "OCR text"},
    {DescribeBackend::onDeviceVLM, "On-device VLM"},   {DescribeBackend::localAPI, "VLM via local API"},
    {DescribeBackend::remoteAPI, "VLM via remote API"},
};

// Gives a pointer into the map, or null when the key is absent. The pointer is good only as long
// as the map and that entry, so callers use it at once and do not store it.
template <class K, class V>
const V* find(const std::map<K, V>& map, const K& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A feature without a status shows a dash after the prefix, as in "Model: —", so the row is never
// left with a bare label.
std::string statusLine(std::string_view prefix, const ModelStatus* status) {
  return std::string(prefix) + (status ? status->menuLabel() : std::string("\u2014"));
}

// A feature with no entry counts as not running, which keeps its commands disabled.
bool isRunning(const std::map<FeatureID, FeatureRunState>& states, FeatureID feature) {
  const FeatureRunState* state = find(states, feature);
  return state != nullptr && state->case_ == FeatureRunState::Case::running;
}

// The map lists what is missing, so the sense is reversed: no entry for the feature, or a set
// without the permission, means granted.
bool isGranted(const std::map<FeatureID, std::set<Permission>>& missing, FeatureID feature, Permission permission) {
  const std::set<Permission>* set = find(missing, feature);
  return set == nullptr || set->count(permission) == 0;
}

}  // namespace

// Only a to z is shifted, independently of the locale: "k" gives "K", while a capital or a digit
// stays as it is. An empty tooltip gives an empty title.
std::string MenuBarController::statusFallbackTitle() {
  // The first letter of the product word, upper-cased.
  std::string letter(statusToolTip.substr(0, 1));
  if (!letter.empty() && letter[0] >= 'a' && letter[0] <= 'z') letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
  return letter;
}

// The rows must exist before anything can address them, so buildMenu() runs first and
// finishBuilding() last. The model is shared, but its actions hold a bare `this`: whoever keeps
// the model must not trigger them once the controller is gone.
MenuBarController::MenuBarController() : model_(std::make_shared<MenuModel>()) {
  buildMenu();
  model_->setWillOpen(MenuModel::topMenu, [this] {
    // Calls a copy of the callback, so a callback that assigns a new function to the field does
    // not destroy the one that is running. The other click actions do the same.
    if (auto callback = onMenuWillOpen) callback();
  });
  model_->finishBuilding();
}

// Passes the clicked item's id to a member function, so that one handler can serve a whole group
// of rows and tell them apart by their represented object.
MenuBarController::ItemID MenuBarController::addAction(MenuModel::MenuID menu, std::string title,
                                                       void (MenuBarController::*handler)(ItemID)) {
  return model_->addItem(menu, std::move(title), [this, handler](ItemID item) { (this->*handler)(item); });
}

// Takes a pointer to the callback field, not its value. The field is read at each click, so
// callbacks may be assigned or replaced after the menu is built, and a click with none assigned
// does nothing.
MenuBarController::ItemID MenuBarController::addCommand(MenuModel::MenuID menu, std::string title,
                                                        std::function<void()> MenuBarController::*callback) {
  return model_->addItem(menu, std::move(title), [this, callback](ItemID) {
    if (auto call = this->*callback) call();
  });
}

// Reports the opposite of the mark now shown: a ticked row asks for false. The mark itself stays
// until render() confirms the change, so a refused change leaves the row as it was.
MenuBarController::ItemID MenuBarController::addToggle(MenuModel::MenuID menu, std::string title,
                                                       std::function<void(bool)> MenuBarController::*callback) {
  return model_->addItem(menu, std::move(title), [this, callback](ItemID item) {
    const bool wanted = !model_->item(item).checked;
    if (auto call = this->*callback) call(wanted);
  });
}

// Rows are added from top to bottom. Those created with an empty title get their text from
// render() or a setter, so render() has to run before the menu reads properly. An id is kept in a
// field where a row is changed later; parents with fixed titles need only a local.
void MenuBarController::buildMenu() {
  MenuModel& m = *model_;
  const auto top = MenuModel::topMenu;

  // Disabled because it only informs; render() fills in the text.
  statusLineItem = m.addItem(top, {});
  m.setEnabled(statusLineItem, false);
  m.addSeparator(top);
  m.addHeading(top, "Gestures");
  moveItem = addToggle(top, {}, &MenuBarController::onToggleMove);
  resizeItem = addToggle(top, {}, &MenuBarController::onToggleResize);
  // Held by pointer because the editor cannot be copied and its item actions point back to it, so
  // its address must stay the same. Its parent row is added at this point, which places it below
  // the two toggles.
  moveChordEditor_ = std::make_unique<ChordEditor>(m, top, "Move Chord", [this](Modifier chord) {
    if (auto call = onSetMoveChord) call(chord);
  });
  resizeChordEditor_ = std::make_unique<ChordEditor>(m, top, "Resize Chord", [this](Modifier chord) {
    if (auto call = onSetResizeChord) call(chord);
  });

  // A: resize anchor.
  const auto anchorParent = m.addItem(top, "Resize Anchor");
  const auto anchorMenu = m.addMenu();
  m.setSubmenu(anchorParent, anchorMenu);
  // The two anchor actions carry their value in the lambda, so unlike the table-driven rows below
  // they need no represented object.
  anchorBottomRightItem = m.addItem(anchorMenu, "Bottom-Right (pin top-left)", [this](ItemID) {
    if (auto call = onSetAnchor) call(Anchor::bottomRight);
  });
  anchorNearestItem = m.addItem(anchorMenu, "Nearest Corner", [this](ItemID) {
    if (auto call = onSetAnchor) call(Anchor::nearestCorner);
  });

  // B: snapping.
  snapParentItem = m.addItem(top, "Snapping");
  const auto snapMenu = m.addMenu();
  m.setSubmenu(snapParentItem, snapMenu);
  snapEnabledItem = addToggle(snapMenu, "Enabled", &MenuBarController::onToggleSnapEnabled);
  m.addSeparator(snapMenu);
  m.addHeading(snapMenu, "Zones");
  for (const auto& [kind, title] : kZoneTitles) {
    const auto item = addAction(snapMenu, title, &MenuBarController::toggleZoneKind);
    // The raw text of the kind is what toggleZoneKind() parses back on a click. Without it the row
    // would be ignored.
    m.setRepresentedObject(item, std::string(rawValue(kind)));
    zoneItems.push_back({kind, item});
  }
  const auto sideParent = m.addItem(snapMenu, "Side Size");
  const auto sideMenu = m.addMenu();
  m.setSubmenu(sideParent, sideMenu);
  for (const auto& [fraction, title] : kFractionTitles) {
    const auto item = addAction(sideMenu, title, &MenuBarController::setSideFraction);
    m.setRepresentedObject(item, std::string(rawValue(fraction)));
    sideFractionItems.push_back({fraction, item});
  }
  m.addSeparator(top);

  // C: speech to text.
  sttParentItem = m.addItem(top, "Speech to Text");
  const auto sttMenu = m.addMenu();
  m.setSubmenu(sttParentItem, sttMenu);
  sttEnabledItem = addToggle(sttMenu, "Enabled", &MenuBarController::onToggleSTTEnabled);
  // Says what a press records from: no permission guards a microphone on this system.
  sttMicItem = m.addItem(sttMenu, {});
  // Starts hidden and is shown by setTakeLoss() when there is a line to tell.
  sttTakeLossItem = m.addItem(sttMenu, {});
  m.setEnabled(sttTakeLossItem, false);
  m.setHidden(sttTakeLossItem, true);
  m.addSeparator(sttMenu);
  m.addHeading(sttMenu, "Model");
  // Builds the rows in table order, the order render() relies on when it pairs sttBackendItems
  // with the titles.
  for (const auto& [backend, title] : kBackendTitles) {
    const auto item = addAction(sttMenu, title, &MenuBarController::setSTTBackend);
    m.setRepresentedObject(item, std::string(rawValue(backend)));
    sttBackendItems.push_back({backend, item});
  }
  // Hidden until render() is given a language gap that applies to the current language.
  sttLanguageAdviceItem = m.addItem(sttMenu, {});
  m.setEnabled(sttLanguageAdviceItem, false);
  m.setHidden(sttLanguageAdviceItem, true);
  m.addSeparator(sttMenu);
  sttHyperModeItem = addToggle(sttMenu, "Hyper Mode \u2014 compare all engines", &MenuBarController::onToggleHyperMode);
  m.addSeparator(sttMenu);
  reviewPreviousComparisonItem =
      addCommand(sttMenu, "Review Previous Transcript Choices\u2026", &MenuBarController::onReviewPreviousComparison);
  pastePreviousDictationItem = addCommand(sttMenu, kPastePreviousDictation, &MenuBarController::onPastePreviousDictation);
  reprocessPreviousDictationItem =
      addCommand(sttMenu, "Reprocess Previous Audio", &MenuBarController::onReprocessPreviousDictation);
  // The indicator lets every click through: these rows are where the user acts on what
  // it tells.
  dropWaitingTextsItem = addCommand(sttMenu, "Drop Waiting Texts", &MenuBarController::onDropWaitingTexts);
  dismissFailedTakesItem = addCommand(sttMenu, "Dismiss Failed Takes", &MenuBarController::onDismissFailedTakes);
  // Nothing is there to act on at first. Each of these rows has a setter that enables it, and
  // render() repeats the last value set.
  for (const ItemID item : {reviewPreviousComparisonItem, pastePreviousDictationItem, reprocessPreviousDictationItem,
                            dropWaitingTextsItem, dismissFailedTakesItem}) {
    m.setEnabled(item, false);
  }
  m.addSeparator(sttMenu);
  // The id is dropped because this row's title and state are not changed afterwards.
  addCommand(sttMenu, "Rewrite Lab\u2026", &MenuBarController::onShowRewriteLab);
  m.addSeparator(sttMenu);
  // The same kind of editor as for the two gesture chords, but its parent row is in the speech
  // submenu; render() gives it the hotkey's modifiers.
  sttHotkeyEditor_ = std::make_unique<ChordEditor>(m, sttMenu, "Dictation Hotkey", [this](Modifier chord) {
    if (auto call = onSetSTTHotkey) call(chord);
  });
  m.addSeparator(sttMenu);
  sttModelStatusItem = m.addItem(sttMenu, {});
  m.setEnabled(sttModelStatusItem, false);

  // D: window search.
  windowSearchParentItem = m.addItem(top, "Window Search");
  const auto searchMenu = m.addMenu();
  m.setSubmenu(windowSearchParentItem, searchMenu);
  windowSearchEnabledItem = addToggle(searchMenu, "Enabled", &MenuBarController::onToggleWindowSearchEnabled);
  windowSearchScreenItem = addAction(searchMenu, {}, &MenuBarController::grantPermissionAction);
  // This text has to be one that fromRawValue<Permission> accepts, since grantPermissionAction()
  // parses it. The agent's screen row carries the same text and shares the handler.
  m.setRepresentedObject(windowSearchScreenItem, std::string("screenRecording"));
  m.addSeparator(searchMenu);
  m.addHeading(searchMenu, "Describe");
  for (const auto& [backend, title] : kDescribeTitles) {
    const auto item = addAction(searchMenu, title, &MenuBarController::setDescribeBackend);
    m.setRepresentedObject(item, std::string(rawValue(backend)));
    describeBackendItems.push_back({backend, item});
  }
  const auto vlmParent = m.addItem(searchMenu, "VLM Model");
  const auto vlmMenu = m.addMenu();
  m.setSubmenu(vlmParent, vlmMenu);
  for (const VLMModelSpec& spec : VLMModelCatalog::models(ModelModality::vision)) {
    const auto item = addAction(vlmMenu, spec.displayName, &MenuBarController::setVlmModel);
    // Models are identified by their repository id, an open set of strings, so setVlmModel()
    // passes the text on without parsing it.
    m.setRepresentedObject(item, spec.repoID);
    // The plain display name is kept with the id because render() builds the shown title from it
    // afresh each time.
    vlmModelItems.push_back({spec.repoID, spec.displayName, item});
  }
  m.addSeparator(searchMenu);
  searchWindowsItem = addCommand(searchMenu, "Search Windows\u2026", &MenuBarController::onSearchWindows);
  searchWindowsByVoiceItem =
      addCommand(searchMenu, "Search Windows by Voice\u2026", &MenuBarController::onSearchWindowsByVoice);
  m.addSeparator(searchMenu);
  windowSearchModelStatusItem = m.addItem(searchMenu, {});
  m.setEnabled(windowSearchModelStatusItem, false);

  // E: agent.
  agentParentItem = m.addItem(top, "Agent (experimental)");
  const auto agentMenu = m.addMenu();
  m.setSubmenu(agentParentItem, agentMenu);
  agentEnabledItem = addToggle(agentMenu, "Enabled", &MenuBarController::onToggleAgentEnabled);
  agentScreenItem = addAction(agentMenu, {}, &MenuBarController::grantPermissionAction);
  m.setRepresentedObject(agentScreenItem, std::string("screenRecording"));
  m.addSeparator(agentMenu);
  agentModeItem = m.addItem(agentMenu, {});
  m.setEnabled(agentModeItem, false);
  agentPlannerStatusItem = m.addItem(agentMenu, {});
  m.setEnabled(agentPlannerStatusItem, false);
  m.addSeparator(agentMenu);
  runAgentItem = addCommand(agentMenu, "Run Agent Goal\u2026", &MenuBarController::onRunAgentGoal);
  showScreenInventoryItem = addCommand(agentMenu, "Show Screen Inventory", &MenuBarController::onShowScreenInventory);
  // Enabled by a different rule from the two rows above; see the end of the agent part of
  // render().
  abortAgentItem = addCommand(agentMenu, "Abort (kill-switch)", &MenuBarController::onAbortAgent);

  showModelsItem = addCommand(top, "Settings\u2026", &MenuBarController::onShowModels);
  m.addSeparator(top);
  loginItem = addToggle(top, "Start at Login", &MenuBarController::onToggleStartAtLogin);
  m.addSeparator(top);
  // The title depends on whether access is granted, so it is left empty here, like the About and
  // Quit titles, which need the display name.
  accessibilityItem = addCommand(top, {}, &MenuBarController::onRequestAccessibility);
  m.addSeparator(top);
  openConfigItem = addCommand(top, "Open Config File\u2026", &MenuBarController::onOpenConfig);
  m.addSeparator(top);
  aboutItem = addCommand(top, {}, &MenuBarController::onShowAbout);
  quitItem = addCommand(top, {}, &MenuBarController::onQuit);
  m.setKeyEquivalent(quitItem, "q");
}

// Gives null when the represented object is not text. The pointer leads into the model's own item,
// so it must not be kept beyond the click being handled.
const std::string* MenuBarController::representedText(ItemID item) const {
  return std::get_if<std::string>(&model_->item(item).representedObject);
}

// Maps a clicked row back to its zone kind. A row without text, or with text that names no kind,
// is ignored without calling anything.
void MenuBarController::toggleZoneKind(ItemID item) {
  const std::string* text = representedText(item);
  if (text == nullptr) return;
  const auto kind = fromRawValue<ZoneKind>(*text);
  if (!kind) return;
  // Zones are independent switches, so the handler sends the wanted state as well as the kind: a
  // click on a ticked "Quarters (corners)" asks for false.
  const bool wanted = !model_->item(item).checked;
  if (auto call = onToggleZoneKind) call(*kind, wanted);
}

// A choice of one from several, so only the value is sent. A click on the fraction already ticked
// reports it again.
void MenuBarController::setSideFraction(ItemID item) {
  const std::string* text = representedText(item);
  if (text == nullptr) return;
  const auto fraction = fromRawValue<SideFraction>(*text);
  if (!fraction) return;
  if (auto call = onSetSideFraction) call(*fraction);
}

// Reports the engine picked and leaves the marks alone; SttMenuRoster decides in render() which
// rows are ticked.
void MenuBarController::setSTTBackend(ItemID item) {
  const std::string* text = representedText(item);
  if (text == nullptr) return;
  const auto backend = fromRawValue<Backend>(*text);
  if (!backend) return;
  if (auto call = onSetSTTBackend) call(*backend);
}

// The parsing and the guards match the other choice handlers; only the type the text is read as
// differs.
void MenuBarController::setDescribeBackend(ItemID item) {
  const std::string* text = representedText(item);
  if (text == nullptr) return;
  const auto backend = fromRawValue<DescribeBackend>(*text);
  if (!backend) return;
  if (auto call = onSetDescribeBackend) call(*backend);
}

// Serves the screen capture rows of both window search and the agent. The callback learns which
// permission is wanted but not which submenu was clicked.
void MenuBarController::grantPermissionAction(ItemID item) {
  const std::string* text = representedText(item);
  if (text == nullptr) return;
  const auto permission = fromRawValue<Permission>(*text);
  if (!permission) return;
  if (auto call = onGrantPermission) call(*permission);
}

void MenuBarController::setVlmModel(ItemID item) {
  const std::string* text = representedText(item);
  if (text == nullptr) return;
  if (auto call = onSetVlmModel) call(*text);
}

// Only a download under way or a failure is worth a note beside an engine. Other states, and an
// engine without a status, give none, so the row keeps its normal suffix.
std::optional<std::string> MenuBarController::sttTransientNote(const std::optional<ModelStatus>& status) {
  if (!status) return std::nullopt;
  switch (status->kind()) {
    case ModelStatus::Case::downloading: return "\u21BB " + status->menuLabel();
    case ModelStatus::Case::failed: return "\u26A0 " + status->menuLabel();
    default: return std::nullopt;
  }
}

// Changes the row at once and keeps the value, because render() writes this row again and would
// otherwise not know it. The similar setters below keep their values for the same reason.
void MenuBarController::setPreviousDictationAvailable(bool available) {
  previousDictationAvailable_ = available;
  model_->setEnabled(pastePreviousDictationItem, available);
}

// Stored before the title is built, since previousDictationTitle() reads the field.
void MenuBarController::setPreviousDictationNote(const std::string& note) {
  previousDictationNote_ = note;
  model_->setTitle(pastePreviousDictationItem, previousDictationTitle());
}

// The note "2 words" gives "Paste Previous Dictation (2 words)"; an empty note leaves off the
// brackets. Shared by the setter and render() so that both write the same title.
std::string MenuBarController::previousDictationTitle() const {
  return previousDictationNote_.empty() ? std::string(kPastePreviousDictation)
                                        : std::string(kPastePreviousDictation) + " (" + previousDictationNote_ + ")";
}

// Separate from the flag for the text: the audio can be available when the text is not, and the
// other way round.
void MenuBarController::setPreviousDictationAudioAvailable(bool available) {
  previousDictationAudioAvailable_ = available;
  model_->setEnabled(reprocessPreviousDictationItem, available);
}

void MenuBarController::setWaitingTextsAvailable(bool available) {
  waitingTextsAvailable_ = available;
  model_->setEnabled(dropWaitingTextsItem, available);
}

void MenuBarController::setFailedTakesAvailable(bool available) {
  failedTakesAvailable_ = available;
  model_->setEnabled(dismissFailedTakesItem, available);
}

// Redraws with the speech setting and the chosen device remembered from the last render(), so a
// device change shows without waiting for a new one.
void MenuBarController::setMicrophoneAvailability(MicrophoneAvailability availability) {
  microphone_ = std::move(availability);
  renderMicrophoneRow();
}

// No title clears and hides the row. render() does not touch this row, so the last line given
// stays until this is called again, and no field is needed.
void MenuBarController::setTakeLoss(const std::optional<std::string>& line) {
  const auto title = TakeLossMenuItem::title(line);
  model_->setTitle(sttTakeLossItem, title.value_or(""));
  model_->setHidden(sttTakeLossItem, !title);
}

// Joins inputs from two sources: the availability from its setter, and the enabled flag and device
// from render(). Either side calls this after storing its part.
void MenuBarController::renderMicrophoneRow() {
  const auto row = MicrophoneMenuItem::state(speechEnabled_, microphone_, chosenMicrophone_);
  model_->setTitle(sttMicItem, row.title);
  model_->setEnabled(sttMicItem, row.enabled);
}

void MenuBarController::setPreviousComparisonAvailable(bool available) {
  previousComparisonAvailable_ = available;
  model_->setEnabled(reviewPreviousComparisonItem, available);
}

// Writes the menu from the arguments and the flags kept by the setters, calling no callback, so it
// can be repeated freely. Titles are composed from fixed text each time and never from the title
// now shown, which keeps suffixes from piling up. The ids used here come from buildMenu().
void MenuBarController::render(const AppViewState& viewState, bool startsAtLogin, std::string_view version,
                               std::string_view displayName, const std::map<FeatureID, ModelStatus>& modelStatuses,
                               const std::map<FeatureID, std::set<Permission>>& missingPermissions,
                               const std::map<Backend, ModelStatus>& sttEngineStatuses,
                               const std::optional<std::set<Backend>>& sttDownloadedBackends,
                               const std::map<FeatureID, FeatureRunState>& featureRunStates,
                               const std::set<FeatureID>& registeredFeatures,
                               const std::optional<SpeechLanguageGap>& sttLanguageGap) {
  MenuModel& m = *model_;
  const Configuration& configuration = viewState.configuration;

  m.setTitle(statusLineItem, viewState.statusLine);

  // Gestures.
  m.setTitle(moveItem, "Move  (" + KeyNames::of(configuration.moveChord.modifiers) + ")");
  m.setChecked(moveItem, configuration.moveEnabled);
  m.setTitle(resizeItem, "Resize  (" + KeyNames::of(configuration.resizeChord.modifiers) + ")");
  m.setChecked(resizeItem, configuration.resizeEnabled);
  // The editors need the chord on each render because their next click is worked out from the
  // marks set here.
  moveChordEditor_->render(configuration.moveChord.modifiers);
  resizeChordEditor_->render(configuration.resizeChord.modifiers);
  // Comparing both rows with the one setting moves the tick from one to the other.
  m.setChecked(anchorBottomRightItem, configuration.resizeAnchor == Anchor::bottomRight);
  m.setChecked(anchorNearestItem, configuration.resizeAnchor == Anchor::nearestCorner);

  // Snapping.
  const SnapConfiguration& snap = configuration.snap;
  m.setChecked(snapEnabledItem, snap.enabled);
  m.setTitle(snapParentItem, snap.enabled ? "Snapping" : "Snapping (off)");
  for (const ZoneItem& zone : zoneItems) {
    // The mark shows whether the zone is in the set, even while snapping is off. The rows are then
    // greyed but still show which zones will be used once it is on again.
    m.setChecked(zone.item, snap.zones.count(zone.kind) != 0);
    m.setEnabled(zone.item, snap.enabled);
  }
  for (const SideFractionItem& side : sideFractionItems) {
    m.setChecked(side.item, side.fraction == snap.sideFraction);
    m.setEnabled(side.item, snap.enabled);
  }

  // Feature sections, hidden unless their feature is registered.
  m.setTitle(sttParentItem, "Speech to Text");
  // Hiding the parent takes the whole submenu out of view; the rows inside are still updated
  // below, so they are right if the feature is registered later.
  m.setHidden(sttParentItem, registeredFeatures.count(FeatureID::speechToText) == 0);
  m.setTitle(windowSearchParentItem, "Window Search");
  m.setHidden(windowSearchParentItem, registeredFeatures.count(FeatureID::windowSearch) == 0);
  m.setTitle(agentParentItem, "Agent (experimental)");
  m.setHidden(agentParentItem, registeredFeatures.count(FeatureID::agent) == 0);

  // Speech to text.
  const SpeechToTextConfiguration& stt = configuration.speechToText;
  // A gap found for a language set earlier is no longer told.
  const std::optional<SpeechLanguageGap> gap =
      sttLanguageGap && stt.language == sttLanguageGap->language ? sttLanguageGap : std::nullopt;
  m.setChecked(sttEnabledItem, stt.enabled);
  m.setEnabled(sttEnabledItem, true);
  // Goes by index because the row and its title in kBackendTitles are matched by position.
  for (std::size_t i = 0; i < sttBackendItems.size(); ++i) {
    const BackendItem& row = sttBackendItems[i];
    const ModelStatus* engineStatus = find(sttEngineStatuses, row.backend);
    std::optional<std::string> note =
        sttTransientNote(engineStatus ? std::optional<ModelStatus>(*engineStatus) : std::nullopt);
    // A language gap replaces the download or failure note of the same engine, as a row has room
    // for one note. Other engines keep theirs.
    if (gap && gap->backend == row.backend) note = "\u26A0 " + gap->note();
    // Whether the engine is downloaded has three answers: yes, no, and not known when no set was
    // passed. An absent set must not be read as an empty one, which would say that none is
    // downloaded.
    const SttRosterRowState state =
        SttMenuRoster::row(row.backend, stt.hyperMode, stt.enabled, stt.backend,
                           sttDownloadedBackends ? std::optional(sttDownloadedBackends->contains(row.backend))
                                                 : std::nullopt,
                           note);
    m.setTitle(row.item, std::string(kBackendTitles[i].title) + state.statusSuffix);
    m.setChecked(row.item, state.checked);
    m.setEnabled(row.item, state.enabled);
  }
  // The advice row follows the same gap as the note above, so the two appear and disappear
  // together.
  m.setTitle(sttLanguageAdviceItem, gap ? gap->advice() : std::string());
  m.setHidden(sttLanguageAdviceItem, !gap);
  m.setChecked(sttHyperModeItem, stt.hyperMode);
  m.setEnabled(sttHyperModeItem, stt.enabled);
  // Repeats what the setters last said. These rows do not depend on whether speech to text is
  // enabled, so earlier results stay within reach after it is turned off.
  m.setEnabled(reviewPreviousComparisonItem, previousComparisonAvailable_);
  m.setEnabled(pastePreviousDictationItem, previousDictationAvailable_);
  m.setTitle(pastePreviousDictationItem, previousDictationTitle());
  m.setEnabled(reprocessPreviousDictationItem, previousDictationAudioAvailable_);
  m.setEnabled(dropWaitingTextsItem, waitingTextsAvailable_);
  m.setEnabled(dismissFailedTakesItem, failedTakesAvailable_);
  sttHotkeyEditor_->render(stt.hotkey.modifiers);
  // Both fields must be stored before renderMicrophoneRow(), which reads them; the other way round
  // the row would show the previous configuration.
  speechEnabled_ = stt.enabled;
  chosenMicrophone_ = stt.inputDeviceUID;
  renderMicrophoneRow();
  {
    // PocketSphinx's model comes with the system: it is installed or not, never downloaded.
    const ModelStatus* status = find(modelStatuses, FeatureID::speechToText);
    // The category is taken from the effective backend, which also depends on the API settings,
    // and not straight from the one chosen. Only a system engine that reports notDownloaded is
    // worded as not installed; a missing status still shows the dash.
    const bool system = backendCategory(effectiveBackend(stt.backend, stt.api)) == BackendCategory::system;
    m.setTitle(sttModelStatusItem, system && status && status->kind() == ModelStatus::Case::notDownloaded
                                       ? std::string("Model: not installed")
                                       : statusLine("Model: ", status));
  }

  // Window search.
  const WindowSearchConfiguration& search = configuration.windowSearch;
  m.setChecked(windowSearchEnabledItem, search.enabled);
  m.setEnabled(windowSearchEnabledItem, true);
  {
    const auto row = PermissionMenuItem::state(
        "Screen capture", search.enabled,
        isGranted(missingPermissions, FeatureID::windowSearch, Permission::screenRecording));
    m.setTitle(windowSearchScreenItem, row.title);
    m.setEnabled(windowSearchScreenItem, row.enabled);
  }
  // The on-device vision models are MLX models: where MLX does not run, the describe mode
  // and every model row say so, as the Models pane does, and none can be chosen.
  const bool onDeviceRuns = PlatformAvailability::runsHere(BackendCategory::mlx);
  // The leading spaces are part of the suffix, so it can be put straight after a row title.
  const std::string notAvailable = "  \u2014  " + std::string(PlatformAvailability::kNotAvailableText);
  for (std::size_t i = 0; i < describeBackendItems.size(); ++i) {
    const DescribeItem& row = describeBackendItems[i];
    // Only the on-device row depends on the platform. With search enabled and MLX not running
    // here, "OCR text" stays enabled while "On-device VLM" is greyed and says why.
    const bool onDevice = row.backend == DescribeBackend::onDeviceVLM;
    m.setTitle(row.item, std::string(kDescribeTitles[i].title) + (onDevice && !onDeviceRuns ? notAvailable : ""));
    m.setChecked(row.item, row.backend == search.describeBackend);
    m.setEnabled(row.item, search.enabled && (!onDevice || onDeviceRuns));
  }
  const ModelStatus* searchStatus = find(modelStatuses, FeatureID::windowSearch);
  // Tells the model rows whether the on-device model is in use at all, so that the status passed
  // with it can be judged: the same status entry also serves the other describe modes.
  const bool vlmActive = search.enabled && search.describeBackend == DescribeBackend::onDeviceVLM;
  for (const VlmModelItem& row : vlmModelItems) {
    const auto spec = VLMModelCatalog::spec(row.id, ModelModality::vision);
    // A model the catalog no longer finds is treated as supported, so a failed lookup alone does
    // not mark the row as unsupported.
    auto state = VlmMenuRow::row(row.title, row.id == search.vlmModel, spec ? spec->runtimeSupported : true,
                                 vlmActive, searchStatus ? std::optional<ModelStatus>(*searchStatus) : std::nullopt);
    // Overrides the title and the enabled state but not the check mark, so the configured model
    // can still be seen where none can be chosen.
    if (!onDeviceRuns) {
      state.title = row.title + notAvailable;
      state.enabled = false;
    }
    m.setTitle(row.item, state.title);
    m.setChecked(row.item, state.checked);
    m.setEnabled(row.item, state.enabled);
  }
  // Goes by the run state and not the setting: a feature that is enabled but not running has
  // nothing to carry out a search.
  const bool searchRunning = isRunning(featureRunStates, FeatureID::windowSearch);
  m.setEnabled(searchWindowsItem, searchRunning);
  m.setEnabled(searchWindowsByVoiceItem, searchRunning);
  // The order matters. The platform limit comes first, since a model status would mislead where
  // the model cannot run; the modes without a vision model come next; what remains shows the real
  // status.
  if (search.describeBackend == DescribeBackend::onDeviceVLM && !onDeviceRuns) {
    m.setTitle(windowSearchModelStatusItem, "VLM: " + std::string(PlatformAvailability::kNotAvailableText));
  } else if (search.describeBackend == DescribeBackend::off || search.describeBackend == DescribeBackend::ocrOnly) {
    // No vision model describes windows then: the status found for the mode (the OCR
    // engine's) says nothing of one.
    m.setTitle(windowSearchModelStatusItem, "VLM: not used");
  } else {
    m.setTitle(windowSearchModelStatusItem, statusLine("VLM: ", searchStatus));
  }

  // Agent.
  const AgentConfiguration& agent = configuration.agent;
  m.setChecked(agentEnabledItem, agent.enabled);
  m.setEnabled(agentEnabledItem, true);
  {
    // Uses the agent's own entry in the missing permissions, so this row can differ from the one
    // under Window Search.
    const auto row = PermissionMenuItem::state("Screen capture", agent.enabled,
                                               isGranted(missingPermissions, FeatureID::agent, Permission::screenRecording));
    m.setTitle(agentScreenItem, row.title);
    m.setEnabled(agentScreenItem, row.enabled);
  }
  // Shows the raw value of the policy mode, so a renamed raw value also changes what the user
  // reads.
  m.setTitle(agentModeItem, "Mode: " + std::string(rawValue(agent.policy.mode)));
  // An endpoint with no address has no model to fetch: the row says what the Agent pane
  // says of it.
  if (agent.vlmPlanner.backend != VLMPlannerConfiguration::Backend::mlx && agent.vlmPlanner.api.baseURL.empty()) {
    // Applies to API planners only; the on-device planner has no address and goes to the status
    // line below.
    m.setTitle(agentPlannerStatusItem, "Planner: " + std::string(APIEndpointConfig::kNoAddressText));
  } else {
    m.setTitle(agentPlannerStatusItem, statusLine("Planner: ", find(modelStatuses, FeatureID::agent)));
  }
  const bool agentRunning = isRunning(featureRunStates, FeatureID::agent);
  m.setEnabled(runAgentItem, agentRunning);
  m.setEnabled(showScreenInventoryItem, agentRunning);
  // Follows the setting and not the run state, so the kill switch stays within reach while the
  // agent is enabled, even if the feature is not reported as running.
  m.setEnabled(abortAgentItem, agent.enabled);

  // Bottom section.
  m.setChecked(loginItem, startsAtLogin);
  // Once granted, the row is ticked and disabled because there is nothing left to ask for. In any
  // other state it stays enabled, and a click calls onRequestAccessibility.
  const bool granted = viewState.accessibilityRow == AccessibilityRow::granted;
  m.setTitle(accessibilityItem, granted ? "Accessibility: granted \u2713" : "Accessibility: grant\u2026");
  m.setChecked(accessibilityItem, granted);
  m.setEnabled(accessibilityItem, !granted);
  // The version is shown as passed in: "1.0" under the name "App" reads "About App  —  1.0".
  m.setTitle(aboutItem, "About " + std::string(displayName) + "  \u2014  " + std::string(version));
  m.setTitle(quitItem, "Quit " + std::string(displayName));
}

}  // namespace kestrova
