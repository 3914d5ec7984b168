#pragma once
// The pure logic of one window gesture: a reducer that consumes gesture events and
// returns the effects to perform, in order (write a frame, finish the window, show or
// hide the snap preview). Effect lists are fixed-capacity, so a pointer move allocates
// nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "kit/accessibility/window_committing.h"
#include "kit/engine/gesture_plan.h"
#include "kit/engine/inline_list.h"
#include "kit/geometry/display_geometry.h"
#include "kit/geometry/frame_plan.h"
#include "kit/geometry/zone_preview.h"
#include "kit/input/gesture.h"

namespace kestrova {

class GestureMachine {
 public:
  enum class State { idle, armed, dragging };

  // What the engine has prepared for a gesture that may begin.
  struct BeginContext {
    GesturePlan plan;
    std::shared_ptr<WindowCommitting> commit;
  };

  struct Event {
    // The recognized gesture changed; a move or resize with a context arms the machine.
    struct IntentChanged {
      Gesture gesture = Gesture::none;
      std::optional<BeginContext> begin;
    };
    // The pointer moved; `display` is the display it is on, when known.
    struct CursorMoved {
      Point point;
      std::optional<DisplayGeometry> display;
    };
    struct ConfigChanged {};
    struct Cancel {};

    std::variant<IntentChanged, CursorMoved, ConfigChanged, Cancel> value;

    static Event intentChanged(Gesture gesture, std::optional<BeginContext> begin = std::nullopt) {
      return {IntentChanged{gesture, std::move(begin)}};
    }
    static Event cursorMoved(Point point, std::optional<DisplayGeometry> display = std::nullopt) {
      return {CursorMoved{point, std::move(display)}};
    }
    static Event configChanged() { return {ConfigChanged{}}; }
    static Event cancel() { return {Cancel{}}; }
  };

  struct Effect {
    enum class Kind { commit, finish, showPreview, hidePreview };

    struct Commit {
      FramePlan plan;
      std::shared_ptr<WindowCommitting> to;
      bool operator==(const Commit&) const = default;  // the window by identity
    };
    struct Finish {
      std::shared_ptr<WindowCommitting> window;
      bool operator==(const Finish&) const = default;
    };
    struct ShowPreview {
      ZonePreview preview;
      bool operator==(const ShowPreview&) const = default;
    };
    struct HidePreview {
      bool operator==(const HidePreview&) const = default;
    };

    std::variant<Commit, Finish, ShowPreview, HidePreview> value;

    static Effect commit(FramePlan plan, std::shared_ptr<WindowCommitting> to) {
      return {Commit{plan, std::move(to)}};
    }
    static Effect finish(std::shared_ptr<WindowCommitting> window) { return {Finish{std::move(window)}}; }
    static Effect showPreview(ZonePreview preview) { return {ShowPreview{preview}}; }
    static Effect hidePreview() { return {HidePreview{}}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class T>
    const T* as() const {
      return std::get_if<T>(&value);
    }
    bool operator==(const Effect&) const = default;
  };

  // At most three effects come from one event (final commit, hidePreview, finish).
  using Effects = InlineList<Effect, 4>;

  GestureMachine() = default;

  // One event in, the effects to perform in list order out.
  Effects reduce(Event event);

  // The same, without building an Event (the engine's hot path).
  Effects cursorMoved(Point point, const std::optional<DisplayGeometry>& display);

  State state() const { return state_; }
  const std::optional<GesturePlan>& plan() const { return plan_; }
  const std::shared_ptr<WindowCommitting>& commitTarget() const { return commit_; }
  const std::optional<ZonePreview>& lastProposal() const { return lastProposal_; }
  const std::optional<Rect>& lastFollowedFrame() const { return lastFollowedFrame_; }

 private:
  Effects intentChanged(Gesture gesture, std::optional<BeginContext> begin);
  // Closes the gesture: commits a pending zone (or re-commits a corner resize as a
  // verified full frame), hides the preview and finishes the window.
  Effects end();
  // Abandons the gesture: hides the preview and finishes the window, writing nothing.
  Effects cancel();
  void reset();

  State state_ = State::idle;
  std::optional<GesturePlan> plan_;
  std::shared_ptr<WindowCommitting> commit_;
  std::optional<ZonePreview> lastProposal_;
  std::optional<Rect> lastFollowedFrame_;
};

}  // namespace kestrova
