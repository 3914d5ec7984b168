#pragma once
// The program's one listen-only input source on X: XInput2 raw events (keys, pointer
// motion, button presses) selected on the root window, read on a thread of its own
// over a connection of its own.
//
//  - Held modifiers are tracked per key from the keys' keysyms, so side bits are exact
//    and a key counts by any of its keysyms (Hyper_L at the second level is fn).
//  - Keys are delivered with the program's virtual key codes; a key that has none is
//    delivered as 0x8000 + its X key code, which matches no hotkey.
//  - Pointer motion is asked of the server only while a modifier is held (a gesture's
//    chord can be going down): with none held, moving the mouse sends the tap nothing and
//    no mouseMoved is delivered. The position comes from QueryPointer, once as the
//    modifiers change and after motions, consecutive motions coalesced.
//  - The modifier keys already down when the tap starts count as held.
//  - A lost connection or a change of the input device hierarchy is delivered as
//    `inputInterrupted`. After a hierarchy change the held keys are forgotten and the
//    tap keeps running; after a lost connection the thread ends and a later start()
//    connects again.
//
//  - Raw key and button events of an XTEST device are matched against the posted-input
//    FIFO (`fifo`, PostedInputFifo::shared() in the program): a match is one of the
//    program's own synthesized events. It is delivered marked with its sequence
//    (InputEvent::postedSequence) and leaves the held modifiers alone; every other key
//    event is noted on the FIFO as physically pressed or released. Every raw key and
//    button event the tap selects goes, matched or not, to the raw observer when one is set.
//
// The thread holds only a weak reference to the tap's state. stop() wakes it through an
// eventfd polled beside the connection and joins it; called on the tap thread itself
// (from a handler) it lets the thread end on its own instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/input/event_kinds.h"
#include "kit/input/event_tapping.h"
#include "platform/x11/xtest_input_poster.h"

namespace kestrova::x11 {

class XInputEventTap final : public EventTapping {
 public:
  // `fifo` must outlive the tap.
  static std::shared_ptr<XInputEventTap> make(EventKinds events, std::string display = {},
                                              PostedInputFifo& fifo = PostedInputFifo::shared());
  ~XInputEventTap() override;
  XInputEventTap(const XInputEventTap&) = delete;
  XInputEventTap& operator=(const XInputEventTap&) = delete;

  bool start(Handler handler) override;
  void stop() override;

  // One raw key or button event as the server delivered it.
  struct RawInput {
    PostedInputFifo::Action action = PostedInputFifo::Action::keyPress;
    std::uint32_t detail = 0;  // X key code or button number
    bool fromXTest = false;    // sent through an XTEST device (by any client)
    std::optional<PostedInputFifo::Entry> posted;  // the matching FIFO entry: ours
  };
  using RawObserver = std::function<void(const RawInput&)>;
  // Replaces the raw observer (empty: none). It is called on the tap thread, for keys
  // when the tap's kinds hold keys or flags and for buttons when they hold clicks, and
  // must not block. Any thread; takes effect with the next event.
  void setRawObserver(RawObserver observer);

  // "modifierEvents=N states=["⌥fn", ...] mouseEvents=N interruptions=N"
  std::string diagnosticsSummary() const;
  // Whether a tap thread exists and has not ended.
  bool isRunning() const;

  // The name of the tap thread (within Linux's 15 bytes).
  static std::string threadName();

 private:
  struct Session;
  // The state the thread reaches through a weak reference.
  struct Core;

  XInputEventTap(EventKinds events, std::string display, PostedInputFifo& fifo);
  static void run(std::weak_ptr<Core> weak, std::shared_ptr<Session> session, std::uint64_t generation);

  const std::string display_;
  std::shared_ptr<Core> core_;
};

}  // namespace kestrova::x11
