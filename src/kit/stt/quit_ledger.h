#pragma once
// What Quit waits for in the delivery of dictated text: the texts that wait go in, each in
// turn, their windows brought back; a text whose window is closed or did not come back is
// passed over and waits for the user; the takes that failed and are held for Reprocess
// Previous Audio, and those that fail from now on, are owed until a retry puts their text
// in. Quit ends by itself only once nothing is owed, and says what it waits for.
//
// A plain value: the caller hands it the waiting texts and failed takes as they are.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/stt/failed_takes.h"
#include "kit/stt/waiting_texts.h"

namespace kestrova {

class QuitLedger {
 public:
  // What Quit still waits for.
  struct Owed {
    std::size_t inTurn = 0;       // waiting texts that go in by themselves, in turn
    std::size_t passedOver = 0;   // waiting texts whose window is closed or did not come back
    std::size_t failedTakes = 0;  // takes that failed and whose text has not gone in since
    bool reprocessing = false;    // a retry of a recording runs
    std::size_t count() const { return inTurn + passedOver + failedTakes + (reprocessing ? 1 : 0); }
    // Nothing goes on by itself: what is left waits for the user.
    bool waitsForUser() const { return inTurn == 0 && !reprocessing && count() > 0; }
    bool operator==(const Owed&) const = default;
  };

  // Quit waits from now on.
  void start() { quitting_ = true; }
  bool quitting() const { return quitting_; }
  // Quit ended at once: nothing is owed any more.
  void clear();

  // The waiting text that goes in next at Quit: the oldest not passed over.
  std::optional<WaitingTexts::Text> inTurn(const WaitingTexts& waiting) const;
  // Why Quit passed a text over: it waits for the user.
  enum class Why {
    notBack,     // its window did not come back
    closed,      // its window is closed
    otherPlace,  // its window shows another tab or file than the one it was spoken in
    nowhere,     // no window was in front as it was spoken: only Paste Previous Dictation takes it
  };
  void passOver(std::uint64_t text, Why why = Why::notBack) { passedOver_.insert_or_assign(text, why); }
  bool passedOver(std::uint64_t text) const { return passedOver_.contains(text); }
  // A take failed while Quit waits, or failed before it with its recording still held.
  void owe(std::uint64_t take) { failures_.insert(take); }

  // `reprocessing`: a retry of a recording runs; `retried`: the failed take it retries, if
  // any (0: none), owed as the retry rather than as a failed take as well.
  Owed owed(const WaitingTexts& waiting, const FailedTakes& failed, bool reprocessing,
            std::uint64_t retried = 0) const;
  // The texts that wait, as Quit tells them: "2 waiting texts for “notes.txt”"; empty when
  // none wait. `passedOver`: all of them (none), only those that go in in turn (false), or
  // only those Quit passed over (true). `nameOf` names a window when it is known.
  std::string describeWaiting(const WaitingTexts& waiting, std::optional<bool> passedOver,
                              const std::function<std::optional<std::string>(WaitingTexts::Window)>& nameOf) const;
  // The texts Quit passed over, by why: "1 waiting text for “TAB-A” (its window shows another
  // tab)"; a text is named by the place it was spoken, else by `nameOf`. Empty when none.
  std::string describePassedOver(const WaitingTexts& waiting,
                                 const std::function<std::optional<std::string>(WaitingTexts::Window)>& nameOf) const;
  // The failed takes Quit waits for: "1 failed take for “notes.txt”"; empty when none. The
  // take a retry runs for (`retried`, 0: none) is told as that retry, not here.
  std::string describeFailedTakes(const FailedTakes& failed, std::uint64_t retried = 0) const;

 private:
  // Whether Quit waits for the failed take `take` beside the retry of `retried`.
  bool owes(const FailedTakes::Take& take, std::uint64_t retried) const;

  bool quitting_ = false;
  std::map<std::uint64_t, Why> passedOver_;
  std::set<std::uint64_t> failures_;
};

}  // namespace kestrova
