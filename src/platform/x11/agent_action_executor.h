#pragma once
// The agent's live seams on X: its actions as XTest input, the settle after each action,
// and the audit observer on the event tap.
//
//  - Clicks move the pointer to the point and press there (double and triple clicks as
//    repeated presses), a drag presses at its start, moves in steps and releases at its
//    end, a scroll is wheel buttons 4–7. Typed text goes key by key, each character on its
//    key in the keyboard's active layout group (XTestInputPoster::planTyping): a character
//    the group lacks is typed on a key lent to it, every such key lent before the first
//    character goes out and the clients given time to read the new map. A text goes whole
//    or not at all: one holding a control character, or needing more keys than the map
//    has free, is not typed ("nothing typed: " and how many of its characters have no
//    key). Lent keys stay lent after the action, for clients that read their queue late,
//    until a later text needs them or the executor ends. Chords
//    and the standard shortcuts are mapped by meaning: command → Control, option → Alt,
//    control → Control, shift → Shift; fn is dropped.
//  - One action is bounded: 1…50 scroll clicks, hold and wait times 0…5000 ms (a wait ends
//    early once the stop token asks), and nothing is posted for a point outside every
//    monitor.
//  - The run's stop token is read before every press and every pointer motion: once it
//    is requested nothing new goes out (keys and buttons already down are released), and
//    the action ends as "stopped before any input was posted" or, when part of it went
//    out, "stopped part way: <preview>" (executed, not successful).
//  - Keyboard input (typed text, chords, shortcuts, held keys) goes only to the window the
//    frontmost seam named last, the one the gate allowed: when another window holds the
//    focus (the program's own confirmation closing, a desktop that focuses the window
//    under the pointer) that window is asked to the front and has 2 s to take the focus,
//    else nothing is typed ("the allowed window did not take the keyboard focus"). Typed
//    text stops when the focus leaves it between two characters.
//  - raiseWindow goes through the window raise; snap, maximize and minimize act on the
//    frontmost window through the window layer.
//  - Every posted key or button event takes a stamp from the audit log set for the goal
//    run (when one is set) and goes on the posted-input FIFO with it.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/agent/agent_seams.h"
#include "kit/agent/input_audit_log.h"
#include "kit/geometry/side_fraction.h"
#include "kit/support/clock.h"
#include "kit/window_search/window_search_seams.h"
#include "platform/x11/xinput_event_tap.h"

namespace kestrova::x11 {

class Connection;
class XFrontmostApp;
class XTestInputPoster;
class XWindowController;

// Owns its poster, its connection and (unless given) its window raise and window layer.
// The agent loop calls execute() one action at a time from its thread; setAuditLog and
// setStopToken may come from any thread (they take effect with the next action).
class XActionExecutor final : public ActionExecuting {
 public:
  struct Options {
    std::string display;                        // empty: $DISPLAY
    std::shared_ptr<WindowFocusing> focuser;    // null: an XWindowFocuser of its own
    double snapGap = 0;                         // points around a snapped frame
    SideFraction sideFraction = SideFraction::half;
    std::shared_ptr<XFrontmostApp> frontmost;   // the gate's frontmost seam; null: no focus check
  };

  static constexpr std::int64_t kMaxScrollClicks = 50;
  static constexpr std::int64_t kMaxHoldMilliseconds = 5000;

  // Nothing when no X display with XTEST is reachable.
  static std::shared_ptr<XActionExecutor> open(Options options);
  ~XActionExecutor() override;

  ActionResult execute(const AgentAction& action) override;

  // The goal run's audit log (null: events go unstamped).
  void setAuditLog(std::shared_ptr<InputAuditLog> log);
  // Waits and key holds end early once `stop` is requested.
  void setStopToken(std::stop_token stop);

 private:
  struct Impl;
  explicit XActionExecutor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Waits for the screen after an action: a round trip to the server (every request sent
// before has been handled), then a short pause for clients to redraw (0…1000 ms). Owns
// its connection; any thread.
class XStateSettler final : public StateSettling {
 public:
  explicit XStateSettler(std::string display = {}, std::chrono::milliseconds pause = std::chrono::milliseconds(150));
  ~XStateSettler() override;
  void settle(const AgentAction& after) override;

 private:
  const std::string display_;
  const std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

// Records the raw key and button events of the event tap into the goal run's audit log
// while the run lasts: events matched to the posted-input FIFO with the sequence of their
// stamp, every other event without one and with no characters (the user's keystrokes
// never reach a report). Keys are recorded by X key code, buttons by number. Owns its
// place as the tap's raw observer until destroyed; begin/end from any thread.
class InputAuditObserver {
 public:
  InputAuditObserver(std::shared_ptr<XInputEventTap> tap, std::shared_ptr<Clock> clock);
  ~InputAuditObserver();
  InputAuditObserver(const InputAuditObserver&) = delete;
  InputAuditObserver& operator=(const InputAuditObserver&) = delete;

  // Records into `log` from now until end() (a second begin replaces the log).
  void begin(std::shared_ptr<InputAuditLog> log);
  void end();

 private:
  struct State;
  std::shared_ptr<XInputEventTap> tap_;
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::x11
