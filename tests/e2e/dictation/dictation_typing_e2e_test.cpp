// Takes typed instead of pasted, on a private desktop and sound server with the loopback
// HTTP engine: the user's clipboard is owned by a client that never hands over one of its
// types, so it cannot be read whole and is left alone. An accented sentence arrives whole
// in Tk and GTK 3 fields, also with a second layout locked; a take of several lines is
// never typed into a shell, pasted again neither, and pasted there once the clipboard
// answers; typing cut short by a focus change says how much arrived and goes on from there
// on the return; and keys a killed run left lent are gone once the program runs again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "dictation_rig.h"
#include "kit/support/text.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kAccented =
    "Cr\u00e8me Br\u00fbl\u00e9e: 12 \u20ac \u2192 \u00c0\u00c9\u00ce \u00abok\u00bb Zo\u00eb";
constexpr std::uint32_t kReturn = 0xff0d;

// A toolkit's text field: its command and its window's class.
struct Field {
  std::vector<std::string> command;
  std::string windowClass;
};
Field tkField() {
  return {{"wish", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/tk_entry_target.tcl"}, "Tk_entry_target.tcl"};
}
Field gtkField() {
  return {{"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/gtk_entry_target.py"},
          "Gtk_entry_target.py"};
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) decodeUtf8(text, i);
  return count;
}

// A take long enough to be typed for seconds: `phrase` over and over, some 1500 characters.
std::string longTake(const std::string& phrase) {
  std::string words;
  while (characterCount(words) < 1500) words += phrase;
  return words + "Anna.";
}

class DictationTyping : public LoopbackDictation {
 protected:
  void SetUp() override {
    LoopbackDictation::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The user's clipboard: its text comes at once, its picture never.
    writeFile(file("own.txt"), "the user's own words");
    owner_ = ChildProcess::spawn({clipboardPeer(), "own-files", "0", file("owner").string(),
                                  "UTF8_STRING=" + file("own.txt").string(),
                                  "image/png=" + file("own.txt").string() + "@never"},
                                 environment());
    ASSERT_TRUE(waitFor([&] { return fs::exists(file("owner.ready")); })) << "the owner never got ready";
    ownerWindow_ = static_cast<xcb_window_t>(std::stoul(contents("owner.ready")));
  }

  // An empty field of the toolkit writing to typed(), focused in the active window (it
  // replaces an earlier one).
  void startField(const Field& field) {
    fs::remove(typed());
    fs::remove(typed().string() + ".ready");
    target_ = ChildProcess::spawn(withExtra(field.command, {typed().string(), "", "0", "0"}), environment());
    ASSERT_TRUE(waitFor([&] { return fs::exists(typed().string() + ".ready"); }, 20s)) << "the field never got ready";
    ASSERT_NE(becomesActive(field.windowClass), static_cast<xcb_window_t>(XCB_NONE));
  }

  // Dictates `words` into a new GTK 3 field and returns once the typing is past the chord
  // and into the text.
  void dictateIntoField(const std::string& words) {
    answerWith(words);
    startField(gtkField());
    if (HasFatalFailure()) return;
    ServerKeyPresses keys(server_.display());
    dictate();
    ASSERT_TRUE(keys.reach(80)) << program_->err();
  }

  static std::string clipboardPeer() { return KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer"; }

  std::size_t logged(const std::string& line) {
    const std::string err = program_->err();
    std::size_t count = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    return count;
  }
  // `line` was logged `times` times in all. The log line may come a moment after what it
  // tells: the program's log is written by a thread of its own.
  void expectLogged(const std::string& line, std::size_t times) {
    EXPECT_TRUE(waitFor([&] { return logged(line) >= times; }, std::chrono::seconds(10))) << program_->err();
    EXPECT_EQ(logged(line), times) << program_->err();
  }
  std::string notice() { return indicator().value("baseTitle", ""); }
  xcb_window_t clipboardOwner() {
    xcb_connection_t* c = tree_.connection();
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, internAtom(c, "CLIPBOARD")), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    free(reply);
    return owner;
  }
  // The keys the program has on record as lent now.
  std::string lentRecord() {
    xcb_connection_t* c = tree_.connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, internAtom(c, "_KESTROVA_LENT_KEYS"), XCB_ATOM_ANY, 0, 4096), nullptr);
    std::string text;
    if (reply && reply->format == 8) {
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    free(reply);
    return text;
  }

  ChildProcess owner_;
  xcb_window_t ownerWindow_ = XCB_NONE;
};

// Each take is typed whole; the keys lent for it stay lent until the program quits.
TEST_F(DictationTyping, AnAccentedSentenceArrivesWholeInTkAndGtkAlsoWithASecondLayoutLocked) {
  answerWith(kAccented);
  const struct {
    const char* name;
    Field field;
    const char* layouts;
    int group;
  } cases[] = {
      {"Tk", tkField(), "us", 0},
      {"GTK 3", gtkField(), "us", 0},
      {"Tk, Russian locked", tkField(), "us,ru", 1},
      {"GTK 3, Russian locked", gtkField(), "us,ru", 1},
  };
  std::size_t typed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useKeyboardLayouts(server_.display(), c.layouts, c.group);
    startField(c.field);
    if (HasFatalFailure()) return;
    dictate();
    EXPECT_TRUE(waitFor([&] { return typedText() == kAccented; }, 20s))
        << "got \"" << typedText() << "\"\n" << program_->err();
    expectLogged("the text was typed, the clipboard left alone", ++typed);
    EXPECT_EQ(clipboardOwner(), ownerWindow_) << "the user's clipboard was replaced";
  }
  // The lent keys stay lent until the program's orderly end gives them back.
  std::vector<xcb_keycode_t> lent;
  std::istringstream lines(lentRecord());
  for (std::string host, process, keycode, rest; lines >> host >> process >> keycode && std::getline(lines, rest);) {
    lent.push_back(static_cast<xcb_keycode_t>(std::stoi(keycode)));
  }
  EXPECT_FALSE(lent.empty());
  program_->signal(SIGTERM);
  EXPECT_EQ(program_->wait(), 0);
  EXPECT_EQ(lentRecord(), "");
  xcb_connection_t* c = tree_.connection();
  for (const xcb_keycode_t keycode : lent) {
    auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr);
    ASSERT_NE(map, nullptr);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int count = xcb_get_keyboard_mapping_keysyms_length(map);
    EXPECT_TRUE(std::all_of(syms, syms + count, [](xcb_keysym_t s) { return s == 0; }))
        << "key " << int(keycode) << " is still lent";
    free(map);
  }
}

// A take of several lines is kept from a shell (neither pasted nor typed), and so is the
// same text pasted again while the clipboard still cannot be read, with a notice that says
// what to do; once the user has copied something it is pasted into the shell's line, where
// it runs only on Return.
TEST_F(DictationTyping, ATakeOfSeveralLinesIsNeverTypedIntoAShellAndIsPastedThereOnceTheClipboardAnswers) {
  ChildProcess terminal = ChildProcess::spawn(
      {"xterm", "-e", "sh", "-c", "cd '" + home_.dir.path().string() + "' && exec bash --norc --noprofile"},
      environment());
  becomesActive("XTerm");
  // One line is typed, and runs only when the user presses Return.
  answerWith("touch ran-typed");
  dictate();
  ASSERT_TRUE(waitFor([&] { return logged("the text was typed, the clipboard left alone") == 1; }, 20s))
      << program_->err();
  input_.tap(input_.keycodeFor(kReturn));
  input_.sync();
  EXPECT_TRUE(waitFor([&] { return fs::exists(file("ran-typed")); })) << "the typed line never ran";

  // A shell would run the first line at once.
  answerWith("touch ran-one\ntouch ran-two");
  dictate();
  EXPECT_TRUE(waitFor([&] {
    return notice() == "Not pasted into the terminal, which could run the first line by itself \u2014 Paste Previous "
                       "Dictation pastes it as it is";
  }, 20s)) << notice() << "\n" << program_->err();
  expectLogged("nothing was pasted, the clipboard left alone", 1u);
  EXPECT_EQ(clipboardOwner(), ownerWindow_);
  // Pasted again before the clipboard answers: what to do, not the command just used.
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  EXPECT_TRUE(waitFor([&] {
    return notice() == "The clipboard still didn't answer and the terminal would run each line \u2014 copy any text, "
                       "then choose Paste Previous Dictation again";
  }, 20s)) << notice() << "\n" << program_->err();
  expectLogged("nothing was typed, the clipboard left alone", 1u);
  EXPECT_EQ(clipboardOwner(), ownerWindow_);

  // The user copies some words: the clipboard answers, and the text is pasted.
  ChildProcess copied = ChildProcess::spawn({clipboardPeer(), "own", "words the user copied"}, environment());
  ASSERT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == "words the user copied"; }))
      << "the copy never came";
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  ASSERT_TRUE(waitFor([&] { return logged("pasted with Shift+Insert") == 1; }, 20s)) << program_->err();
  EXPECT_FALSE(waitFor([&] { return fs::exists(file("ran-one")) || fs::exists(file("ran-two")); }, 2s))
      << "a pasted line ran before Return";
  input_.tap(input_.keycodeFor(kReturn));
  input_.sync();
  EXPECT_TRUE(waitFor([&] { return fs::exists(file("ran-one")) && fs::exists(file("ran-two")); }))
      << "the pasted lines never ran";
  EXPECT_TRUE(waitFor([&] { return clipboardText("text/plain;charset=utf-8") == "words the user copied"; }))
      << "the user's copy is not back";
}

// The focus moves to another window while a long take is typed: the notice says how much
// arrived, the field holds exactly that much, and no key reaches the other window. The rest
// waits for the user's return: a click on the field's title bar, and it goes on from where
// it stopped, the field then holding the take once, whole.
TEST_F(DictationTyping, TypingCutShortByAFocusChangeGoesOnFromWhereItStoppedOnTheReturn) {
  const std::string words = longTake("Zo\u00eb and ");
  TestWindow elsewhere(server_.display(), TestWindowOptions{}, true);
  // The key presses the other window gets, on a connection of the check's own.
  xcb_connection_t* watch = xcb_connect(server_.display().c_str(), nullptr);
  const std::uint32_t keys = XCB_EVENT_MASK_KEY_PRESS;
  xcb_change_window_attributes(watch, elsewhere.id(), XCB_CW_EVENT_MASK, &keys);
  free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));
  dictateIntoField(words);
  if (HasFatalFailure()) return;
  const xcb_window_t field = activeWindow(tree_.connection());
  xcb_set_input_focus(elsewhere.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, elsewhere.id(), XCB_CURRENT_TIME);
  xcb_flush(elsewhere.connection());

  std::smatch said;
  const std::regex told("Typed ([0-9]+) of ([0-9]+) characters into \u201c.*\u201d \u2014 the rest goes in when "
                        "you are back there");
  std::string shown;
  ASSERT_TRUE(waitFor([&] {
    shown = notice();
    return std::regex_match(shown, said, told);
  }, 20s)) << shown << "\n" << program_->err();
  const std::size_t arrived = std::stoul(said[1].str());
  EXPECT_EQ(std::stoul(said[2].str()), characterCount(words));
  EXPECT_LT(arrived, characterCount(words));
  EXPECT_TRUE(waitFor([&] { return characterCount(typedText()) >= arrived; }, 5s));
  EXPECT_EQ(characterCount(typedText()), arrived);
  EXPECT_EQ(typedText(), words.substr(0, typedText().size()));
  EXPECT_TRUE(waitFor([&] { return program_->err().find("the window lost the input focus") != std::string::npos; }))
      << program_->err();
  free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));
  std::size_t strayKeys = 0;
  while (xcb_generic_event_t* e = xcb_poll_for_event(watch)) {
    strayKeys += (e->response_type & 0x7f) == XCB_KEY_PRESS;
    free(e);
  }
  xcb_disconnect(watch);
  EXPECT_EQ(strayKeys, 0u) << "a typed key reached the window the focus moved to";
  EXPECT_EQ(characterCount(typedText()), arrived) << "the rest went on while the user was elsewhere";

  // Back by a click on the field's title bar, as the user's mouse goes there (a click into
  // the field would move its caret, and the rest would go in there).
  const auto client = tree_.rootBox(field);
  RelativePointer pointer(server_.display());
  pointer.travelTo(client.x + client.width / 2, (outerFrameOf(tree_.connection(), field).y + client.y) / 2);
  clickButton(input_, 1);
  EXPECT_TRUE(waitFor([&] { return typedText() == words; }, 30s))
      << "got " << characterCount(typedText()) << " of " << characterCount(words) << " characters\n"
      << program_->err();
  EXPECT_FALSE(waitFor([&] { return typedText() != words; }, 1s)) << "more went in: " << typedText();
  EXPECT_EQ(logged("a waiting text went in"), 1u) << program_->err();
}

// The chord of a new take, pressed while the last one is typed, stops the typing there: no
// character goes out with the chord's modifiers held.
TEST_F(DictationTyping, ANewTakeStopsTheTypingOfTheLastOne) {
  const std::string words = longTake("Zo\u00eb and ");
  dictateIntoField(words);
  if (HasFatalFailure()) return;
  answerWith("");
  pressHotkey();
  std::smatch said;
  // The chord is seen before the take it starts lets the typing go.
  const std::regex stopped(
      "typed ([0-9]+) of the text's ([0-9]+) characters: (a key was pressed meanwhile|the take was let go)");
  std::string err;
  ASSERT_TRUE(waitFor([&] {
    err = program_->err();
    return std::regex_search(err, said, stopped);
  }, 20s)) << err;
  const std::size_t arrived = std::stoul(said[1].str());
  EXPECT_LT(arrived, characterCount(words));
  releaseHotkey();
  EXPECT_FALSE(waitFor([&] { return characterCount(typedText()) > arrived; }, 2s)) << "typing went on";
  EXPECT_EQ(typedText(), words.substr(0, typedText().size())) << "no character went out as a shortcut";
  EXPECT_EQ(logged("the text was typed"), 0u);
}

// SIGKILL while a take is typed on lent keys: they stay lent (nobody is left to give them
// back) until the program's next start gives back exactly those.
TEST_F(DictationTyping, KeysAKilledRunLeftLentAreGoneOnceTheProgramRunsAgain) {
  dictateIntoField(longTake("Cr\u00e8me \u20ac "));
  if (HasFatalFailure()) return;
  program_->signal(SIGKILL);
  program_->wait();
  const std::string left = lentRecord();
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 2) << "è and € lent:\n" << left;

  startLoopbackProgram(programEnvironment());
  EXPECT_TRUE(waitFor([&] { return lentRecord().empty(); })) << lentRecord();
  EXPECT_TRUE(waitFor([&] {
    return program_->err().find("gave back 2 keys an ended run of the program had left lent") != std::string::npos;
  })) << program_->err();
}

}  // namespace
}  // namespace kestrova
