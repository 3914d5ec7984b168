/*
 * Remembers only ids: the texts passed over, with the reason, and the failed takes. Each answer
 * matches these ids against the lists handed in, so an id whose text or take has left its list no
 * longer counts and needs no removal here. The totals of owed() and the wording for failed takes
 * share the rule in owes().
 */
#include "kit/stt/quit_ledger.h"

#include <algorithm>

#include "kit/support/text.h"

namespace kestrova {
namespace {

// "2 waiting texts for “A”, “B”" of the texts `counts` takes, each named by where it was
// spoken, else by its window; "" when it takes none.
std::string countedAndNamed(const WaitingTexts& waiting, const std::function<bool(const WaitingTexts::Text&)>& counts,
                            const std::function<std::optional<std::string>(WaitingTexts::Window)>& nameOf) {
  std::size_t count = 0;
  std::vector<std::string> names;
  for (const auto& t : waiting.texts()) {
    if (!counts(t)) continue;
    ++count;
    std::optional<std::string> name = t.placeName();
    if (name->empty()) name = t.window && nameOf ? nameOf(*t.window) : std::nullopt;
    // A text without a name still counts, so the number can be larger than the names suggest.
    if (!name) continue;
    const std::string quoted = "\u201c" + *name + "\u201d";
    // Names are listed once, but each text counts: two texts for A give "2 waiting texts for “A”".
    if (std::find(names.begin(), names.end(), quoted) == names.end()) names.push_back(quoted);
  }
  if (count == 0) return {};
  std::string text = counted(count, "waiting text");
  if (!names.empty()) text += " for " + joined(names, ", ");
  return text;
}

}  // namespace

void QuitLedger::clear() {
  passedOver_.clear();
  failures_.clear();
}

std::optional<WaitingTexts::Text> QuitLedger::inTurn(const WaitingTexts& waiting) const {
  // The first match is the oldest only as long as the list runs from oldest to newest.
  for (const auto& text : waiting.texts()) {
    if (!passedOver_.contains(text.id)) return text;
  }
  return std::nullopt;
}

bool QuitLedger::owes(const FailedTakes::Take& take, std::uint64_t retried) const {
  // The outcome is checked as well as the id, because an id stays in failures_ until clear(). With
  // 4 and 7 owed and 7 being retried, only 4 counts here.
  return take.outcome == FailedTakes::Outcome::failed && failures_.contains(take.take) &&
         (retried == 0 || take.take != retried);
}

QuitLedger::Owed QuitLedger::owed(const WaitingTexts& waiting, const FailedTakes& failed, bool reprocessing,
                                  std::uint64_t retried) const {
  Owed owed;
  for (const auto& text : waiting.texts()) ++(passedOver_.contains(text.id) ? owed.passedOver : owed.inTurn);
  for (const auto& t : failed.takes()) {
    // Without a running retry the given take is not left out, or it would be counted neither as
    // failed nor as a retry.
    if (owes(t, reprocessing ? retried : 0)) ++owed.failedTakes;
  }
  owed.reprocessing = reprocessing;
  return owed;
}

std::string QuitLedger::describeWaiting(
    const WaitingTexts& waiting, std::optional<bool> passedOver,
    const std::function<std::optional<std::string>(WaitingTexts::Window)>& nameOf) const {
  return countedAndNamed(
      waiting, [&](const WaitingTexts::Text& t) { return !passedOver || passedOver_.contains(t.id) == *passedOver; },
      nameOf);
}

std::string QuitLedger::describePassedOver(
    const WaitingTexts& waiting, const std::function<std::optional<std::string>(WaitingTexts::Window)>& nameOf) const {
  std::vector<std::string> parts;
  // One pass for each reason, in this fixed order, which is also the order of the parts in the
  // sentence.
  for (const Why why : {Why::notBack, Why::closed, Why::otherPlace, Why::nowhere}) {
    std::size_t count = 0;
    std::string part = countedAndNamed(
        waiting,
        [&](const WaitingTexts::Text& t) {
          const auto found = passedOver_.find(t.id);
          const bool counts = found != passedOver_.end() && found->second == why;
          // Counted here because countedAndNamed() returns only words, while the endings below
          // need the number to choose singular or plural. This relies on the test being called
          // once for each text.
          count += counts ? 1 : 0;
          return counts;
        },
        nameOf);
    if (count == 0) continue;
    const char* const its = count == 1 ? "its window" : "their windows";
    switch (why) {
      case Why::notBack: part += std::string(" (") + its + " did not come back)"; break;
      case Why::closed: part += std::string(" (") + its + (count == 1 ? " is" : " are") + " closed)"; break;
      case Why::otherPlace: part += std::string(" (") + its + (count == 1 ? " shows" : " show") + " another tab)"; break;
      case Why::nowhere: part += " (no window was in front as " + std::string(count == 1 ? "it was" : "they were") + " spoken)"; break;
    }
    parts.push_back(part);
  }
  // For example "1 waiting text for “A” (its window is closed) and 2 waiting texts for “B” (their
  // windows show another tab)".
  return joined(parts, " and ");
}

std::string QuitLedger::describeFailedTakes(const FailedTakes& failed, std::uint64_t retried) const {
  std::size_t count = 0;
  std::vector<std::string> names;
  for (const auto& t : failed.takes()) {
    if (!owes(t, retried)) continue;
    ++count;
    const std::string quoted = t.window ? "\u201c" + *t.window + "\u201d" : std::string();
    if (t.window && std::find(names.begin(), names.end(), quoted) == names.end()) names.push_back(quoted);
  }
  if (count == 0) return {};
  std::string text = counted(count, "failed take");
  if (!names.empty()) text += " for " + joined(names, ", ");
  return text;
}

}  // namespace kestrova
