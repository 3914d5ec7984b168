/*
 * Picks the line said instead of reprocessing by testing the take's stages in order, transcribing,
 * going in, then waiting, so the first that holds wins; when none holds, the result is empty.
 */
#include "kit/stt/reprocess_refusal.h"

#include <algorithm>

#include "kit/stt/known_windows.h"

namespace kestrova {

namespace {
constexpr const char* kTranscribing =
    "The last take is still being transcribed \u2014 its text goes in when it is done";
constexpr const char* kGoingIn =
    "The last take\u2019s text is on its way in \u2014 Reprocess Previous Audio can retry the take once it is in";
constexpr const char* kPasteNow = "Paste Previous Dictation puts it in now";
}  // namespace

std::optional<std::string> ReprocessRefusal::of(const Facts& facts, const Name& name) {
  if (facts.transcribing) return kTranscribing;
  if (facts.goingIn) return kGoingIn;
  if (!facts.waiting) return std::nullopt;
  const auto& texts = facts.waiting->texts();
  // The comparison is strict: with waitingBefore 4, texts 3 and 5 give 5, while 3 and 4 give none
  // and nothing is refused.
  const auto last = std::find_if(texts.begin(), texts.end(),
                                 [&](const WaitingTexts::Text& t) { return t.id > facts.waitingBefore; });
  if (last == texts.end()) return std::nullopt;
  // Named by where it was spoken: the tab or file that names its place, else its window.
  std::optional<std::string> called;
  if (!last->placeName().empty()) {
    called = last->placeName();
  } else if (last->window && name) {
    // The callback may be unset or return none; called then stays empty and the lines below speak
    // of the window without a name.
    called = name(*last->window);
  }
  const std::string waits = "The last take\u2019s text waits";
  // Comes before the closed and return wordings, which both speak of a window this text lacks.
  if (!last->window) return waits + ": no window was in front as you spoke \u2014 " + kPasteNow;
  if (last->windowClosed) {
    return waits + ": " + (called ? KnownWindows::quoted(*called) : std::string("its window")) + " is closed \u2014 " +
           kPasteNow;
  }
  return waits + (called ? " for " + KnownWindows::quoted(*called) + " \u2014 it goes in when you are back there, or "
                          : std::string(" \u2014 it goes in when you are back in its window, or ")) +
         kPasteNow;
}

}  // namespace kestrova
