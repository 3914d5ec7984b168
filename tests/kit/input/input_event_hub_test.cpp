/*
 * Exercises a hub that shares one event source among several subscriptions, using a fake source
 * that counts its starts and stops. Events emitted by the fake pass through the hub to the
 * handlers of matching subscriptions, which write named lines into a journal for comparison. The
 * tests also follow the source's lifetime: it starts for the first subscriber, stops after the
 * last or with the hub, and must end up stopped when a start fails or is cancelled midway.
 */
#include "kit/input/input_event_hub.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace kestrova {
namespace {

// Stands in for the real event source. Holding a handler is what counts as running, so emit does
// nothing before a successful start or after a stop.
class FakeSource final : public EventTapping {
 public:
  bool start(Handler handler) override {
    ++starts;
    // The hook runs before the handler is stored and before the result is decided, which lets a
    // test call back into the hub while its start is still in progress.
    if (duringStart) duringStart();
    if (!startSucceeds) return false;
    handler_ = std::move(handler);
    return true;
  }
  void stop() override {
    ++stops;
    handler_ = nullptr;
  }
  void emit(const InputEvent& event) const {
    if (handler_) handler_(event);
  }
  bool running() const { return static_cast<bool>(handler_); }

  int starts = 0;
  int stops = 0;
  bool startSucceeds = true;
  std::function<void()> duringStart;

 private:
  Handler handler_;
};

// Records which subscriber received which event, by name.
struct Journal {
  std::vector<std::string> lines;
  EventTapping::Handler handler(std::string name) {
    // The handler captures the journal by pointer and the name by value, so the journal must stay
    // in place and outlive any call to the handler.
    return [this, name](const InputEvent& event) {
      lines.push_back(name + ":" + std::to_string(static_cast<int>(event.kind())));
    };
  }
};

// Builds the same text as Journal::handler; the two formats must stay equal or the comparisons
// fail.
std::string line(const std::string& name, InputEvent::Kind kind) {
  return name + ":" + std::to_string(static_cast<int>(kind));
}

TEST(InputEventHub, DeliversEachKindOnlyToItsSubscribersAndInterruptionsToAll) {
  auto source = std::make_shared<FakeSource>();
  auto hub = InputEventHub::make(source);
  Journal journal;
  // The subscriptions start in the order flags, gestures, clicks, and the expected lines below
  // rely on delivery in that order.
  auto flagsOnly = hub->subscription(EventKinds::flags);
  auto gestures = hub->subscription(EventKinds::windowGestures);
  auto clicks = hub->subscription(EventKinds::clicks);
  ASSERT_TRUE(flagsOnly->start(journal.handler("flags")));
  ASSERT_TRUE(gestures->start(journal.handler("gestures")));
  ASSERT_TRUE(clicks->start(journal.handler("clicks")));

  using K = InputEvent::Kind;
  struct Case {
    InputEvent event;
    std::vector<std::string> expected;
  };
  // The kinds overlap: a modifier change reaches both flags and gestures, while a mouse press
  // reaches clicks but not gestures. An interruption goes to the three of them whatever kinds they
  // asked for.
  const std::vector<Case> cases = {
      {InputEvent::modifiersChanged(Modifier::fn | Modifier::option, {1, 2}),
       {line("flags", K::modifiersChanged), line("gestures", K::modifiersChanged)}},
      {InputEvent::mouseMoved({3, 4}), {line("gestures", K::mouseMoved)}},
      {InputEvent::mouseDown({3, 4}), {line("clicks", K::mouseDown)}},
      {InputEvent::keyDown(KeyCode::escape, Modifier{}), {line("gestures", K::keyDown)}},
      {InputEvent::keyUp(KeyCode::escape, Modifier{}), {line("gestures", K::keyUp)}},
      {InputEvent::inputInterrupted(),
       {line("flags", K::inputInterrupted), line("gestures", K::inputInterrupted),
        line("clicks", K::inputInterrupted)}},
  };
  for (const auto& c : cases) {
    journal.lines.clear();
    source->emit(c.event);
    EXPECT_EQ(journal.lines, c.expected) << "event kind " << static_cast<int>(c.event.kind());
  }
  // Three subscriptions were started, yet they share a single start of the source.
  EXPECT_EQ(source->starts, 1);
}

TEST(InputEventHub, StartsTheSourceWithTheFirstSubscriberAndStopsItWithTheLast) {
  auto source = std::make_shared<FakeSource>();
  auto hub = InputEventHub::make(source);
  Journal journal;
  auto a = hub->subscription(EventKinds::all);
  auto b = hub->subscription(EventKinds::mouse);

  ASSERT_TRUE(a->start(journal.handler("a")));
  ASSERT_TRUE(b->start(journal.handler("b")));
  EXPECT_EQ(source->starts, 1);

  // Starting again replaces the handler and keeps one entry.
  ASSERT_TRUE(a->start(journal.handler("a2")));
  EXPECT_EQ(hub->subscriberCount(), 2u);
  source->emit(InputEvent::mouseMoved({0, 0}));
  EXPECT_EQ(journal.lines, (std::vector<std::string>{line("a2", InputEvent::Kind::mouseMoved),
                                                     line("b", InputEvent::Kind::mouseMoved)}));

  // One subscriber remains after this, so the source has to keep running.
  a->stop();
  EXPECT_EQ(source->stops, 0);
  EXPECT_TRUE(hub->isSourceRunning());
  b.reset();  // destroying a subscription stops it
  EXPECT_EQ(source->stops, 1);
  EXPECT_FALSE(hub->isSourceRunning());
  EXPECT_EQ(hub->subscriberCount(), 0u);

  // A new subscription starts the source again.
  auto c = hub->subscription(EventKinds::flags);
  ASSERT_TRUE(c->start(journal.handler("c")));
  EXPECT_EQ(source->starts, 2);

  // The subscription c outlives the hub here. It must not keep the hub alive, and its later start
  // has to return false rather than reach a destroyed hub.
  hub.reset();  // destroying the hub stops its running source
  EXPECT_EQ(source->stops, 2);
  EXPECT_FALSE(c->start(journal.handler("c")));  // the hub is gone
}

TEST(InputEventHub, StopDuringStartLeavesTheSubscriptionIdleAndReportsFailure) {
  auto source = std::make_shared<FakeSource>();
  auto hub = InputEventHub::make(source);
  Journal journal;
  auto subscription = hub->subscription(EventKinds::windowGestures);
  // Cancels the subscription from inside the source's own start. The fake still reports success
  // afterwards, so the hub has to notice that nobody is left and undo the start.
  source->duringStart = [&] { subscription->stop(); };

  EXPECT_FALSE(subscription->start(journal.handler("s")));
  EXPECT_EQ(hub->subscriberCount(), 0u);
  EXPECT_FALSE(hub->isSourceRunning());
  // The cancelled start costs exactly one stop, neither zero nor two.
  EXPECT_EQ(source->stops, 1);
  source->emit(InputEvent::mouseMoved({1, 1}));
  EXPECT_TRUE(journal.lines.empty());

  // The subscription is idle, so a later start works normally.
  source->duringStart = nullptr;
  EXPECT_TRUE(subscription->start(journal.handler("s")));
  EXPECT_EQ(hub->subscriberCount(), 1u);
}

TEST(InputEventHub, SourceThatFailsToStartRemovesTheSubscriber) {
  testing::ScopedLogCapture log;
  auto source = std::make_shared<FakeSource>();
  source->startSucceeds = false;
  auto hub = InputEventHub::make(source);
  Journal journal;
  auto subscription = hub->subscription(EventKinds::all);

  // The subscriber must be removed when the source refuses, or the hub would count a subscriber
  // that can receive nothing.
  EXPECT_FALSE(subscription->start(journal.handler("s")));
  EXPECT_EQ(hub->subscriberCount(), 0u);
  EXPECT_FALSE(hub->isSourceRunning());
  EXPECT_TRUE(log->contains("shared input event hub failed to start"));

  // Stopping a subscription that never started does not stop the source.
  subscription->stop();
  EXPECT_EQ(source->stops, 0);
}

}  // namespace
}  // namespace kestrova
