#pragma once
// The status menu: the program's main user surface. It shows the current state (status
// line, permissions, engine and model states) and offers every quick setting and
// command. It holds no settings and decides nothing about them:
// - out: each item calls one of 35 optional callbacks (onToggleMove ... onQuit); an unset
//   callback makes its item do nothing;
// - in: render() receives the whole visible state and rewrites titles, check marks,
//   enabled and hidden flags of the items built at construction, never adding any.
//
// Main thread only. The menu lives in a toolkit-free MenuModel; a toolkit adapter
// mirrors it on screen and reports the user's clicks back through MenuModel::activate.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/accessibility/permission.h"
#include "kit/config/configuration.h"
#include "kit/features/feature_id.h"
#include "kit/features/feature_run_state.h"
#include "kit/geometry/side_fraction.h"
#include "kit/geometry/zone_kind.h"
#include "kit/menu/chord_editor.h"
#include "kit/menu/menu_model.h"
#include "kit/models/model_status.h"
#include "kit/state/app_state_machine.h"
#include "kit/stt/microphone_availability.h"
#include "kit/stt/speech_language_gap.h"

namespace kestrova {

class MenuBarController {
 public:
  using ItemID = MenuModel::ItemID;
  using Backend = SpeechToTextConfiguration::Backend;
  using DescribeBackend = WindowSearchConfiguration::DescribeBackend;

  // The status icon: a themed symbol when the platform has one, else this one letter.
  static constexpr std::string_view statusToolTip = "kestrova";
  static constexpr std::string_view statusAccessibilityDescription = "kestrova";
  static std::string statusFallbackTitle();  // "K"

  // Builds the whole menu. Titles that render() owns stay empty until the first render.
  MenuBarController();
  MenuBarController(const MenuBarController&) = delete;
  MenuBarController& operator=(const MenuBarController&) = delete;

  MenuModel& model() { return *model_; }
  const MenuModel& model() const { return *model_; }
  // Shared so that an adapter can hold the model weakly: a click arriving after the
  // controller is gone then does nothing.
  const std::shared_ptr<MenuModel>& sharedModel() const { return model_; }

  void render(const AppViewState& viewState, bool startsAtLogin, std::string_view version,
              std::string_view displayName, const std::map<FeatureID, ModelStatus>& modelStatuses,
              const std::map<FeatureID, std::set<Permission>>& missingPermissions,
              const std::map<Backend, ModelStatus>& sttEngineStatuses,
              const std::optional<std::set<Backend>>& sttDownloadedBackends,
              const std::map<FeatureID, FeatureRunState>& featureRunStates,
              const std::set<FeatureID>& registeredFeatures,
              const std::optional<SpeechLanguageGap>& sttLanguageGap = std::nullopt);

  // Store the flag and enable or disable the recovery command at once; render applies
  // the stored flags again.
  void setPreviousDictationAvailable(bool available);
  // What the Paste Previous Dictation row says after its name (why its text was refused);
  // empty: its name alone.
  void setPreviousDictationNote(const std::string& note);
  void setPreviousDictationAudioAvailable(bool available);
  void setPreviousComparisonAvailable(bool available);
  // "Drop Waiting Texts" while texts wait, "Dismiss Failed Takes" while failed takes are
  // told.
  void setWaitingTextsAvailable(bool available);
  void setFailedTakesAvailable(bool available);
  // What the sound server offers to record from; the microphone row says it at once and at
  // each render.
  void setMicrophoneAvailability(MicrophoneAvailability availability);
  // What the last take lost or did not record (none: nothing, or a new take records).
  void setTakeLoss(const std::optional<std::string>& line);

  // The note of a speech engine's row: "↻ downloading…", "↻ downloading 50%",
  // "⚠ failed (<message>)"; none for every other status. An engine without a model for
  // the language set (sttLanguageGap) says so instead, "⚠ no model for de-DE (models
  // found: en-US)", and the row below the engines, hidden otherwise, says what to change.
  static std::optional<std::string> sttTransientNote(const std::optional<ModelStatus>& status);

  // Outward actions. A toggle passes the negation of its item's check mark at the click.
  std::function<void(bool)> onToggleMove;
  std::function<void(bool)> onToggleResize;
  std::function<void(Modifier)> onSetMoveChord;
  std::function<void(Modifier)> onSetResizeChord;
  std::function<void(Anchor)> onSetAnchor;
  std::function<void(bool)> onToggleSnapEnabled;
  std::function<void(ZoneKind, bool)> onToggleZoneKind;
  std::function<void(SideFraction)> onSetSideFraction;
  std::function<void(bool)> onToggleSTTEnabled;
  std::function<void(Backend)> onSetSTTBackend;
  std::function<void(bool)> onToggleHyperMode;
  std::function<void()> onReviewPreviousComparison;
  std::function<void()> onPastePreviousDictation;
  std::function<void()> onReprocessPreviousDictation;
  std::function<void()> onDropWaitingTexts;
  std::function<void()> onDismissFailedTakes;
  std::function<void()> onShowRewriteLab;
  std::function<void(bool)> onToggleAgentEnabled;
  std::function<void()> onRunAgentGoal;
  std::function<void()> onShowScreenInventory;
  std::function<void()> onAbortAgent;
  std::function<void(bool)> onToggleWindowSearchEnabled;
  std::function<void(DescribeBackend)> onSetDescribeBackend;
  std::function<void()> onSearchWindows;
  std::function<void()> onSearchWindowsByVoice;
  std::function<void(Modifier)> onSetSTTHotkey;
  std::function<void(const std::string&)> onSetVlmModel;
  std::function<void()> onShowModels;
  std::function<void(Permission)> onGrantPermission;
  std::function<void(bool)> onToggleStartAtLogin;
  std::function<void()> onRequestAccessibility;
  std::function<void()> onOpenConfig;
  std::function<void()> onMenuWillOpen;
  std::function<void()> onShowAbout;
  std::function<void()> onQuit;

  // The items, for adapters and tests.
  ItemID statusLineItem = 0, moveItem = 0, resizeItem = 0;
  ItemID anchorBottomRightItem = 0, anchorNearestItem = 0;
  ItemID snapParentItem = 0, snapEnabledItem = 0;
  struct ZoneItem {
    ZoneKind kind;
    ItemID item;
  };
  std::vector<ZoneItem> zoneItems;
  struct SideFractionItem {
    SideFraction fraction;
    ItemID item;
  };
  std::vector<SideFractionItem> sideFractionItems;
  ItemID sttParentItem = 0, sttEnabledItem = 0, sttHyperModeItem = 0;
  ItemID reviewPreviousComparisonItem = 0, pastePreviousDictationItem = 0, reprocessPreviousDictationItem = 0;
  ItemID dropWaitingTextsItem = 0, dismissFailedTakesItem = 0;
  struct BackendItem {
    Backend backend;
    ItemID item;
  };
  std::vector<BackendItem> sttBackendItems;
  ItemID sttLanguageAdviceItem = 0;
  ItemID windowSearchParentItem = 0, windowSearchEnabledItem = 0;
  struct DescribeItem {
    DescribeBackend backend;
    ItemID item;
  };
  std::vector<DescribeItem> describeBackendItems;
  ItemID searchWindowsItem = 0, searchWindowsByVoiceItem = 0;
  struct VlmModelItem {
    std::string id;
    std::string title;
    ItemID item;
  };
  std::vector<VlmModelItem> vlmModelItems;
  ItemID sttModelStatusItem = 0, windowSearchModelStatusItem = 0;
  ItemID agentParentItem = 0, agentEnabledItem = 0, agentScreenItem = 0, agentModeItem = 0,
         agentPlannerStatusItem = 0, runAgentItem = 0, showScreenInventoryItem = 0, abortAgentItem = 0;
  ItemID showModelsItem = 0, sttMicItem = 0, sttTakeLossItem = 0, windowSearchScreenItem = 0;
  ItemID loginItem = 0, accessibilityItem = 0, openConfigItem = 0, aboutItem = 0, quitItem = 0;

  ChordEditor& moveChordEditor() { return *moveChordEditor_; }
  ChordEditor& resizeChordEditor() { return *resizeChordEditor_; }
  ChordEditor& sttHotkeyEditor() { return *sttHotkeyEditor_; }

 private:
  void buildMenu();
  // An item whose action calls `handler` with the item.
  ItemID addAction(MenuModel::MenuID menu, std::string title, void (MenuBarController::*handler)(ItemID));
  ItemID addCommand(MenuModel::MenuID menu, std::string title, std::function<void()> MenuBarController::*callback);
  ItemID addToggle(MenuModel::MenuID menu, std::string title, std::function<void(bool)> MenuBarController::*callback);

  void toggleZoneKind(ItemID item);
  void setSideFraction(ItemID item);
  void setSTTBackend(ItemID item);
  void setDescribeBackend(ItemID item);
  void grantPermissionAction(ItemID item);
  void setVlmModel(ItemID item);
  const std::string* representedText(ItemID item) const;
  void renderMicrophoneRow();

  std::shared_ptr<MenuModel> model_;
  std::unique_ptr<ChordEditor> moveChordEditor_, resizeChordEditor_, sttHotkeyEditor_;
  bool previousComparisonAvailable_ = false;
  bool previousDictationAvailable_ = false;
  std::string previousDictationNote_;
  std::string previousDictationTitle() const;
  bool previousDictationAudioAvailable_ = false;
  bool waitingTextsAvailable_ = false;
  bool failedTakesAvailable_ = false;
  MicrophoneAvailability microphone_;
  // The dictation settings of the last render that the microphone row reads.
  bool speechEnabled_ = false;
  std::optional<std::string> chosenMicrophone_;
};

}  // namespace kestrova
