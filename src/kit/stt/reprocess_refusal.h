#pragma once
// Whether Reprocess Previous Audio may send the last take's recording again, or what it says
// instead. A take whose text has not gone in yet is no previous take: its recording is still
// transcribed, its text is on its way in (behind the takes before it, under a rewrite or a
// choice, in its paste), or it waits for its window. Sent again then, the same words would
// go in twice, or a second text would wait beside the first. Once its text went in, the
// recording may be sent as before. (Told failed takes come first, whatever this says: a
// failed take's text never comes.)
//
// Pure: the caller gathers the facts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kit/stt/waiting_texts.h"

namespace kestrova {

struct ReprocessRefusal {
  struct Facts {
    // A take's recording is transcribed now, or waits for its turn at the engines.
    bool transcribing = false;
    // A take's text is transcribed and on its way in, not waiting.
    bool goingIn = false;
    // The texts that wait, and the last text number they had given when the last recording
    // was handed over: a text kept after that is the last take's.
    const WaitingTexts* waiting = nullptr;
    std::uint64_t waitingBefore = 0;
  };
  // A window by the name the user knows it by; none: not known.
  using Name = std::function<std::optional<std::string>(WaitingTexts::Window)>;

  // The line said instead of sending the recording; none: it may be sent.
  static std::optional<std::string> of(const Facts& facts, const Name& name);
};

}  // namespace kestrova
