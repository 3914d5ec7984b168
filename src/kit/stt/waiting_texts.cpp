/*
 * Holds the waiting texts in one vector in the order added, so that a walk from the front meets
 * the oldest first. The caller puts a text in with add(), picks one with next() or oldest(), marks
 * it with setGoingIn() while its paste runs, then calls remove() if it went in or clears the mark
 * if it did not. The id ties these calls together, as the answers are copies. follow() and
 * dictatedIn() keep the places up to date, and next() reads them to judge whether the user is
 * back.
 */
#include "kit/stt/waiting_texts.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "kit/stt/text_inserting.h"
#include "kit/support/text.h"

namespace kestrova {

std::vector<WaitingTexts::Text> WaitingTexts::add(std::string text, std::optional<Window> window,
                                                  Strategy strategy, std::optional<TakePlace> place,
                                                  std::string whole) {
  std::vector<Text> dropped;
  // A rest of blanks is kept: the line break a text ends with is part of it.
  if (!whole.empty() ? text.empty() : trimWhitespace(text).empty()) return dropped;
  // The id is raised after the blank check, so a rejected text uses up no number and leaves
  // lastId() unchanged.
  texts_.push_back(
      Text{++lastId_, std::move(text), window, strategy, std::move(place), false, false, std::move(whole)});
  const auto bytes = [this] {
    std::size_t total = 0;
    for (const Text& t : texts_) total += t.text.size();
    return total;
  };
  // Both bounds are tested again after each removal, so one large new text can push out several
  // old ones. The bytes counted are those of `text`; `whole` does not count.
  while (texts_.size() > maximumCount || bytes() > maximumBytes) {
    // The oldest that no paste holds, never the new one while another can go.
    const auto victim = std::find_if(texts_.begin(), texts_.end() - 1, [](const Text& t) { return !t.goingIn; });
    // The search stops before the last element, so this position means that nothing but the new
    // text could go. The loop then ends with the bound still exceeded: a first text of 300 KB
    // stays although maximumBytes is 256 KB.
    if (victim == texts_.end() - 1) break;
    dropped.push_back(std::move(*victim));
    texts_.erase(victim);
  }
  return dropped;
}

void WaitingTexts::typedInPart(std::uint64_t id, std::string rest) {
  for (Text& t : texts_) {
    if (t.id != id) continue;
    // The whole text is saved before `text` is overwritten, and just the first time. After a
    // second stop `whole` still holds the full text and not the earlier rest.
    if (t.whole.empty()) t.whole = t.text;
    t.text = std::move(rest);
  }
}

// `starts` holds the byte offset at which each typed character begins, so starts[typed] is where
// the rest begins. For separator " " and text "añb" with total 4, the offsets are 0, 1, 2, 4 and
// typed 2 leaves "ñb". With total 3 the separator is left out, the offsets are 0, 1, 3 and typed 2
// leaves "b".
std::string WaitingTexts::restOf(std::string_view text, std::string_view separator, std::size_t typed,
                                 std::size_t total) {
  // As the keys go out: control characters dropped, a CR LF one key.
  const auto keys = [](std::string_view of) {
    const std::string kept = removingControlCharacters(of);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and start none, so a cut never falls
      // inside one.
      if ((static_cast<unsigned char>(kept[i]) & 0xC0) == 0x80) continue;
      if (kept[i] == '\n' && i > 0 && kept[i - 1] == '\r') continue;
      starts.push_back(i);
    }
    return std::pair{kept, starts};
  };
  auto [kept, starts] = keys(std::string(separator) + std::string(text));
  // The separator went out on its own before (a key typed ahead of a paste): only the
  // text's characters were counted.
  if (starts.size() != total) std::tie(kept, starts) = keys(text);
  if (typed >= starts.size()) return {};
  return kept.substr(starts[typed]);
}

bool WaitingTexts::anyGoingIn() const {
  return std::any_of(texts_.begin(), texts_.end(), [](const Text& t) { return t.goingIn; });
}

std::optional<WaitingTexts::Text> WaitingTexts::next(const Focus& focus) const {
  // The window test also protects the comparison below: two empty optionals are equal, so without
  // it an unknown focus would match texts that have no window.
  if (!focus.window || focus.hotkeyDown || focus.menuOpen || focus.otherGrab || anyGoingIn()) return std::nullopt;
  for (const Text& t : texts_) {
    if (t.windowClosed || t.window != focus.window) continue;
    // A place whose title is not known yet is not taken for the one shown.
    const bool keyFirst = t.place && focus.keys ? t.place->keyFirst(*focus.keys) : focus.keyFirst;
    // A text that fails here is skipped and does not block the others: a younger text for the tab
    // now shown can go in ahead of an older one for another tab.
    const bool there = (!t.place || t.place->userThere()) && !keyFirst;
    if (there) return t;
  }
  return std::nullopt;
}

void WaitingTexts::dictatedIn(Window window, std::uint64_t keys) {
  for (Text& t : texts_) {
    // Closed texts are left out because their window id may since belong to a new window.
    if (t.place && !t.windowClosed && t.window == window) t.place->dictatedHere(keys);
  }
}

void WaitingTexts::follow(Window window, const WindowPresence& presence) {
  for (Text& t : texts_) {
    if (t.place && !t.windowClosed && t.window == window) t.place->follow(presence);
  }
}

std::optional<WaitingTexts::Text> WaitingTexts::oldest() const {
  for (const Text& t : texts_) {
    // Texts with a closed window or with none are answered here too, unlike in next().
    if (!t.goingIn) return t;
  }
  return std::nullopt;
}

bool WaitingTexts::waitsFor(Window window) const {
  return std::any_of(texts_.begin(), texts_.end(),
                     [&](const Text& t) { return !t.windowClosed && t.window == window; });
}

void WaitingTexts::setGoingIn(std::uint64_t id, bool goingIn) {
  for (Text& t : texts_) {
    if (t.id == id) t.goingIn = goingIn;
  }
}

std::optional<WaitingTexts::Text> WaitingTexts::remove(std::uint64_t id) {
  const auto found = std::find_if(texts_.begin(), texts_.end(), [&](const Text& t) { return t.id == id; });
  if (found == texts_.end()) return std::nullopt;
  Text removed = std::move(*found);
  texts_.erase(found);
  return removed;
}

void WaitingTexts::windowClosed(Window window) {
  for (Text& t : texts_) {
    if (t.window == window) t.windowClosed = true;
  }
}

// Texts that are going in are handed over as well, which dropAll() would keep. lastId_ is not
// reset, so later texts still get fresh ids.
std::vector<WaitingTexts::Text> WaitingTexts::clear() { return std::exchange(texts_, {}); }

std::vector<WaitingTexts::Text> WaitingTexts::dropAll() {
  return dropIf([](const Text&) { return true; });
}

std::vector<WaitingTexts::Text> WaitingTexts::dropFor(std::optional<Window> window) {
  // Closed texts of that window match too. An empty `window` equals an empty t.window, which
  // selects the texts spoken in no window.
  return dropIf([&](const Text& t) { return t.window == window; });
}

template <class Predicate>
std::vector<WaitingTexts::Text> WaitingTexts::dropIf(Predicate dropped) {
  std::vector<Text> out, kept;
  // The predicate reads the text before push_back moves from it. Both lists are filled front to
  // back, so the dropped and the kept texts stay in order.
  for (Text& t : texts_) (!t.goingIn && dropped(t) ? out : kept).push_back(std::move(t));
  texts_ = std::move(kept);
  return out;
}

std::vector<WaitingTexts::Group> WaitingTexts::groups() const {
  std::vector<Group> out;
  for (const Text& t : texts_) {
    const auto same = std::find_if(out.begin(), out.end(), [&](const Group& g) {
      // One window id can give two groups, one closed and one open, when a new window has received
      // the id of a closed one.
      return g.window == t.window && g.closed == t.windowClosed;
    });
    if (same != out.end()) {
      ++same->count;
    } else {
      out.push_back(Group{t.window, t.windowClosed, 1});
    }
  }
  return out;
}

std::vector<WaitingTexts::Window> WaitingTexts::windows() const {
  std::vector<Window> out;
  for (const Text& t : texts_) {
    if (t.windowClosed || !t.window) continue;
    if (std::find(out.begin(), out.end(), *t.window) == out.end()) out.push_back(*t.window);
  }
  return out;
}

}  // namespace kestrova
