// Who is owed what on a selection the program serves: which paste a request belongs to,
// when a claim ends, and when the selection is let go.
#include <gtest/gtest.h>

#include "kit/stt/selection_offer.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Instant = SelectionOffer::Instant;
using Why = SelectionOffer::Unfetched::Why;

constexpr ClientIdentity kTarget{0x1a00000, 4242};
constexpr ClientIdentity kTargetsSecondConnection{0x2e00000, 4242};
constexpr ClientIdentity kOtherApplication{0x3400000, 5151};
constexpr ClientIdentity kManager{0x0c00000, 777};
// A program that got the target's client id after the target closed.
constexpr ClientIdentity kReusedClientId{0x1a00000, 9999};
constexpr std::uint32_t kWindow = 0x1a00007;
constexpr std::uint32_t kOtherWindow = 0x3400009;

const Instant t0 = Instant{} + 1h;
constexpr PasteHabit kChromium = {true, true, 400ms};
constexpr PasteHabit kFirefox = {false, false, 300ms};

SelectionOffer::Claim claim(std::uint64_t staging, ClientIdentity target, PasteHabit habit = {}) {
  return {.staging = staging, .text = textEntries("dictated " + std::to_string(staging)), .target = target,
          .habit = habit};
}

// An offer of the user's clipboard with the claim given, its keystroke posted at server
// time `keystroke` (0: not posted) at t0.
SelectionOffer offerWith(ClientIdentity target, std::uint32_t keystroke, PasteHabit habit = {},
                         std::uint32_t window = kWindow) {
  SelectionOffer offer;
  offer.entries = textEntries("user's clipboard");
  offer.staged(claim(1, target, habit));
  if (keystroke != 0) {
    offer.keystrokePosting(1, window, keystroke, t0);
    offer.keystrokePosted(1);
  }
  return offer;
}

TEST(ClientIdentity, AnApplicationIsItsClientWhileItsProcessStaysOrAnotherConnectionOfItsProcess) {
  struct Case {
    ClientIdentity requestor;
    bool same;
  } cases[] = {
      {kTarget, true},
      {kTargetsSecondConnection, true},
      {{0x1a00000, 0}, true},  // the server does not know the requestor's process
      {kReusedClientId, false},
      {kOtherApplication, false},
      {{0x2e00000, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kTarget.sameApplication(c.requestor), c.same) << std::hex << c.requestor.client << " " << c.requestor.process;
  }
  // A target behind a proxy is told by its client alone.
  EXPECT_FALSE((ClientIdentity{0x1a00000, 0}).sameApplication({0x2e00000, 4242}));
}

TEST(PasteHabit, ChromiumsFamilyLooksFirstAndDropsQuietPastesOthersFetchOnce) {
  struct Case {
    const char* applicationClass;
    const char* instance;
    bool looksFirst;
    bool dropsAfterKeyQuiet;
  } cases[] = {
      {"Chromium", "chromium (/tmp/profile)", true, true}, {"Google-chrome", "google-chrome", true, true},
      {"Brave-browser", "brave-browser", true, true},      {"firefox-esr", "Navigator", false, false},
      {"Emacs", "emacs", false, false},                    {"libreoffice-writer", "libreoffice", false, false},
      {"XTerm", "xterm", false, false},                    {"", "", false, false},
  };
  for (const Case& c : cases) {
    const PasteHabit habit = pasteHabitFor(c.applicationClass, c.instance);
    EXPECT_EQ(habit.looksFirst, c.looksFirst) << c.applicationClass;
    EXPECT_EQ(habit.dropsAfterKeyQuiet, c.dropsAfterKeyQuiet) << c.applicationClass;
  }
  EXPECT_LT(pasteHabitFor("Chromium", "").margin, pasteHabitFor("", "").margin + 1s);
}

// A remote desktop's viewer is known by its class or instance, whatever the protocol.
TEST(PasteHabit, RemoteDesktopViewersAreKnownByTheirClass) {
  const struct {
    const char* applicationClass;
    const char* instance;
    bool viewer;
  } cases[] = {
      {"TigerVNC Viewer", "TigerVNC Viewer", true}, {"Vncviewer", "vncviewer", true},
      {"org.remmina.Remmina", "org.remmina.Remmina", true}, {"xfreerdp", "xfreerdp", true},
      {"Remote-viewer", "remote-viewer", true},     {"XTerm", "xterm", false},
      {"Chromium", "chromium", false},              {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pasteHabitFor(c.applicationClass, c.instance).viewer, c.viewer) << c.applicationClass;
}

// From the staging on, every request of the take's application gets the text, whatever
// time it names (a viewer names the time the selection changed hands, before the
// keystroke); no other process's ever does. An application whose habit is not known that
// reads the text before its keystroke is refused it.
TEST(SelectionOffer, EveryRequestOfTheTakesApplicationGetsTheTextFromTheStagingOnAndNoOtherProcessEver) {
  const struct {
    const char* name;
    std::optional<ClientIdentity> requestor;
    std::uint32_t keystroke;  // 0: not posted yet
    std::uint32_t time;
    bool dictation;
    bool refused = false;
    PasteHabit habit = {};
  } cases[] = {
      {"a window not known reads the clipboard as its owner changes, before the keystroke", kTarget, 0, 900, true,
       true},
      {"emacs reads it before the keystroke", kTarget, 0, 900, true, false, pasteHabitFor("Emacs", "emacs")},
      {"the viewer fetches for the paste naming the owner change's time", kTarget, 1000, 900, true},
      {"a second connection of the target's process (LibreOffice's clipboard)", kTargetsSecondConnection, 1000, 0, true},
      {"a clipboard manager", kManager, 1000, 0, false},
      {"a clipboard manager before the keystroke", kManager, 0, 0, false},
      {"another application", kOtherApplication, 1000, 1010, false},
      {"a program that got the target's client id", kReusedClientId, 1000, 1010, false},
      {"a requestor not asked who it is", std::nullopt, 1000, 1010, false},
  };
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith(kTarget, c.keystroke, c.habit);
    const auto ruling = offer.claimFor({c.requestor, c.time, t0 + 5ms});
    EXPECT_EQ(ruling.claim.has_value(), c.dictation) << c.name;
    EXPECT_EQ(ruling.refused, c.refused) << c.name;
  }
}

// One request as a toolkit asks it: how long after t0, whether it asks for text (else the
// type list), and the time it names.
struct Asked {
  std::chrono::milliseconds at;
  bool text = true;
  std::uint32_t time = 0;
  bool link = false;  // the link type (a browser's own panel asks it)
};
// A press of the user's in the target's application, how long after t0 (server time 1000).
struct Pressed {
  std::chrono::milliseconds at;
  SelectionOffer::Press press = SelectionOffer::Press::pasteChord;
  // The application with the input focus as it was pressed.
  ClientIdentity focus = kTarget;
  std::uint32_t time() const { return 1000 + static_cast<std::uint32_t>(at.count()); }
};
// What each request in turn is answered with: 'd' the dictation, 'u' what everyone gets,
// 'r' refused, and 'L' for the dictation that landed the paste. Presses come in between,
// by their time.
// `givenUp`, when given, gathers why each claim given up meanwhile was.
std::string answers(SelectionOffer& offer, const std::vector<Asked>& requests, const std::vector<Pressed>& presses = {},
                    std::vector<Why>* givenUp = nullptr) {
  std::string told;
  std::size_t pressed = 0;
  for (const Asked& r : requests) {
    for (; pressed < presses.size() && presses[pressed].at <= r.at; ++pressed) {
      offer.userPressed(presses[pressed].time(), presses[pressed].focus, presses[pressed].press,
                        t0 + presses[pressed].at);
    }
    for (const auto& ended : offer.expire(t0 + r.at).unfetched) {
      if (givenUp && ended.givesUp()) givenUp->push_back(ended.why);
    }
    const auto ruling = offer.claimFor({kTarget, r.time, t0 + r.at, r.text});
    if (!ruling.claim) {
      told += 'u';
      continue;
    }
    const bool landed = offer.answered(ruling.claim->staging, r.text, t0 + r.at, r.link);
    told += ruling.refused ? 'r' : landed ? 'L' : 'd';
  }
  return told;
}

// One paste whose keystroke went out at server time 1000 (t0): how its application asks,
// the user's presses meanwhile, and what each request is answered with (see answers()).
struct PasteCase {
  const char* name;
  PasteHabit habit;
  std::vector<Asked> requests;
  std::vector<Pressed> presses;
  const char* expected;
};
void expectAnswers(const std::vector<PasteCase>& cases) {
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith(kTarget, 1000, c.habit);
    EXPECT_EQ(answers(offer, c.requests, c.presses), c.expected) << c.name;
  }
}

// As each application fetches its paste.
TEST(SelectionOffer, APasteLandsOnItsApplicationsFetchForInsertionAndIsOverAfterItsMargin) {
  expectAnswers({
      {"chromium: its window process looks at the keystroke, its page fetches 15 ms later and asks the type list "
       "once more; the user's own paste 0.5 s later gets the user's clipboard",
       kChromium,
       {{30ms, false}, {31ms}, {32ms, false}, {40ms, false}, {46ms}, {51ms, false}, {500ms, false}, {501ms}},
       {{500ms}},
       "ddddLduu"},
      {"chromium: a page busy 3 s gets the dictation, and so does its paste after the user's own paste chord pressed "
       "meanwhile, whose look comes first",
       kChromium,
       {{30ms}, {1000ms}, {3000ms}, {3020ms}},
       {{990ms}},
       "ddLd"},
      {"chromium: the keystroke reached its context menu and got no look; the user's own paste chord seconds later "
       "gets its look, and its page's paste the dictation",
       kChromium,
       {{6000ms}, {6015ms}},
       {{5990ms}},
       "dL"},
      {"chromium: once its paste is over, whatever it asks is another paste, even without a press (emacs' C-y)",
       kChromium,
       {{30ms}, {46ms}, {300ms, false}, {1000ms}},
       {},
       "dLdu"},
      {"firefox: the type list, then the text naming the time it handles the paste", kFirefox,
       {{850ms, false, 1850}, {851ms, true, 1851}, {1200ms, true, 2200}},
       {},
       "dLu"},
      {"a VTE terminal asks twice naming the keystroke's time; the user's own paste right after names the user's",
       {},
       {{5ms, true, 1000}, {8ms, true, 1000}, {400ms, true, 1400}},
       {{400ms}},
       "Ldu"},
      {"a letter the user types into a page busy with the paste leaves it the dictation", kChromium,
       {{30ms}, {2000ms}},
       {{500ms, SelectionOffer::Press::key}},
       "dL"},
  });
}

// The application pastes while the program's thread, delayed on a loaded machine, has not
// yet learned that its keystroke went out: a paste chord after the application's fetch is
// the user's own, and that paste gets the user's clipboard, never the dictation again.
TEST(SelectionOffer, AChordAfterTheFetchIsTheUsersWhileTheKeystrokeIsStillBeingPosted) {
  const PasteCase cases[] = {
      {"a VTE terminal: the type list and the text, then the user's own Ctrl+Shift+V", {},
       {{5ms, false, 1000}, {60ms, true, 1060}, {75ms, true, 1070}}, {{70ms}}, "dLu"},
      {"chromium: the keystroke's own chord before the look is the program's, and its page's fetch lands it",
       kChromium, {{30ms}, {46ms}}, {{1ms}}, "dL"},
      {"chromium: its window process looks, its page inserts, then the user's own Ctrl+V", kChromium,
       {{30ms}, {46ms}, {120ms}, {125ms}}, {{110ms}}, "dLuu"},
  };
  for (const PasteCase& c : cases) {
    SelectionOffer offer;
    offer.entries = textEntries("user's clipboard");
    offer.staged(claim(1, kTarget, c.habit));
    offer.keystrokePosting(1, kWindow, 1000, t0);
    EXPECT_EQ(answers(offer, c.requests, c.presses), c.expected) << c.name;
    offer.keystrokePosted(1);
    EXPECT_FALSE(offer.owes(1)) << c.name;
  }
}

// The browsers as they were traced with a page whose `paste` listener works for a second:
// firefox's paste is not over before it read the text again to insert it, however quiet it
// is meanwhile, and the user's own paste chord after it landed ends a paste at once.
TEST(SelectionOffer, ABrowserPasteIsOverOnlyOnceItsPagesListenerReturnedAndInsertedIt) {
  const PasteHabit firefox = pasteHabitFor("firefox-esr", "Navigator");
  expectAnswers({
      {"firefox reads the text for the page's listener, and again to insert it once the listener returned; then the "
       "paste is whole",
       firefox,
       {{2ms, false}, {5ms}, {1010ms}, {1500ms}},
       {},
       "dLdu"},
      {"firefox inserts with its only read, the page having no listener: the user's paste chord ends it at once",
       firefox,
       {{2ms, false}, {5ms}, {600ms, false}, {601ms}},
       {{590ms}},
       "dLuu"},
      {"firefox: the user clicks another tab while the page is busy with the paste, which then inserts: the "
       "dictation, never the user's clipboard",
       firefox,
       {{5ms}, {2500ms}},
       {{500ms, SelectionOffer::Press::opensPaste}},
       "Ld"},
  });
}

// Firefox's read for a page's `paste` listener looks like its only read into a page with
// none: the dictation stays the answer to its reads until the read that inserts it, however
// long the listener works, and never the user's clipboard in its place; the user's own paste
// chord ends it at once, and a key or click in another application makes that read a
// refused one (nothing goes in, and the user's clipboard stays out).
TEST(SelectionOffer, AFirefoxPasteIsTheDictationsUntilItsInsertingReadHoweverLongItsPageWorks) {
  const PasteHabit firefox = pasteHabitFor("firefox-esr", "Navigator");
  using Press = SelectionOffer::Press;
  expectAnswers({
      {"a listener reads it and works 6 s: firefox's read after it inserts the dictation, and the next read is "
       "another paste",
       firefox, {{5ms}, {6000ms}, {6400ms}}, {}, "Ldu"},
      {"a listener that works 15 s", firefox, {{5ms}, {15000ms}}, {}, "Ld"},
      {"no listener: its one read inserted it, and once the inserting read can no longer come firefox's next paste "
       "gets the user's clipboard",
       firefox, {{5ms}, {25100ms}}, {}, "Lu"},
      {"the user's own paste chord there while the listener works gets the user's clipboard", firefox,
       {{5ms}, {6000ms}}, {{2000ms}}, "Lu"},
      {"a click in another application while the listener works: its read is refused, and firefox's paste after "
       "that read gets the user's clipboard",
       firefox, {{5ms}, {6000ms}, {7000ms}}, {{2000ms, Press::opensPaste, kOtherApplication}}, "Lru"},
      {"a letter typed in another application, likewise", firefox, {{5ms}, {6000ms}},
       {{2000ms, Press::key, kOtherApplication}}, "Lr"},
      {"a modifier pressed in another application (the dictation hotkey) is no move of the user's", firefox,
       {{5ms}, {6000ms}}, {{2000ms, Press::modifier, kOtherApplication}}, "Ld"},
  });

  // A second take staged once the first's wait for its inserting read ran out, while the
  // page's listener still works: firefox's reads for the first paste, then the second's
  // listener and its own inserting read, all get the dictation (the second's text: the
  // first's paste was taken over), and only then is the paste over.
  SelectionOffer offer = offerWith(kTarget, 1000, firefox);
  EXPECT_EQ(answers(offer, {{5ms}}), "L");
  offer.staged(claim(2, kTarget, firefox));
  offer.keystrokePosting(2, kWindow, 4300, t0 + 3300ms);
  offer.keystrokePosted(2);
  EXPECT_EQ(answers(offer, {{6000ms}, {6010ms}, {12000ms}, {12400ms}}), "Lddu");
}

// Firefox's own downloads panel, open over the page, gets the keystroke and asks for a link
// before the text; the page's fields and the address bar never ask for one. A paste that
// asked for a link went to the panel: nothing of the text went in, it is given up (told, and
// kept for Paste Previous Dictation), and firefox's reads of it are refused, never answered
// with the dictation or the user's clipboard, until that paste is quiet.
TEST(SelectionOffer, AFirefoxPasteIntoItsOwnPanelIsGivenUpNotLanded) {
  const PasteHabit firefox = pasteHabitFor("firefox-esr", "Navigator");
  const struct {
    const char* name;
    std::vector<Asked> requests;
    const char* expected;
    std::vector<Why> givenUp;
  } cases[] = {
      {"the downloads panel: the type list, a link, then the text; firefox's next paste a second later gets the "
       "user's clipboard",
       {{2ms, false}, {4ms, false, 0, true}, {6ms}, {1000ms}},
       "ddru",
       {Why::toOwnPanel}},
      {"a page's textarea: the type list, then the text once", {{2ms, false}, {4ms}}, "dL", {}},
      {"the address bar: the type list, then the text twice", {{2ms, false}, {4ms}, {6ms}}, "dLd", {}},
      {"a link asked once the page's paste landed is another paste's", {{2ms, false}, {4ms}, {6ms, false, 0, true}},
       "dLd", {}},
  };
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith(kTarget, 1000, firefox);
    std::vector<Why> givenUp;
    EXPECT_EQ(answers(offer, c.requests, {}, &givenUp), c.expected) << c.name;
    // Whatever came, by the time the paste could be over.
    for (const auto& ended : offer.expire(t0 + 30s).unfetched) {
      if (ended.givesUp()) givenUp.push_back(ended.why);
    }
    EXPECT_EQ(givenUp, c.givenUp) << c.name;
  }

  // An application with no such panel asking for a link is not told apart.
  SelectionOffer other = offerWith(kTarget, 1000, pasteHabitFor("emacs", "emacs"));
  EXPECT_EQ(answers(other, {{4ms, false, 0, true}, {6ms}}), "dL");
}

// Chromium's requests for one paste as traced (each 2 ms after the one before): 'T' the
// type list, 'U' the text, and '|' a listener that works `pause` meanwhile.
std::vector<Asked> traced(std::string_view requests, std::chrono::milliseconds pause = 1000ms) {
  std::vector<Asked> asked;
  auto at = 10ms;
  for (const char r : requests) {
    if (r == '|') {
      at += pause;
      continue;
    }
    asked.push_back({at, r == 'U'});
    at += 2ms;
  }
  return asked;
}

// Chromium inserts what its page read only after the page's `paste` listener returned and it
// checked the owner (the type list asked again): a page fetch after that check inserts at
// once, a read in the listener lands with the check however long the listener works, and
// the paste is over a short quiet after it inserted.
TEST(SelectionOffer, AChromiumPasteLandsWhenItsPageInsertsItAfterItsPasteListener) {
  const PasteHabit chromium = pasteHabitFor("Chromium", "chromium");
  // Its window process's look at the keystroke, and the lists it asks as it hands the paste
  // to its page.
  const std::string look = "TUTTTTTTT";
  expectAnswers({
      {"no listener reads it: the page fetches after the check and inserts", chromium,
       traced(look + "TTTUTTTT"), {}, "ddddddddddddLdddd"},
      {"a rich editor's fetch after the check, with more lists after it", chromium,
       traced(look + "TTTTTUTTTTTTTTTT"), {}, "ddddddddddddddLdddddddddd"},
      {"a listener reads it and works a second: the check after it lands the paste", chromium,
       traced(look + "UTTTT|TTT"), {}, "ddddddddddddddLdd"},
      {"a listener reads it and works 50 ms: its check comes with the read's own lists", chromium,
       traced(look + "UTTTTTTT"), {}, "ddddddddddddddddL"},
      {"a listener that reads it after 0.6 s of its own work", chromium,
       traced(look + "|UTTTTTTT", 600ms), {}, "ddddddddddddddddL"},
      {"a listener that works 10 s, checked within the wait no more: its paste is over and the selection is the "
       "user's",
       chromium, traced(look + "UTTTT|TTT", 10000ms), {}, "dddddddddddddduuu"},
      {"the user's own paste chord right after the sentence appeared gets the user's clipboard at once", chromium,
       [&] {
         auto asked = traced(look + "TTTUTTTT");
         for (const auto at : {100ms, 102ms, 104ms}) asked.push_back({at, at == 102ms});
         return asked;
       }(),
       {{98ms}}, "ddddddddddddLdddduuu"},
      {"0.2 s after the sentence appeared its paste is over, and chromium's next paste reads anew", chromium,
       [&] {
         auto asked = traced(look + "TTTUTTTT");
         asked.push_back({240ms, true});
         return asked;
       }(),
       {}, "ddddddddddddLddddu"},
  });

  // Read in its listener, it lands with the check and is over 150 ms after it.
  SelectionOffer checked = offerWith(kTarget, 1000, chromium);
  EXPECT_EQ(answers(checked, traced(look + "UTTTT")), "dddddddddddddd");
  EXPECT_EQ(checked.nextExpiry(), t0 + 10ms + 9 * 2ms + 3000ms) << "the wait for the check after the listener's read";
  EXPECT_TRUE(checked.owes(1));
  EXPECT_TRUE(checked.expire(t0 + 900ms).pasted.empty());
  EXPECT_EQ(answers(checked, {{1000ms, false}, {1002ms, false}}), "Ld");
  EXPECT_TRUE(checked.expire(t0 + 1100ms).pasted.empty());
  const auto over = checked.expire(t0 + 1152ms);
  EXPECT_EQ(over.pasted, std::vector<std::uint32_t>{kWindow});
  EXPECT_TRUE(over.answered) << "taken anew, so that chromium reads the user's clipboard next";
  EXPECT_TRUE(over.landedAtEnd.empty()) << "told as it landed";

  // A listener that put the text in itself and cancelled the paste gets no check: after the
  // wait its paste lands as it ends, and the selection is taken anew.
  SelectionOffer cancelled = offerWith(kTarget, 1000, chromium);
  EXPECT_EQ(answers(cancelled, traced(look + "UTTTT")), "dddddddddddddd");
  const auto waited = cancelled.expire(t0 + 3100ms);
  ASSERT_EQ(waited.landedAtEnd.size(), 1u);
  EXPECT_EQ(waited.landedAtEnd[0].second, 1u);
  EXPECT_TRUE(waited.unfetched.empty());
  EXPECT_TRUE(waited.answered);
  // Its listener may still be at work: a check from its application after this drops it.
  ASSERT_EQ(waited.unchecked.size(), 1u);
  EXPECT_EQ(waited.unchecked[0].staging, 1u);
  EXPECT_EQ(waited.unchecked[0].window, kWindow);
  EXPECT_TRUE(waited.unchecked[0].target.sameApplication(kTarget));
  EXPECT_TRUE(waited.pasted.empty()) << "not known to be pasted";

  // The user's paste chord while the page has it ends the paste at once, as landed.
  SelectionOffer chord = offerWith(kTarget, 1000, chromium);
  EXPECT_EQ(answers(chord, traced(look + "UTTTT")), "dddddddddddddd");
  chord.userPressed(1500, kTarget, SelectionOffer::Press::pasteChord, t0 + 500ms);
  const auto byChord = chord.expire(t0 + 500ms);
  EXPECT_EQ(byChord.landedAtEnd.size(), 1u);
  EXPECT_FALSE(byChord.answered) << "taken anew as the chord came";
  EXPECT_TRUE(byChord.unchecked.empty()) << "the lists after the user's chord are the user's paste";
}

TEST(SelectionOffer, AFirefoxPasteEndedByTheUsersChordIsNotTakenAnewAfterIt) {
  const PasteHabit firefox = pasteHabitFor("firefox-esr", "Navigator");
  // Ended by the user's chord at once, before the user's own paste asks, and not taken anew
  // then, in the middle of the user's own paste (the server takes it anew as the chord
  // comes); ended after its wait otherwise, and taken anew.
  SelectionOffer chord = offerWith(kTarget, 1000, firefox);
  EXPECT_EQ(answers(chord, {{5ms}}), "L");
  chord.userPressed(1190, kTarget, SelectionOffer::Press::pasteChord, t0 + 190ms);
  EXPECT_EQ(chord.nextExpiry(), t0 + 190ms);
  const auto byChord = chord.expire(t0 + 190ms);
  EXPECT_EQ(byChord.pasted, std::vector<std::uint32_t>{kWindow});
  EXPECT_FALSE(byChord.answered);
  SelectionOffer waited = offerWith(kTarget, 1000, firefox);
  EXPECT_EQ(answers(waited, {{5ms}}), "L");
  EXPECT_TRUE(waited.expire(t0 + 2000ms).pasted.empty());
  EXPECT_EQ(waited.nextExpiry(), t0 + 5ms + SelectionOffer::insertingReadFor);
  EXPECT_TRUE(waited.expire(t0 + 5ms + SelectionOffer::insertingReadFor).answered);
}

// Firefox took no paste for the keystroke (a button had the focus) and the line said the text
// may not have arrived: the user's own paste chord there after that line is the user's, and
// gets the user's clipboard, as in chromium; before the line, and in an application whose
// late paste cannot be told from the user's, the dictation again.
TEST(SelectionOffer, AFirefoxPasteToldAsNotArrivedEndsAtTheUsersOwnPasteChord) {
  const PasteHabit firefox = pasteHabitFor("firefox-esr", "Navigator");
  struct Case {
    const char* name;
    PasteHabit habit;
    bool told;
    const char* expected;
  } cases[] = {
      {"firefox, told", firefox, true, "u"},
      {"firefox, not told yet", firefox, false, "L"},
      {"a Tk field, told", {}, true, "L"},
  };
  for (const Case& c : cases) {
    SelectionOffer offer = offerWith(kTarget, 1000, c.habit);
    if (c.told) offer.toldUnfetched(1);
    EXPECT_EQ(answers(offer, {{7010ms, true, 8010}}, {{7000ms}}), c.expected) << c.name;
  }
}

// A viewer not known by its class hands the clipboard on as its owner changes: it asked
// for the text ahead, which is refused it, and that read is no paste.
TEST(SelectionOffer, AFetchBeforeTheKeystrokeIsReadAheadNotThePaste) {
  SelectionOffer offer = offerWith(kTarget, 0);
  EXPECT_EQ(answers(offer, {{5ms, false, 900}, {6ms, true, 900}}), "dr");
  EXPECT_TRUE(offer.claims[0].readAhead);
  offer.keystrokePosting(1, kWindow, 2000, t0 + 100ms);
  offer.keystrokePosted(1);
  EXPECT_TRUE(offer.owes(1));
  // With a remote side that takes the clipboard, the viewer fetches again for the paste.
  EXPECT_EQ(answers(offer, {{300ms, true, 900}}), "L");
  EXPECT_FALSE(offer.owes(1));

  // Chromium's window process looks while the keystroke is still being posted: that look
  // is the paste's, not a read ahead of it.
  SelectionOffer posting;
  posting.staged(claim(1, kTarget, kChromium));
  posting.keystrokePosting(1, kWindow, 1000, t0);
  EXPECT_EQ(answers(posting, {{5ms}}), "d");
  EXPECT_FALSE(posting.claims[0].readAhead);
  posting.keystrokePosted(1);
  EXPECT_EQ(answers(posting, {{20ms}}), "L");
}

// What chromium asks after the program's keystroke tells where the keystroke went, as traced
// over a hundred times at load 10 to 34: a field of the browser's own reads the text after
// three or four type lists and asks one more; a page's window process reads it after one or
// two, and the page's renderer asks three lists once it handled the keystroke (at once, or
// once a busy page is done); an open list box asks those three alone. A field's read lands
// once quiet; a keystroke the page handled with nothing fetched after it for as long as a
// page may take went nowhere: told, and refused from then on, never the user's clipboard.
TEST(SelectionOffer, WhereAChromiumKeystrokeWentIsToldByWhatItAsksAfterIt) {
  const PasteHabit chromium = pasteHabitFor("Chromium", "chromium");
  enum class Outcome { inField, wentNowhere, owed, landed };
  const struct {
    const char* name;
    std::vector<Asked> requests;
    const char* expected;
    Outcome outcome;  // 3.5 s after the last request, unless landed before
  } cases[] = {
      {"the address bar reads it after three lists and asks one more", traced("TTTUT"), "ddddd", Outcome::inField},
      {"the find bar reads it after four", traced("TTTTUT"), "dddddd", Outcome::inField},
      {"a focused button: the page's renderer handled the keystroke and fetched nothing", traced("TUTTTT"), "dddddd",
       Outcome::wentNowhere},
      {"a focused button, the renderer's first list before the window process's read", traced("TTUTTT"), "dddddd",
       Outcome::wentNowhere},
      {"an open list box: three lists and no read", traced("TTT"), "ddd", Outcome::wentNowhere},
      {"the renderer's lists around the window process's read: a page's look, not a field", traced("TTTUTT"),
       "dddddd", Outcome::wentNowhere},
      {"a page busy 2.5 s with the keystroke: the look, then the renderer and the page's paste",
       traced("TUT|TTTTTTTTTUTTTT", 2500ms), "ddddddddddddLdddd", Outcome::landed},
      {"a page busy 4 s: only the window process's look so far, the page still working", traced("TUT"), "ddd",
       Outcome::owed},
      {"a rich editor's listener reads it after 1 s of its own work", traced("TUTTTT|TTTUTTTTTTT", 1000ms),
       "ddddddddddddddddL", Outcome::landed},
      {"a listener that reads it only after 4 s: refused, never the user's clipboard",
       traced("TUTTTT|TTTUTTTT", 4000ms), "ddddddrrrrrrrr", Outcome::wentNowhere},
  };
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith(kTarget, 1000, chromium);
    std::vector<std::pair<ClientIdentity, std::uint64_t>> inField;
    std::vector<Why> unfetched;
    // Every expiry due comes, as the server keeps them (tapping a key where one is due), up
    // to 3.5 s after the last request.
    const auto expireUntil = [&](Instant until) {
      for (auto next = offer.nextExpiry(); next && *next <= until; next = offer.nextExpiry()) {
        for (const auto staging : offer.keepAliveDue(*next)) offer.tapped(staging, *next);
        const auto ended = offer.expire(*next);
        inField.insert(inField.end(), ended.landedInField.begin(), ended.landedInField.end());
        for (const auto& u : ended.unfetched) unfetched.push_back(u.why);
        if (offer.nextExpiry() == next) break;
      }
    };
    std::string told;
    for (const Asked& r : c.requests) {
      expireUntil(t0 + r.at);
      told += answers(offer, {r});
    }
    EXPECT_EQ(told, c.expected) << c.name;
    expireUntil(t0 + c.requests.back().at + 3500ms);
    EXPECT_EQ(!inField.empty(), c.outcome == Outcome::inField) << c.name;
    EXPECT_EQ(unfetched == std::vector<Why>{Why::notTaken}, c.outcome == Outcome::wentNowhere) << c.name;
    EXPECT_EQ(offer.owes(1), c.outcome == Outcome::owed) << c.name;
  }

  // The address bar's paste is told 250 ms after its last list, once no page's lists came,
  // and is over then: the selection is taken anew, and chromium's next paste is the user's.
  SelectionOffer field = offerWith(kTarget, 1000, chromium);
  EXPECT_EQ(answers(field, traced("TTTUT")), "ddddd");
  EXPECT_FALSE(field.join(1, " more")) << "the field put in what it read";
  EXPECT_EQ(field.nextExpiry(), t0 + 18ms + 250ms);
  EXPECT_TRUE(field.expire(t0 + 267ms).landedInField.empty());
  const auto landed = field.expire(t0 + 268ms);
  EXPECT_EQ(landed.landedInField.size(), 1u);
  EXPECT_EQ(landed.pasted, std::vector<std::uint32_t>{kWindow});
  EXPECT_TRUE(landed.answered);
  EXPECT_EQ(answers(field, {{400ms}}), "u");

  // The user's own paste chord right after the field read it is the user's own paste.
  SelectionOffer chord = offerWith(kTarget, 1000, chromium);
  EXPECT_EQ(answers(chord, traced("TTTUT"), {{100ms}}), "ddddd");
  chord.userPressed(1100, kTarget, SelectionOffer::Press::pasteChord, t0 + 100ms);
  EXPECT_EQ(chord.expire(t0 + 100ms).landedAtEnd.size(), 1u);
  EXPECT_EQ(answers(chord, {{102ms, false}, {104ms}}), "uu");

  // A button's paste given up is refused until the user's own paste chord there.
  SelectionOffer button = offerWith(kTarget, 1000, chromium);
  EXPECT_EQ(answers(button, traced("TUTTTT")), "dddddd");
  EXPECT_TRUE(button.expire(t0 + 3019ms).unfetched.empty());
  EXPECT_EQ(button.expire(t0 + 3020ms).unfetched.size(), 1u);
  EXPECT_EQ(answers(button, {{4000ms, false}, {5000ms, false}, {5002ms}}, {{4990ms}}), "ruu");
}

// Chromium drops a paste its page makes more than 5 s after the last key event it saw: a
// key tapped every 2.5 s keeps it alive while its window has the focus and the user presses
// nothing; otherwise the paste is given up 5 s after the last key, and the application's
// requests are refused until its page fetched for it or 30 s passed.
TEST(SelectionOffer, AChromiumPasteIsKeptAliveByKeysTappedAndOnceGivenUpItsRequestsAreRefused) {
  SelectionOffer offer = offerWith(kTarget, 1000, kChromium);
  EXPECT_EQ(offer.nextExpiry(), t0 + 2500ms);
  EXPECT_TRUE(offer.keepAliveDue(t0 + 2499ms).empty());
  EXPECT_EQ(offer.keepAliveDue(t0 + 2500ms), std::vector<std::uint64_t>{1});
  offer.tapped(1, t0 + 2500ms);
  offer.tapped(1, t0 + 5000ms);
  offer.tapped(1, t0 + 7500ms);
  EXPECT_TRUE(offer.expire(t0 + 9000ms).unfetched.empty());
  // The page, busy 9 s, pastes.
  EXPECT_EQ(answers(offer, {{30ms}, {9000ms}}), "dL");

  // The window loses the focus: no key, and 5 s after the last one the paste is given up.
  SelectionOffer left = offerWith(kTarget, 1000, kChromium);
  EXPECT_EQ(answers(left, {{30ms}}), "d");  // its window process's look
  left.tapped(1, t0 + 2500ms);
  left.tapStopped(1);
  EXPECT_TRUE(left.keepAliveDue(t0 + 5000ms).empty());
  EXPECT_EQ(left.nextExpiry(), t0 + 7500ms);
  const auto ended = left.expire(t0 + 7500ms);
  ASSERT_EQ(ended.unfetched.size(), 1u);
  EXPECT_EQ(ended.unfetched[0].why, Why::givenUp);
  EXPECT_FALSE(left.owes(1));
  // Its page's late paste is refused, the user's clipboard never given in its place; the
  // application's paste after that one gets the user's clipboard.
  EXPECT_EQ(answers(left, {{8000ms, false}, {8001ms}, {8002ms, false}}), "rrr");
  EXPECT_EQ(left.expire(t0 + 9000ms).released, std::vector<std::uint64_t>{1});
  EXPECT_EQ(answers(left, {{9001ms}}), "u");

  // The user presses a key into it (a tab switched with Ctrl+Tab): no key is tapped, and
  // 5 s later it is given up; refused until 30 s after the keystroke when nothing fetches.
  SelectionOffer moved = offerWith(kTarget, 1000, kChromium);
  moved.userPressed(2000, kTarget, SelectionOffer::Press::key, t0 + 1000ms);
  EXPECT_TRUE(moved.keepAliveDue(t0 + 4000ms).empty());
  EXPECT_EQ(moved.expire(t0 + 6000ms).unfetched.size(), 1u);
  EXPECT_EQ(answers(moved, {{20000ms, false}}), "r");
  EXPECT_EQ(moved.expire(t0 + 30000ms).released, std::vector<std::uint64_t>{1});
  EXPECT_EQ(answers(moved, {{30001ms}}), "u");

  // Given up, the refusal ends at the user's own paste chord there: that paste is the
  // user's, and gets the user's clipboard.
  SelectionOffer ownPaste = offerWith(kTarget, 1000, kChromium);
  ownPaste.userPressed(2000, kTarget, SelectionOffer::Press::key, t0 + 1000ms);
  EXPECT_EQ(ownPaste.expire(t0 + 6000ms).unfetched.size(), 1u);
  EXPECT_EQ(answers(ownPaste, {{7000ms, false}, {8000ms, false}, {8001ms}}, {{7990ms}}), "ruu");

  // Kept alive while the user stays, a paste whose page has not fetched after 10 s is given
  // up: a page busier than that gets nothing, the user's clipboard neither.
  SelectionOffer stayed = offerWith(kTarget, 1000, kChromium);
  for (auto at = 2500ms; at < 12000ms; at += 2500ms) {
    ASSERT_EQ(stayed.keepAliveDue(t0 + at), std::vector<std::uint64_t>{1});
    stayed.tapped(1, t0 + at);
  }
  EXPECT_TRUE(stayed.keepAliveDue(t0 + 12000ms).empty());
  EXPECT_EQ(stayed.nextExpiry(), t0 + 12000ms);
  const auto over = stayed.expire(t0 + 12000ms);
  ASSERT_EQ(over.unfetched.size(), 1u);
  EXPECT_EQ(over.unfetched[0].why, Why::keptAliveTooLong);
  EXPECT_FALSE(stayed.owes(1));
  EXPECT_TRUE(stayed.keepAliveDue(t0 + 12500ms).empty());
  EXPECT_EQ(answers(stayed, {{12500ms}, {12501ms, false}}), "rr");
}

// Chromium drops a paste during which the owner changes, and keeps what it read until the
// owner changes: a paste given up after its application read the dictated text is taken
// anew as it is given up, while that application is quiet, and not again as its refusal
// ends, when the user's own paste may be under way (a program too slow to take it anew
// at the user's chord took it in the middle of that paste, which pasted nothing).
TEST(SelectionOffer, APasteGivenUpIsTakenAnewAsItIsGivenUpNotAsItEnds) {
  const PasteHabit chromium = pasteHabitFor("Chromium", "chromium");
  const struct {
    const char* name;
    std::vector<Asked> requests;
    bool focusLeft;  // its window lost the focus, so no key keeps its paste alive
    std::chrono::milliseconds givenUpAt;
    Why why;
    bool takenAnew;
  } cases[] = {
      {"a focused button: the page handled the keystroke and nothing took the text", traced("TUTTTT"), false,
       3020ms, Why::notTaken, true},
      {"its window lost the focus after the window process's look", {{30ms}}, true, 5000ms, Why::givenUp, true},
      {"kept alive as long as may be, after the window process's look", {{30ms}}, false, 12000ms,
       Why::keptAliveTooLong, true},
      {"nothing of its application asked", {}, true, 5000ms, Why::givenUp, false},
  };
  for (const auto& c : cases) {
    for (const bool byChord : {true, false}) {
      SelectionOffer offer = offerWith(kTarget, 1000, chromium);
      EXPECT_EQ(answers(offer, c.requests), std::string(c.requests.size(), 'd')) << c.name;
      if (c.focusLeft) offer.tapStopped(1);
      for (auto at = 2500ms; at < c.givenUpAt; at += 2500ms) {
        for (const auto staging : offer.keepAliveDue(t0 + at)) offer.tapped(staging, t0 + at);
      }
      EXPECT_TRUE(offer.expire(t0 + c.givenUpAt - 1ms).unfetched.empty()) << c.name;
      const auto givenUp = offer.expire(t0 + c.givenUpAt);
      ASSERT_EQ(givenUp.unfetched.size(), 1u) << c.name;
      EXPECT_EQ(givenUp.unfetched[0].why, c.why) << c.name;
      EXPECT_EQ(givenUp.answered, c.takenAnew) << c.name;
      EXPECT_EQ(answers(offer, {{c.givenUpAt + 100ms, false}}), "r") << c.name;
      // Its refusal ends at the user's own paste chord there, or 30 s after the keystroke.
      const auto endAt = byChord ? c.givenUpAt + 1000ms : std::chrono::milliseconds(SelectionOffer::refusalTime);
      if (byChord) offer.userPressed(1000 + endAt.count(), kTarget, SelectionOffer::Press::pasteChord, t0 + endAt);
      const auto ended = offer.expire(t0 + endAt);
      EXPECT_EQ(ended.released, std::vector<std::uint64_t>{1}) << c.name << (byChord ? ", by the chord" : "");
      EXPECT_FALSE(ended.answered) << c.name << (byChord ? ", by the chord" : "");
      EXPECT_EQ(answers(offer, {{endAt + 2ms, false}, {endAt + 3ms}}), "uu") << c.name;
    }
  }
}

// A window of a class no table knows may paste something else on its Ctrl+V (a viewer not
// known by its class pastes its far end's clipboard): a paste it fetched nothing for 2 s
// after the keystroke is given up, and a late read is refused, never answered with the
// user's clipboard; its refusal ends at the user's own paste chord there. Every other
// habit keeps its paste owed.
TEST(SelectionOffer, APasteIntoAWindowWhosePasteKeyIsUnsureIsGivenUpUnfetchedAfterItsBound) {
  const PasteHabit unsure{.givenUpUnfetchedAfter = 2000ms};
  const struct {
    const char* name;
    PasteHabit habit;
    std::vector<Asked> requests;
    std::vector<Pressed> presses;
    std::string told;
    bool givenUp;
  } cases[] = {
      {"fetched in time", unsure, {{1500ms}, {2500ms}}, {}, "Lu", false},
      {"a late read, refused; the paste after it is the user's", unsure, {{2000ms, false}, {2100ms}, {9000ms}}, {}, "rru",
       true},
      {"the user's own paste after it was given up", unsure, {{2100ms}, {5000ms}}, {{4990ms}}, "ru", true},
      {"a habit without the bound, read late", {}, {{2100ms}, {9000ms}}, {}, "Lu", false},
  };
  for (const auto& c : cases) {
    SelectionOffer offer = offerWith(kTarget, 1000, c.habit);
    if (c.habit.givenUpUnfetchedAfter.count() > 0) {
      EXPECT_EQ(offer.nextExpiry(), t0 + 2000ms) << c.name;
    }
    EXPECT_TRUE(offer.expire(t0 + 1999ms).unfetched.empty()) << c.name;
    if (c.givenUp) {
      const auto ended = offer.expire(t0 + 2000ms);
      ASSERT_EQ(ended.unfetched.size(), 1u) << c.name;
      EXPECT_EQ(ended.unfetched[0].why, Why::notFetched) << c.name;
      EXPECT_TRUE(ended.unfetched[0].givesUp()) << c.name;
      EXPECT_FALSE(offer.owes(1)) << c.name;
    }
    EXPECT_EQ(answers(offer, c.requests, c.presses), c.told) << c.name;
  }
}

// An application has one paste at a time: a new claim for it ends its earlier ones (told
// when they had not landed), and a paste that has not landed takes a later text on.
TEST(SelectionOffer, ANewClaimEndsItsApplicationsEarlierOnesAndAJoinedTextGoesWithTheStagedOne) {
  SelectionOffer offer = offerWith(kTarget, 1000, kFirefox);
  offer.staged(claim(2, kOtherApplication));
  ASSERT_TRUE(offer.join(1, " And more."));
  EXPECT_EQ(offer.claimFor({kTarget, 0, t0 + 10ms}).claim->text, textEntries("dictated 1 And more."));
  EXPECT_EQ(answers(offer, {{20ms}}), "L");
  EXPECT_FALSE(offer.join(1, " Too late."));
  EXPECT_FALSE(offer.join(9, " Unknown."));
  SelectionOffer clicked = offerWith(kTarget, 1000, kFirefox);
  clicked.userPressed(1500, kTarget, SelectionOffer::Press::opensPaste, t0 + 500ms);
  EXPECT_FALSE(clicked.join(1, " Elsewhere now.")) << "a click may have moved the place";

  const auto ended = offer.staged(claim(3, kTarget));
  EXPECT_TRUE(ended.unfetched.empty());  // it landed
  ASSERT_EQ(offer.claims.size(), 2u);
  EXPECT_EQ(offer.claims[0].staging, 2u);
  const auto superseded = offer.staged(claim(4, kTarget));
  ASSERT_EQ(superseded.unfetched.size(), 1u);
  EXPECT_EQ(superseded.unfetched[0].staging, 3u);
  EXPECT_EQ(superseded.unfetched[0].why, Why::superseded);
}

// The user copies: every claim that landed ends, and the selection is not taken back for
// it; a claim still owed stays.
TEST(SelectionOffer, AnOwnerChangeEndsTheClaimsLandedAndKeepsThoseStillOwed) {
  SelectionOffer offer = offerWith(kTarget, 1000);
  offer.staged(claim(2, kOtherApplication));
  offer.keystrokePosting(2, kOtherWindow, 2000, t0);
  offer.keystrokePosted(2);
  EXPECT_TRUE(offer.answered(1, true, t0 + 10ms));
  const auto ended = offer.ownerChanged();
  EXPECT_TRUE(ended.unfetched.empty());
  EXPECT_EQ(ended.pasted, std::vector<std::uint32_t>{kWindow});
  ASSERT_EQ(offer.claims.size(), 1u);
  EXPECT_EQ(offer.claims[0].staging, 2u);
}

TEST(SelectionOffer, AClaimEndsWithItsWindowAndIsToldWhenItHadNotLanded) {
  SelectionOffer offer = offerWith(kTarget, 1000);
  offer.staged(claim(2, kOtherApplication));
  offer.keystrokePosting(2, kOtherWindow, 2000, t0);
  offer.keystrokePosted(2);
  offer.answered(1, false, t0 + 5ms);
  const auto ended = offer.windowDestroyed(kWindow);
  ASSERT_EQ(ended.unfetched.size(), 1u);
  EXPECT_EQ(ended.unfetched[0].staging, 1u);
  EXPECT_EQ(ended.unfetched[0].why, Why::windowGone);
  EXPECT_TRUE(ended.answered);
  ASSERT_EQ(offer.claims.size(), 1u);
  EXPECT_EQ(offer.claims[0].staging, 2u);
  EXPECT_TRUE(offer.windowDestroyed(0).unfetched.empty());
}

TEST(SelectionOffer, AnEmptyClipboardStagedOverIsLetGoOnceItsLastClaimGoes) {
  SelectionOffer empty;
  empty.claims = {claim(1, kTarget), claim(2, kOtherApplication)};
  EXPECT_FALSE(empty.drop(1));
  EXPECT_FALSE(empty.drop(1));  // gone already: nothing changes
  EXPECT_TRUE(empty.owes(2));
  EXPECT_TRUE(empty.drop(2));
  EXPECT_FALSE(empty.owes(2));

  SelectionOffer users = empty;
  users.entries = textEntries("user's clipboard");
  users.claims = {claim(3, kTarget)};
  EXPECT_FALSE(users.drop(3));  // the user's clipboard is still everyone's

  SelectionOffer written;
  written.stagedText = true;
  written.claims = {claim(4, kTarget)};
  EXPECT_FALSE(written.drop(4));
}

TEST(SelectionOffer, ClaimsCarriedIntoANewOfferStayAheadOfItsOwn) {
  SelectionOffer next;
  next.staged(claim(3, kOtherApplication));
  SelectionOffer older = offerWith(kTarget, 1000);
  const auto carried = carryingClaims(next, older.claims, 2);
  ASSERT_TRUE(carried);
  ASSERT_EQ(carried->claims.size(), 2u);
  EXPECT_EQ(carried->claims[0].staging, 1u);
  EXPECT_EQ(carried->carried, 2);
  EXPECT_EQ(carried->claimFor({kTarget, 0, t0 + 5ms}).claim->staging, 1u);

  // Nothing offered: the claims are kept on an empty clipboard; nothing owed: nothing.
  EXPECT_TRUE(carryingClaims(std::nullopt, older.claims, 0));
  EXPECT_FALSE(carryingClaims(std::nullopt, {}, 0));
}

// Each type's name, its property type and its bytes.
std::vector<std::tuple<std::string, std::string, std::string>> written(const SelectionItem& item) {
  std::vector<std::tuple<std::string, std::string, std::string>> all;
  for (const auto& [name, bytes] : item) all.emplace_back(name, propertyType(item, name, bytes), bytes.text());
  return all;
}

TEST(SelectionOffer, ATextIsOfferedUnderEachTextTypeWithTextAsWhatItsBytesAre) {
  using Written = std::vector<std::tuple<std::string, std::string, std::string>>;
  EXPECT_EQ(written(textEntries("Grüße 1")),
            (Written{{"UTF8_STRING", "UTF8_STRING", "Grüße 1"},
                     {"text/plain;charset=utf-8", "text/plain;charset=utf-8", "Grüße 1"},
                     {"text/plain", "text/plain", "Grüße 1"},
                     {"STRING", "STRING", "Gr\xfc\xdf" "e 1"},
                     {"TEXT", "STRING", "Gr\xfc\xdf" "e 1"},  // Latin-1 holds it
                     {"COMPOUND_TEXT", "COMPOUND_TEXT", "Gr\xfc\xdf" "e 1"}}));
  const SelectionItem beyond = textEntries("€ Привет");
  EXPECT_EQ(std::get<2>(written(beyond)[3]), "? ??????");
  EXPECT_EQ(std::get<1>(written(beyond)[4]), "COMPOUND_TEXT");
  EXPECT_EQ(std::get<2>(written(beyond)[4]), std::get<2>(written(beyond)[5]));
}

TEST(SelectionOffer, TheUsersUtf8TextIsOfferedAsTextAndCompoundTextTooAndAnOwnersTextAsWhatItIs) {
  SelectionItem users{{"UTF8_STRING", ClipboardBytes({'d', 0xc3, 0xa9, 'j', 0xc3, 0xa0})},
                      {"image/png", ClipboardBytes({0x89, 'P', 'N', 'G'})}};
  EXPECT_EQ(convertibleTextTypes(users), (std::vector<std::string>{"TEXT", "COMPOUND_TEXT"}));
  EXPECT_EQ(convertedText(users, "TEXT"), (std::pair{std::string("STRING"), ClipboardBytes({'d', 0xe9, 'j', 0xe0})}));
  EXPECT_EQ(convertedText(users, "COMPOUND_TEXT"),
            (std::pair{std::string("COMPOUND_TEXT"), ClipboardBytes({'d', 0xe9, 'j', 0xe0})}));
  EXPECT_FALSE(convertedText(users, "image/png"));
  // An owner's own TEXT and COMPOUND_TEXT stay as they are, TEXT written as what it holds.
  users.emplace_back("COMPOUND_TEXT", ClipboardBytes({0x1b, '-', 'L', 0xbf}));
  EXPECT_EQ(convertibleTextTypes(users), std::vector<std::string>{"TEXT"});
  EXPECT_FALSE(convertedText(users, "COMPOUND_TEXT"));
  struct Case {
    std::string bytes;
    std::string type;
  } owners[] = {{"plain", "STRING"}, {"caf\xe9", "STRING"}, {"caf\xc3\xa9", "UTF8_STRING"}, {"\x1b-L\xbf", "COMPOUND_TEXT"}};
  for (const auto& c : owners) {
    const ClipboardBytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(propertyType({{"TEXT", bytes}}, "TEXT", bytes), c.type) << c.bytes;
  }
  // Without UTF-8 text nothing is made up.
  EXPECT_TRUE(convertibleTextTypes({{"image/png", ClipboardBytes({0x89})}}).empty());
}

}  // namespace
}  // namespace kestrova
