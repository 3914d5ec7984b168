/*
 * Turns gesture events into an ordered list of effects for one window and performs none of them
 * itself. A context arms the machine, a pointer position far enough from the start sets it
 * dragging, and an end or a cancel brings it back to idle. During a drag the plan gives a frame
 * for each position, while lastProposal_ and lastFollowedFrame_ keep what the closing commit will
 * need.
 */
#include "kit/engine/gesture_machine.h"

#include <cmath>

namespace kestrova {

GestureMachine::Effects GestureMachine::reduce(Event event) {
  return std::visit(
      [this](auto&& e) -> Effects {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::IntentChanged>) {
          return intentChanged(e.gesture, std::move(e.begin));
        } else if constexpr (std::is_same_v<E, Event::CursorMoved>) {
          return cursorMoved(e.point, e.display);
        } else if constexpr (std::is_same_v<E, Event::ConfigChanged>) {
          // A configuration change closes the gesture like a release, so a zone on offer is still
          // committed.
          return end();
        } else {
          return cancel();
        }
      },
      event.value);
}

GestureMachine::Effects GestureMachine::intentChanged(Gesture gesture, std::optional<BeginContext> begin) {
  // An ongoing gesture is always closed before anything new starts.
  Effects effects = end();
  // Without a context the machine stays idle and the result holds only what closed the previous
  // gesture.
  if (gesture != Gesture::none && begin) {
    state_ = State::armed;
    plan_.emplace(std::move(begin->plan));
    commit_ = std::move(begin->commit);
    lastProposal_.reset();
    lastFollowedFrame_.reset();
  }
  return effects;
}

GestureMachine::Effects GestureMachine::cursorMoved(Point point, const std::optional<DisplayGeometry>& display) {
  Effects effects;
  if (state_ == State::idle || !plan_ || !commit_) return effects;

  const GestureStart& start = plan_->start;
  const Vector delta = plan_->delta(point);
  if (state_ == State::armed) {
    // Measured straight from the start, not along the path: with a threshold of 5, a delta of (3,
    // 4) gives 5 and starts the drag. Once dragging, coming back nearer does not stop the writes.
    if (std::hypot(delta.dx, delta.dy) < start.activationThreshold) return effects;
    state_ = State::dragging;
  }

  const Rect frame = plan_->followFrame(point);
  lastFollowedFrame_ = frame;
  effects.push_back(Effect::commit(FramePlan{frame, start.strategy.writePlan()}, commit_));

  // Only the zones are compared: a zone that stays keeps its first preview frame.
  std::optional<ZonePreview> proposal = plan_->pendingProposal(point, display);
  const bool sameZone = proposal.has_value() == lastProposal_.has_value() &&
                        (!proposal || proposal->zone == lastProposal_->zone);
  if (!sameZone) {
    effects.push_back(proposal ? Effect::showPreview(*proposal) : Effect::hidePreview());
    lastProposal_ = proposal;
  }
  return effects;
}

GestureMachine::Effects GestureMachine::end() {
  Effects effects;
  if (state_ == State::idle) return effects;

  if (state_ == State::dragging) {
    // The zone was only previewed so far, and the window still has the frame that followed the
    // pointer.
    if (lastProposal_ && commit_) {
      effects.push_back(
          Effect::commit(FramePlan{lastProposal_->frame, WindowWritePlan::verifiedFullFrame}, commit_));
      effects.push_back(Effect::hidePreview());
    } else if (plan_ && commit_ && lastFollowedFrame_) {
      const GeometryStrategy& strategy = plan_->start.strategy;
      if (strategy.case_ == GeometryStrategy::Case::resizeCorner &&
          strategy.corner != WindowFrame::Corner::bottomRight) {
        effects.push_back(
            Effect::commit(FramePlan{*lastFollowedFrame_, WindowWritePlan::verifiedFullFrame}, commit_));
      }
    }
  }
  // Finish comes last, after any closing commit to the same window.
  if (commit_) effects.push_back(Effect::finish(commit_));
  reset();
  return effects;
}

GestureMachine::Effects GestureMachine::cancel() {
  Effects effects;
  if (lastProposal_) effects.push_back(Effect::hidePreview());
  if (commit_) effects.push_back(Effect::finish(commit_));
  reset();
  return effects;
}

void GestureMachine::reset() {
  state_ = State::idle;
  plan_.reset();
  commit_.reset();
  lastProposal_.reset();
  lastFollowedFrame_.reset();
}

}  // namespace kestrova
