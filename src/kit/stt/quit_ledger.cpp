#include "kit/stt/quit_ledger.h"

#include <algorithm>

#include "kit/support/text.h"

namespace kestrova {

void QuitLedger::clear() {
  passedOver_.clear();
  failures_.clear();
}

std::optional<WaitingTexts::Text> QuitLedger::inTurn(const WaitingTexts& waiting) const {
  for (const auto& text : waiting.texts()) {
    if (!passedOver_.contains(text.id)) return text;
  }
  return std::nullopt;
}

bool QuitLedger::owes(const FailedTakes::Take& take, std::uint64_t retried) const {
  return take.outcome == FailedTakes::Outcome::failed && failures_.contains(take.take) &&
         (retried == 0 || take.take != retried);
}

QuitLedger::Owed QuitLedger::owed(const WaitingTexts& waiting, const FailedTakes& failed, bool reprocessing,
                                  std::uint64_t retried) const {
  Owed owed;
  for (const auto& text : waiting.texts()) ++(passedOver_.contains(text.id) ? owed.passedOver : owed.inTurn);
  for (const auto& t : failed.takes()) {
    if (owes(t, reprocessing ? retried : 0)) ++owed.failedTakes;
  }
  owed.reprocessing = reprocessing;
  return owed;
}

std::string QuitLedger::describeWaiting(
    const WaitingTexts& waiting, std::optional<bool> passedOver,
    const std::function<std::optional<std::string>(WaitingTexts::Window)>& nameOf) const {
  std::size_t count = 0;
  std::vector<std::string> names;
  for (const auto& t : waiting.texts()) {
    if (passedOver && passedOver_.contains(t.id) != *passedOver) continue;
    ++count;
    // Named by where it was spoken, else by its window.
    std::optional<std::string> name = t.placeName();
    if (name->empty()) name = t.window && nameOf ? nameOf(*t.window) : std::nullopt;
    if (!name) continue;
    const std::string quoted = "\u201c" + *name + "\u201d";
    if (std::find(names.begin(), names.end(), quoted) == names.end()) names.push_back(quoted);
  }
  if (count == 0) return {};
  std::string text = counted(count, "waiting text");
  if (!names.empty()) text += " for " + joined(names, ", ");
  return text;
}

std::string QuitLedger::describePassedOver(
    const WaitingTexts& waiting, const std::function<std::optional<std::string>(WaitingTexts::Window)>& nameOf) const {
  std::vector<std::string> parts;
  for (const Why why : {Why::notBack, Why::closed, Why::otherPlace}) {
    std::size_t count = 0;
    std::vector<std::string> names;
    for (const auto& t : waiting.texts()) {
      const auto found = passedOver_.find(t.id);
      if (found == passedOver_.end() || found->second != why) continue;
      ++count;
      std::optional<std::string> name = t.placeName();
      if (name->empty()) name = t.window && nameOf ? nameOf(*t.window) : std::nullopt;
      if (!name) continue;
      const std::string quoted = "\u201c" + *name + "\u201d";
      if (std::find(names.begin(), names.end(), quoted) == names.end()) names.push_back(quoted);
    }
    if (count == 0) continue;
    std::string part = counted(count, "waiting text");
    if (!names.empty()) part += " for " + joined(names, ", ");
    const char* const its = count == 1 ? "its window" : "their windows";
    switch (why) {
      case Why::notBack: part += std::string(" (") + its + " did not come back)"; break;
      case Why::closed: part += std::string(" (") + its + (count == 1 ? " is" : " are") + " closed)"; break;
      case Why::otherPlace: part += std::string(" (") + its + (count == 1 ? " shows" : " show") + " another tab)"; break;
    }
    parts.push_back(part);
  }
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
