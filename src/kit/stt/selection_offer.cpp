#include "kit/stt/selection_offer.h"

#include <algorithm>
#include <cctype>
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

namespace {

// Classes and instances (compared in any case) of the applications whose paste habit is not
// the common one, and how long each went on asking after its insertion fetch, measured on a
// loaded machine (load 45 to 50 on eight cores): chromium asks for the type list up to
// 25 ms after its page fetched the text (and a page's whole paste spread over 400 ms),
// firefox, emacs and LibreOffice ask nothing after it; a margin many times that keeps a
// paste whole under load and is still shorter than the user's own next paste.
struct KnownHabit {
  std::string_view name;
  PasteHabit habit;
};
// Measured on firefox with a page whose `paste` listener reads the text and then works for
// a second: firefox read it again once the listener returned. Chromium asks for the type list
// then, and drops the paste when the selection changed owner meanwhile; it inserts nothing
// more once it checked, and keeps what its page read until the owner changes, so that its
// paste is over a short quiet after it inserted: the user's own paste chord soon after must
// find the selection taken anew, as the owner change it makes at the chord may come too late
// for that paste under load. A listener that runs longer than the wait is taken for a paste
// that ended (a listener that put the text in itself and cancelled the paste is checked by
// nothing).
constexpr std::chrono::milliseconds kPageWait{3000};
constexpr PasteHabit kChromium{.looksFirst = true,
                               .dropsAfterKeyQuiet = true,
                               .margin = std::chrono::milliseconds(150),
                               .pageWait = kPageWait,
                               .checksAfterListener = true,
                               .unknown = false,
                               .pages = true};
constexpr PasteHabit kFirefox{.margin = std::chrono::milliseconds(300),
                              .pageWait = kPageWait,
                              .readsAgain = true,
                              .unknown = false,
                              .pages = true,
                              .panelAsksLink = true};
constexpr PasteHabit kQuietAfterFetch{.margin = std::chrono::milliseconds(300), .unknown = false};
// Remote desktop viewers (VNC, RDP, SPICE): their far end is unknown.
constexpr PasteHabit kViewer{.viewer = true, .unknown = false};
constexpr KnownHabit kKnownHabits[] = {
    {"TigerVNC Viewer", kViewer}, {"Vncviewer", kViewer},     {"xtigervncviewer", kViewer},
    {"xvnc4viewer", kViewer},     {"ssvnc", kViewer},         {"gvncviewer", kViewer},
    {"Remmina", kViewer},         {"org.remmina.Remmina", kViewer}, {"Vinagre", kViewer},
    {"org.gnome.Connections", kViewer}, {"krdc", kViewer},    {"xfreerdp", kViewer},
    {"rdesktop", kViewer},        {"remote-viewer", kViewer}, {"virt-viewer", kViewer},
    {"chromium", kChromium},        {"chromium-browser", kChromium}, {"google-chrome", kChromium},
    {"google-chrome-beta", kChromium}, {"brave-browser", kChromium}, {"microsoft-edge", kChromium},
    {"vivaldi-stable", kChromium},  {"opera", kChromium},
    {"firefox", kFirefox},          {"firefox-esr", kFirefox},       {"navigator", kFirefox},
    {"emacs", kQuietAfterFetch},    {"libreoffice", kQuietAfterFetch}, {"soffice", kQuietAfterFetch},
};

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A LibreOffice window's class names its module ("libreoffice-writer").
bool namesHabit(std::string_view name, std::string_view known) {
  if (sameName(name, known)) return true;
  return sameName(known, "libreoffice") && name.size() > known.size() && name[known.size()] == '-' &&
         sameName(name.substr(0, known.size()), known);
}

}  // namespace

PasteHabit pasteHabitFor(std::string_view applicationClass, std::string_view instance) {
  for (const KnownHabit& known : kKnownHabits) {
    if (namesHabit(applicationClass, known.name) || namesHabit(instance, known.name)) return known.habit;
  }
  return {};
}

bool SelectionOffer::Claim::over(Instant now) const {
  // The user's own paste chord in its application: that paste is the user's.
  if ((fetched() && chordAfterLanding) || (givenUp && chordAfterGivingUp) || (!fetched() && chordAfterTold))
    return true;
  if (asking(now)) return false;
  // Landed, quiet and inserted: whatever the application asks next is another paste.
  if (landed && !givenUp) return !mayStillInsert(now);
  if (!givenUp) return false;
  // Given up (before it landed, or while its inserting read was still to come): refused
  // until its application fetched for the paste it would have made, or refusalTime after
  // the keystroke.
  return pageFetched || (postedAt && now - *postedAt >= refusalTime);
}

SelectionOffer::Ruling SelectionOffer::claimFor(const Request& request) const {
  if (!request.requestor) return {};
  // The application's claim (the newest, should an earlier one still linger).
  const Claim* chosen = nullptr;
  for (const Claim& c : claims) {
    if (c.target.sameApplication(*request.requestor) && !c.over(request.now)) chosen = &c;
  }
  if (!chosen) return {};
  if (chosen->givenUp || chosen->panelAsked) return {*chosen, true};
  // Read before its keystroke by an application whose habit is not known: handed on
  // elsewhere, not pasted here.
  if (!chosen->posted && request.text && chosen->habit.unknown) return {*chosen, true};
  // Once the user pressed after it landed, what comes after that press is the user's own
  // paste; a request that names an earlier time is still the program's. While the
  // application may still be inserting it, a button or menu key is no paste of the user's
  // yet (a click on another tab of a browser whose page is busy with the paste).
  if (chosen->pressedAfterLanding && !chosen->mayStillInsert(request.now) &&
      (request.time == 0 || atOrAfter(request.time, chosen->wholePress)))
    return {};
  return {*chosen, false};
}

bool SelectionOffer::answered(std::uint64_t staging, bool text, Instant now, bool link) {
  for (Claim& c : claims) {
    if (c.staging != staging) continue;
    const std::optional<Instant> before = std::exchange(c.lastAsked, now);
    c.pingAnswered.reset();
    // A link asked for after the keystroke, before anything of its application fetched the
    // text: the browser's own panel has the paste (see PasteHabit::panelAsksLink).
    if (link && c.habit.panelAsksLink && c.posted && c.owed() && !c.fetched()) c.panelAsked = true;
    // The panel's read of the text that follows is the paste it made: refused, and once
    // quiet its application is refused no more.
    if (c.panelAsked) {
      if (text) c.pageFetched = true;
      return false;
    }
    // Landed, its application read the text again to insert it (a paste it took over first);
    // given up meanwhile, that read was refused, and nothing was inserted.
    if (c.landed && text && c.habit.readsAgain) {
      if (c.givenUp) {
        c.pageFetched = true;
      } else if (c.readsTakenOver > 0) {
        --c.readsTakenOver;
      } else {
        c.readAgain = true;
      }
    }
    if (c.landed) return false;
    if (!text) {
      if (!c.posted || c.givenUp) return false;
      ++c.listsSinceRead;
      ++c.listsSinceKeystroke;
      // More lists than the one a field of the browser's own asks after its read: the read
      // was the look at a keystroke that went to a page.
      if (c.fieldRead && c.listsSinceRead > 1) c.fieldRead.reset();
      // Read in its page's listener: the lists after the listener check the owner, and it
      // inserts right after them.
      if (!c.listenerRead || (c.listsSinceRead < checkedLists && !(before && now - *before >= checkPause)))
        return false;
      c.landed = true;
      c.landedAt = now;
      return true;
    }
    // A viewer handing the clipboard on to its remote side as the owner changes.
    if (!c.posted) {
      c.readAhead = true;
      return false;
    }
    ++c.fetches;
    const int lists = std::exchange(c.listsSinceRead, 0);
    // Read again: not by a field of the browser's own alone.
    c.fieldRead.reset();
    if (c.looksAt(now)) {
      // The look at the oldest chord still awaiting one; chords too old for it got none.
      std::erase_if(c.chords, [&](Instant chord) { return now - chord >= lookWindow; });
      // The keystroke's own, read after as many lists as a field of the browser's own asks:
      // that field may have put it in.
      if (c.fetches == 1 && c.chords.size() == 1 && lists >= fieldLists) c.fieldRead = now;
      c.chords.erase(c.chords.begin());
      return false;
    }
    if (c.givenUp) {
      c.pageFetched = true;
      return false;
    }
    // Read again in its page's listener, or read there first: not inserted before the check.
    if (c.listenerRead) return false;
    if (c.habit.checksAfterListener && lists < insertingReadLists) {
      c.listenerRead = now;
      return false;
    }
    c.landed = true;
    c.landedAt = now;
    return true;
  }
  return false;
}

namespace {

// Takes the claims `ends` picks out of `claims`; those not landed are told with `why`.
template <class Ends>
SelectionOffer::Ended endClaims(std::vector<SelectionOffer::Claim>& claims, Ends ends, SelectionOffer::Unfetched::Why why) {
  SelectionOffer::Ended ended;
  std::erase_if(claims, [&](const SelectionOffer::Claim& c) {
    if (!ends(c)) return false;
    // A claim given up was told so already.
    if (c.givenUp) {
      ended.released.push_back(c.staging);
    } else if (!c.fetched()) {
      ended.unfetched.push_back({c.staging, why});
    } else {
      if (!c.landed) ended.landedAtEnd.emplace_back(c.target, c.staging);
      if (c.window != 0) ended.pasted.push_back(c.window);
    }
    // Ended by the user's paste chord, it was taken anew as the chord came (the selection
    // server does): again now, in the middle of the user's own paste, would drop that. A
    // claim given up was taken anew as it was given up, and gave nothing since.
    ended.answered = ended.answered || (c.lastAsked.has_value() && !c.chordAfterLanding && !c.givenUp);
    return true;
  });
  return ended;
}

std::string utf8Of(const SelectionItem& item) {
  for (const auto& [type, bytes] : item) {
    if (type == kUtf8TextTypes[0]) return std::string(bytes.text());
  }
  return {};
}

}  // namespace

SelectionOffer::Ended SelectionOffer::staged(Claim claim) {
  const ClientIdentity target = claim.target;
  for (const Claim& c : claims) {
    if (c.target.sameApplication(target) && c.awaitsInsertingRead()) claim.readsTakenOver += 1 + c.readsTakenOver;
  }
  auto ended = endClaims(claims, [&](const Claim& c) { return c.target.sameApplication(target); },
                         Unfetched::Why::superseded);
  claims.push_back(std::move(claim));
  return ended;
}

bool SelectionOffer::join(std::uint64_t staging, std::string_view more) {
  for (Claim& c : claims) {
    if (c.staging != staging) continue;
    // Once the user pressed a key or button there, the place the text goes may have moved; a
    // field that read it has put it in already.
    if (c.landed || c.givenUp || c.userPressed || c.fieldRead) return false;
    c.text = textEntries(utf8Of(c.text) + std::string(more));
    return true;
  }
  return false;
}

void SelectionOffer::keystrokePosting(std::uint64_t staging, std::uint32_t window, std::optional<std::uint32_t> time,
                                      Instant now) {
  for (Claim& c : claims) {
    if (c.staging != staging) continue;
    c.window = window;
    c.posted = true;
    c.keystroke = time.value_or(0);
    c.posting = true;
    c.postedAt = now;
    c.lastKey = now;
    if (c.habit.looksFirst) c.chords = {now};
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

namespace {

// Whether a press now may be the program's own: a keystroke goes out whose application has
// not fetched its paste yet. Once it fetched, the keystroke's paste key went down before
// that fetch (the server orders presses and requests): a paste chord after it is the
// user's, however late the program's thread learns that its keystroke went out.
bool keystrokeMayBePressing(const SelectionOffer::Claim& c) { return c.posting && !c.fetched(); }

}  // namespace

void SelectionOffer::userPressed(std::uint32_t time, const ClientIdentity& focus, Press press, Instant now) {
  if (std::any_of(claims.begin(), claims.end(), keystrokeMayBePressing)) return;
  for (Claim& c : claims) {
    if (!c.posted) continue;
    if (c.keystroke != 0 && !atOrAfter(time, c.keystroke)) continue;
    if (!c.target.sameApplication(focus)) {
      // The user works in another application while its page may still read the text to
      // insert it: that read, should it come, is refused (the page gets nothing, never the
      // user's clipboard in the dictation's place).
      if (press != Press::modifier && c.mayStillInsert(now) && c.landed) c.givenUp = true;
      continue;
    }
    c.lastKey = now;
    if (press == Press::modifier) continue;
    c.userPressed = true;
    if (press == Press::key) continue;
    if (c.givenUp && press == Press::pasteChord) c.chordAfterGivingUp = true;
    if (c.toldUnfetched && !c.fetched() && c.habit.pages && !c.habit.dropsAfterKeyQuiet &&
        press == Press::pasteChord)
      c.chordAfterTold = true;
    if (c.fetched() && press == Press::pasteChord) c.chordAfterLanding = true;
    if (!c.fetched()) {
      // Chromium's window process looks at each paste chord before its page pastes.
      if (press == Press::pasteChord && c.habit.looksFirst) c.chords.push_back(now);
      continue;
    }
    if (c.pressedAfterLanding) continue;
    c.pressedAfterLanding = true;
    c.wholePress = time;
  }
}

bool SelectionOffer::awaitsUserPress() const {
  return std::any_of(claims.begin(), claims.end(),
                     [](const Claim& c) { return c.posted && !keystrokeMayBePressing(c); });
}

void SelectionOffer::pingAnswered(std::uint32_t window, std::uint32_t keystroke, Instant now) {
  for (Claim& c : claims) {
    // A window that asked since its keystroke pasted, whenever it answers.
    if (c.window == window && c.keystroke == keystroke && !c.lastAsked) c.pingAnswered = now;
  }
}

namespace {

// Whether a key tapped now would keep the claim's paste alive.
bool keptAliveByTaps(const SelectionOffer::Claim& c) {
  return c.habit.dropsAfterKeyQuiet && c.posted && !c.posting && c.owed() && !c.listenerRead && !c.userPressed &&
         !c.tapsStopped && c.lastKey.has_value() && c.postedAt.has_value();
}

// Whether its page has yet to make the paste it would drop once it saw no key for a while.
bool pageMayDrop(const SelectionOffer::Claim& c) {
  return c.habit.dropsAfterKeyQuiet && c.posted && !c.posting && c.owed() && !c.listenerRead && c.lastKey;
}

// Whether a field of its browser's own read it and no page's lists came after that read:
// it lands once quiet.
bool readInField(const SelectionOffer::Claim& c) { return c.fieldRead && c.owed() && c.lastAsked.has_value(); }

// Whether its application handled the keystroke with no fetch of the text beyond the look at
// it (see SelectionOffer::handledLists): nothing of its page took the paste so far.
bool handledUnfetched(const SelectionOffer::Claim& c) {
  const int handled = SelectionOffer::handledLists + (c.fetches == 1 ? SelectionOffer::lookLists : 0);
  return c.habit.looksFirst && c.posted && !c.posting && c.owed() && !c.listenerRead && !c.fieldRead &&
         c.fetches <= 1 && c.listsSinceKeystroke >= handled && c.lastAsked.has_value();
}

// Whether nothing fetched it since its keystroke where its habit gives such a paste up.
bool unfetchedAfterKeystroke(const SelectionOffer::Claim& c) {
  return c.habit.givenUpUnfetchedAfter.count() > 0 && c.posted && !c.posting && c.postedAt && c.owed() &&
         !c.fetched() && c.fetches == 0;
}

}  // namespace

std::vector<std::uint64_t> SelectionOffer::keepAliveDue(Instant now) const {
  std::vector<std::uint64_t> due;
  for (const Claim& c : claims) {
    if (keptAliveByTaps(c) && now - *c.lastKey >= keepAliveEvery && now - *c.postedAt < keepAliveFor)
      due.push_back(c.staging);
  }
  return due;
}

void SelectionOffer::tapped(std::uint64_t staging, Instant now) {
  for (Claim& c : claims) {
    if (c.staging == staging) c.lastKey = now;
  }
}

void SelectionOffer::tapStopped(std::uint64_t staging) {
  for (Claim& c : claims) {
    if (c.staging == staging) c.tapsStopped = true;
  }
}

void SelectionOffer::toldUnfetched(std::uint64_t staging) {
  for (Claim& c : claims) {
    if (c.staging == staging) c.toldUnfetched = true;
  }
}

SelectionOffer::Ended SelectionOffer::windowDestroyed(std::uint32_t window) {
  return endClaims(claims, [&](const Claim& c) { return c.window != 0 && c.window == window; },
                   Unfetched::Why::windowGone);
}

SelectionOffer::Ended SelectionOffer::expire(Instant now) {
  std::vector<Unfetched> givenUp;
  std::vector<std::pair<ClientIdentity, std::uint64_t>> landedInField;
  // A claim given up whose application was answered is taken anew at once, while that
  // application is quiet: what it kept of the text is gone before the user's own paste
  // there, which an owner change in its middle would drop.
  bool takeAnew = false;
  const auto giveUp = [&](Claim& c, Unfetched::Why why) {
    c.givenUp = true;
    givenUp.push_back({c.staging, why});
    takeAnew = takeAnew || c.lastAsked.has_value();
  };
  for (Claim& c : claims) {
    if (readInField(c) && now - *c.lastAsked >= fieldQuiet) {
      c.landed = true;
      c.landedAt = now;
      c.fieldRead.reset();
      landedInField.emplace_back(c.target, c.staging);
      continue;
    }
    // Its page handled the keystroke and fetched nothing for as long as a page may take:
    // the paste went nowhere. Whatever that application asks for from now on is refused.
    if (handledUnfetched(c) && now - *c.lastAsked >= c.habit.pageWait) {
      giveUp(c, Unfetched::Why::notTaken);
      continue;
    }
    // Nothing fetched it within its habit's bound: the keystroke may have pasted something
    // else (a viewer's far end's clipboard). A late read would paste it after whatever came
    // since; it is refused.
    if (unfetchedAfterKeystroke(c) && now - *c.postedAt >= c.habit.givenUpUnfetchedAfter) {
      giveUp(c, Unfetched::Why::notFetched);
      continue;
    }
    if (c.panelAsked && !c.givenUp) {
      giveUp(c, Unfetched::Why::toOwnPanel);
      continue;
    }
    if (!pageMayDrop(c)) continue;
    // An application that drops a paste once it saw no key for a while, which no key
    // tapped keeps alive any more, pastes nothing for it now; kept alive as long as it may
    // be while the user stayed, its page is too busy for it. Whatever that application asks
    // for from now on is refused, the user's clipboard and a newer text alike.
    const bool keptAlive = keptAliveByTaps(c);
    if (keptAlive ? now - *c.postedAt >= keepAliveFor : now - *c.lastKey >= keyQuietDrop)
      giveUp(c, keptAlive ? Unfetched::Why::keptAliveTooLong : Unfetched::Why::givenUp);
  }
  // Read in its page's listener and not checked within the wait: the page may have put the
  // text in itself (see PasteHabit::checksAfterListener); its paste ends.
  const auto unchecked = [&](const Claim& c) {
    return c.listenerRead && !c.landed && now - *c.listenerRead >= c.habit.pageWait;
  };
  std::vector<Ended::Unchecked> stillWorking;
  for (const Claim& c : claims) {
    if (unchecked(c) && !c.givenUp && !c.chordAfterLanding) stillWorking.push_back({c.target, c.staging, c.window});
  }
  Ended ended = endClaims(claims, unchecked, Unfetched::Why::servedElsewhere);
  // Not known to be pasted: only their field can tell.
  for (const Ended::Unchecked& paste : stillWorking) std::erase(ended.pasted, paste.window);
  ended.unchecked = std::move(stillWorking);
  const Ended over = endClaims(claims, [&](const Claim& c) { return c.over(now); }, Unfetched::Why::servedElsewhere);
  ended.unfetched.insert(ended.unfetched.begin(), givenUp.begin(), givenUp.end());
  ended.unfetched.insert(ended.unfetched.end(), over.unfetched.begin(), over.unfetched.end());
  ended.answered = ended.answered || over.answered || takeAnew;
  ended.pasted.insert(ended.pasted.end(), over.pasted.begin(), over.pasted.end());
  ended.released.insert(ended.released.end(), over.released.begin(), over.released.end());
  ended.landedAtEnd.insert(ended.landedAtEnd.end(), over.landedAtEnd.begin(), over.landedAtEnd.end());
  ended.landedInField = std::move(landedInField);
  return ended;
}

SelectionOffer::Ended SelectionOffer::ownerChanged() {
  // Nothing is told: each landed.
  return endClaims(claims, [](const Claim& c) { return c.landed; }, Unfetched::Why::servedElsewhere);
}

std::optional<SelectionOffer::Instant> SelectionOffer::nextExpiry() const {
  std::optional<Instant> next;
  const auto consider = [&](Instant at) {
    if (!next || at < *next) next = at;
  };
  for (const Claim& c : claims) {
    // Its paste goes quiet: it is over, or its refusal may end.
    if (c.lastAsked && c.givenUp) consider(*c.lastAsked + c.habit.margin);
    // Landed, it is over once quiet and no longer possibly inserting.
    if (c.lastAsked && c.landed) {
      const Instant quiet = *c.lastAsked + c.habit.margin;
      consider(c.mayStillInsert(*c.lastAsked) ? std::max(quiet, *c.landedAt + insertingReadFor) : quiet);
    }
    // Over at once: the user's own paste chord.
    if (c.lastKey && ((c.fetched() && c.chordAfterLanding) || (c.givenUp && c.chordAfterGivingUp) ||
                      (!c.fetched() && c.chordAfterTold)))
      consider(*c.lastKey);
    if (c.givenUp && c.postedAt) consider(*c.postedAt + refusalTime);
    // Read in its page's listener, it was not checked within the wait.
    if (c.listenerRead && !c.landed) consider(*c.listenerRead + c.habit.pageWait);
    // Read by a field of its browser's own, it lands once quiet; handled by its page with
    // nothing fetched, it went nowhere once quiet for as long as a page may take.
    if (readInField(c)) consider(*c.lastAsked + fieldQuiet);
    if (handledUnfetched(c)) consider(*c.lastAsked + c.habit.pageWait);
    if (unfetchedAfterKeystroke(c)) consider(*c.postedAt + c.habit.givenUpUnfetchedAfter);
    if (c.panelAsked && !c.givenUp && c.lastAsked) consider(*c.lastAsked);
    // A key is tapped for it, or it is given up.
    if (keptAliveByTaps(c)) {
      consider(std::min(*c.lastKey + keepAliveEvery, *c.postedAt + keepAliveFor));
    } else if (pageMayDrop(c)) {
      consider(*c.lastKey + keyQuietDrop);
    }
  }
  return next;
}

bool SelectionOffer::owes(std::uint64_t staging) const {
  return std::any_of(claims.begin(), claims.end(), [&](const Claim& c) { return c.staging == staging && c.owed(); });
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
