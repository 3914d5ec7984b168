#include "kit/stt/selection_offer.h"

#include <algorithm>
#include <iterator>

#include "kit/stt/compound_text.h"
#include "kit/support/text.h"

namespace kestrova {

bool isTextType(std::string_view name) {
  return name == kUtf8TextTypes[0] || name == kLatin1TextType || name == kTextType || name == kCompoundTextType ||
         name.starts_with("text/");
}

ClipboardBytes latin1(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    bytes.push_back(c <= 0xFF ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
  }
  return ClipboardBytes(std::move(bytes));
}

namespace {

// Whether every character of the UTF-8 text is one of Latin-1.
bool latin1Holds(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (decodeUtf8(text, i) > 0xff) return false;
  }
  return true;
}

// The entry's UTF-8 text; none when it has none.
const ClipboardBytes* utf8Text(const SelectionItem& item) {
  for (std::string_view type : {kUtf8TextTypes[0], kUtf8TextTypes[1]}) {
    const auto entry = std::find_if(item.begin(), item.end(), [&](const auto& e) { return e.first == type; });
    if (entry != item.end()) return &entry->second;
  }
  return nullptr;
}

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (decodeUtf8(text, i) == 0xfffd && text.substr(at, 3) != "\xef\xbf\xbd") return false;
  }
  return true;
}

bool offers(const SelectionItem& item, std::string_view name) {
  return std::any_of(item.begin(), item.end(), [&](const auto& e) { return e.first == name; });
}

}  // namespace

SelectionItem textEntries(std::string_view text) {
  SelectionItem entries;
  const ClipboardBytes bytes(text.begin(), text.end());
  for (std::string_view type : kUtf8TextTypes) entries.emplace_back(std::string(type), bytes);
  const ClipboardBytes string = latin1(text), compound = compoundText(text);
  entries.emplace_back(std::string(kLatin1TextType), string);
  // TEXT shares its bytes with what it is sent as.
  entries.emplace_back(std::string(kTextType), latin1Holds(text) ? string : compound);
  entries.emplace_back(std::string(kCompoundTextType), compound);
  return entries;
}

std::vector<std::string> convertibleTextTypes(const SelectionItem& item) {
  std::vector<std::string> types;
  if (!utf8Text(item)) return types;
  for (std::string_view type : {kTextType, kCompoundTextType}) {
    if (!offers(item, type)) types.emplace_back(type);
  }
  return types;
}

std::optional<std::pair<std::string, ClipboardBytes>> convertedText(const SelectionItem& item, std::string_view name) {
  const ClipboardBytes* text = utf8Text(item);
  if (!text || offers(item, name)) return std::nullopt;
  if (name == kCompoundTextType) return std::pair{std::string(kCompoundTextType), compoundText(text->text())};
  if (name != kTextType) return std::nullopt;
  if (latin1Holds(text->text())) return std::pair{std::string(kLatin1TextType), latin1(text->text())};
  return std::pair{std::string(kCompoundTextType), compoundText(text->text())};
}

std::string propertyType(const SelectionItem& item, std::string_view name, const ClipboardBytes& bytes) {
  if (name != kTextType) return std::string(name);
  const auto sharesWith = [&](std::string_view type) {
    const auto entry = std::find_if(item.begin(), item.end(), [&](const auto& e) { return e.first == type; });
    return entry != item.end() && entry->second.shares(bytes);
  };
  if (sharesWith(kCompoundTextType)) return std::string(kCompoundTextType);
  if (sharesWith(kLatin1TextType)) return std::string(kLatin1TextType);
  // Another owner's TEXT: what its bytes are.
  const std::string_view text = bytes.text();
  if (text.find('\x1b') != std::string_view::npos) return std::string(kCompoundTextType);
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && isUtf8(text)) return std::string(kUtf8TextTypes[0]);
  return std::string(kLatin1TextType);
}

bool SelectionOffer::Claim::seenWhole(Instant now) const {
  // A fetch that names a time, or a second one without, is the paste itself; a first one
  // without may be a window process's look ahead of its page's paste, until its
  // application has been quiet long enough.
  return fetched && (pasteFetched() || (lastAsked && now - *lastAsked >= settleTime));
}

bool SelectionOffer::Claim::over(Instant now) const {
  if (asking(now)) return false;
  // Its paste fetched and went quiet: whatever the application asks next is another paste.
  // A lone fetch without a time may be a window process's look ahead of its busy page,
  // which pastes later: that claim ends after a long quiet, or once the user's own paste
  // may have begun.
  return pressedAfterWhole || pasteFetched() || (fetched && lastAsked && now - *lastAsked >= loneFetchQuiet);
}

std::optional<SelectionOffer::Claim> SelectionOffer::claimFor(const Request& request) const {
  if (!request.requestor) return std::nullopt;
  // Only a claim whose keystroke has gone out has a paste a request could belong to, and
  // never one for an event before that keystroke.
  const auto eligible = [&](const Claim& c) {
    if (!c.posted || c.over(request.now) || !c.target.sameApplication(*request.requestor)) return false;
    return request.time == 0 || c.keystroke == 0 || atOrAfter(request.time, c.keystroke);
  };
  const Claim* chosen = nullptr;
  const Claim* latest = nullptr;
  if (request.time != 0) {
    // The oldest paste not fetched yet, and the paste under way (the one asked last, while
    // its application keeps asking).
    const Claim* waiting = nullptr;
    const Claim* session = nullptr;
    for (const Claim& c : claims) {
      if (!eligible(c)) continue;
      latest = &c;
      if (!waiting && !c.fetched) waiting = &c;
      if (c.asking(request.now) && (!session || *c.lastAsked > *session->lastAsked)) session = &c;
    }
    chosen = session;
    // A paste that fetched its text gives way to the next one when the request begins a
    // new paste (its type list asked again, as firefox does once the selection changed
    // hands) or names an event later than the fetched paste's own and at or after the next
    // keystroke (`waiting` is eligible): a VTE terminal names each keystroke's time, and
    // firefox the time it handles each paste, so that a page busy with two keystrokes
    // fetches the second a few milliseconds after the first, its type list kept.
    if (session && session->fetched && waiting && waiting != session &&
        (!request.text || (session->fetchTime != 0 && request.time != session->fetchTime &&
                           atOrAfter(request.time, session->fetchTime)))) {
      chosen = waiting;
    }
    if (!chosen) chosen = waiting;
  } else {
    // Without a time: the burst going on is one paste.
    const Claim* burst = nullptr;
    const Claim* unpasted = nullptr;  // the oldest whose paste has not fetched
    bool olderFetched = true;         // every claim before `latest` was fetched
    for (const Claim& c : claims) {
      if (!eligible(c)) continue;
      if (latest && !latest->fetched) olderFetched = false;
      latest = &c;
      if (!unpasted && !c.pasteFetched()) unpasted = &c;
      if (c.lastBurst && request.now - *c.lastBurst < burstGap && (!burst || *c.lastBurst > *burst->lastBurst))
        burst = &c;
    }
    chosen = burst;
    // The newest keystroke's first fetch, when every older one had its own: its window
    // process looks at the keystroke, whether or not its page is still busy with an older
    // one.
    if (!chosen && latest && !latest->fetched && olderFetched) chosen = latest;
    // Any other fetch is a page's paste, which comes in the order of its keystrokes.
    if (!chosen) chosen = unpasted;
  }
  // Else the latest (a paste asked again).
  if (!chosen) chosen = latest;
  if (!chosen) return std::nullopt;
  // Once the user pressed after the paste was seen whole, what comes after that press is
  // the user's own paste; a request that names an earlier time is still the program's.
  if (chosen->pressedAfterWhole && (request.time == 0 || atOrAfter(request.time, chosen->wholePress)))
    return std::nullopt;
  return *chosen;
}

void SelectionOffer::answered(std::uint64_t staging, bool text, Instant now, std::uint32_t time) {
  lastAnswered = now;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    Claim& c = claims[i];
    if (c.staging != staging) continue;
    c.lastAsked = now;
    c.pingAnswered.reset();
    if (time == 0) c.lastBurst = now;
    if (!text) continue;
    if (!c.fetched) c.fetchTime = time;
    // Chromium pastes what it fetched first under one ownership again, for a while: each
    // paste that fetched is followed by a new one once it went quiet.
    c.retaken = false;
    const bool before = c.pasteFetched();
    c.fetched = true;
    c.fetchedTimed = c.fetchedTimed || time != 0;
    if (time == 0) ++c.untimedFetches;
    if (before || !c.pasteFetched()) continue;
    // Its page pasted while a later keystroke into its application still waits for its
    // own: that paste is the next request's, under a new ownership (see handOnQuiet).
    const bool next = std::any_of(claims.begin() + static_cast<std::ptrdiff_t>(i) + 1, claims.end(), [&](const Claim& n) {
      return n.posted && !n.pasteFetched() && n.target.sameApplication(c.target);
    });
    if (!next) continue;
    c.lastBurst.reset();
    handingOn = true;
  }
}

void SelectionOffer::keystrokePosting(std::uint64_t staging, std::uint32_t window, std::optional<std::uint32_t> time) {
  for (Claim& c : claims) {
    if (c.staging != staging) continue;
    c.window = window;
    c.posted = true;
    c.keystroke = time.value_or(0);
    c.posting = true;
  }
}

void SelectionOffer::keystrokeTimed(std::uint64_t staging, std::uint32_t time) {
  for (Claim& c : claims) {
    if (c.staging == staging && c.posting && c.keystroke == 0) c.keystroke = time;
  }
}

void SelectionOffer::keystrokePosted(std::uint64_t staging, bool posted) {
  for (Claim& c : claims) {
    if (c.staging != staging) continue;
    c.posting = false;
    c.posted = c.posted && posted;
  }
}

void SelectionOffer::userPressed(std::uint32_t time, const ClientIdentity& focus, Instant now) {
  // While a keystroke goes out, presses are the program's own.
  if (std::any_of(claims.begin(), claims.end(), [](const Claim& c) { return c.posting; })) return;
  for (Claim& c : claims) {
    if (!c.posted || c.pressedAfterWhole || !c.target.sameApplication(focus)) continue;
    if (c.keystroke != 0 && !atOrAfter(time, c.keystroke)) continue;
    if (!c.seenWhole(now)) continue;
    c.pressedAfterWhole = true;
    c.wholePress = time;
  }
}

bool SelectionOffer::awaitsUserPress() const {
  return std::any_of(claims.begin(), claims.end(),
                     [](const Claim& c) { return c.posted && !c.posting && !c.pressedAfterWhole; });
}

void SelectionOffer::pingAnswered(std::uint32_t window, std::uint32_t keystroke, Instant now) {
  for (Claim& c : claims) {
    // A window that asked since its keystroke pasted, whenever it answers.
    if (c.window == window && c.keystroke == keystroke && !c.lastAsked) c.pingAnswered = now;
  }
}

std::vector<std::uint32_t> SelectionOffer::tellSeenWhole(Instant now) {
  std::vector<std::uint32_t> windows;
  for (Claim& c : claims) {
    // Told once the selection was taken anew after it too: until then chromium would paste
    // what it fetched again.
    if (c.toldWhole || !c.retaken || !c.seenWhole(now)) continue;
    c.toldWhole = true;
    windows.push_back(c.window);
  }
  return windows;
}

bool SelectionOffer::retakeQuietPastes(Instant now) {
  bool any = false;
  if (handingOn && lastAnswered && now - *lastAnswered >= handOnQuiet) {
    handingOn = false;
    any = true;
  }
  for (Claim& c : claims) {
    // A lone fetch without a time may be chromium's window process looking ahead of its
    // busy page, which drops its paste when the owner changes just as it begins: not
    // taken anew under it until the paste is seen whole.
    if (c.retaken || !c.fetched || c.asking(now) || !c.seenWhole(now)) continue;
    c.retaken = true;
    any = true;
  }
  return any;
}

namespace {

// Takes the claims `ends` picks out of `claims`, with the claims fetched before a posted
// one into its window (a claim never serves a text older than the newest take into its
// window); those not fetched are told with `why`.
template <class Ends>
SelectionOffer::Ended endClaims(std::vector<SelectionOffer::Claim>& claims, Ends ends, SelectionOffer::Unfetched::Why why) {
  std::vector<bool> ending(claims.size());
  for (std::size_t i = claims.size(); i-- > 0;) {
    const SelectionOffer::Claim& c = claims[i];
    if (!ends(c)) continue;
    ending[i] = true;
    if (!c.posted || c.window == 0) continue;
    for (std::size_t older = 0; older < i; ++older) {
      if (claims[older].fetched && claims[older].window == c.window) ending[older] = true;
    }
  }
  SelectionOffer::Ended ended;
  std::size_t i = 0;
  std::erase_if(claims, [&](const SelectionOffer::Claim& c) {
    if (!ending[i++]) return false;
    if (!c.fetched) ended.unfetched.push_back({c.staging, why});
    if (c.fetched && !c.toldWhole && c.window != 0) ended.pasted.push_back(c.window);
    // One taken anew since its last fetch left nothing its application could keep.
    ended.answered = ended.answered || (c.lastAsked.has_value() && !c.retaken);
    return true;
  });
  return ended;
}

}  // namespace

SelectionOffer::Ended SelectionOffer::windowDestroyed(std::uint32_t window) {
  return endClaims(claims, [&](const Claim& c) { return c.window != 0 && c.window == window; },
                   Unfetched::Why::windowGone);
}

SelectionOffer::Ended SelectionOffer::expire(Instant now) {
  // A claim over was fetched: nothing is told.
  return endClaims(claims, [&](const Claim& c) { return c.over(now); }, Unfetched::Why::servedElsewhere);
}

SelectionOffer::Ended SelectionOffer::ownerChanged() {
  // Nothing is told: each was fetched.
  return endClaims(claims, [](const Claim& c) { return c.fetched; }, Unfetched::Why::servedElsewhere);
}

std::optional<SelectionOffer::Instant> SelectionOffer::nextExpiry() const {
  std::optional<Instant> next;
  const auto consider = [&](Instant at) {
    if (!next || at < *next) next = at;
  };
  if (handingOn && lastAnswered) consider(*lastAnswered + handOnQuiet);
  for (const Claim& c : claims) {
    if (!c.lastAsked) continue;
    // Its session closes (it ends, or its selection is taken anew), or its paste is seen
    // whole (a press from then on is the user's own paste).
    if (c.pressedAfterWhole) consider(*c.lastAsked + quietTime);
    // Its paste is over once quiet.
    if (c.fetched) consider(*c.lastAsked + (c.pasteFetched() ? quietTime : loneFetchQuiet));
    if (c.fetched && !c.retaken) consider(*c.lastAsked + (c.pasteFetched() ? quietTime : settleTime));
    // (Told once taken anew too, which the line above schedules.)
    if (c.fetched && c.retaken && !c.toldWhole) consider(c.pasteFetched() ? *c.lastAsked : *c.lastAsked + settleTime);
  }
  return next;
}

bool SelectionOffer::owes(std::uint64_t staging) const {
  return std::any_of(claims.begin(), claims.end(), [&](const Claim& c) { return c.staging == staging && !c.fetched; });
}

bool SelectionOffer::drop(std::uint64_t staging) {
  const auto before = claims.size();
  endClaims(claims, [&](const Claim& c) { return c.staging == staging; }, Unfetched::Why::servedElsewhere);
  return claims.size() != before && empty();
}

std::optional<SelectionOffer> carryingClaims(std::optional<SelectionOffer> next,
                                             std::vector<SelectionOffer::Claim> claims, int carried) {
  if (claims.empty()) return next;
  if (!next) next = SelectionOffer{};
  next->claims.insert(next->claims.begin(), std::make_move_iterator(claims.begin()),
                      std::make_move_iterator(claims.end()));
  next->carried = carried;
  return next;
}

}  // namespace kestrova
