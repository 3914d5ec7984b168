// Typing through XTest into the text fields of real toolkits (Tk, GTK 3), each in a
// process of its own on a private server with openbox: characters the keyboard lacks
// arrive on keys lent before the first one goes out, also in a field too busy to read its
// queue until later; the active layout group is the one typed in; the agent types the
// same way; and keys a killed run left lent are given back at the next start, and no
// others.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/support/text.h"
#include "platform/x11/agent_action_executor.h"
#include "platform/x11/connection.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/lent_key_record.h"
#include "platform/x11/xtest_input_poster.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

constexpr const char* kSentence = "Cr\u00e8me Br\u00fbl\u00e9e: 12 \u20ac \u2192 \u00c0\u00c9\u00ce \u00abok\u00bb Zo\u00eb";

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> tkField() {
  return {"wish", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/tk_entry_target.tcl"};
}
std::vector<std::string> gtkField() {
  return {"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/gtk_entry_target.py"};
}

// An empty field of the toolkit that writes its text to `out`, once it has the focus.
ChildProcess field(const std::string& display, const std::filesystem::path& out, std::vector<std::string> program) {
  std::filesystem::remove(out);
  std::filesystem::remove(out.string() + ".ready");
  program.insert(program.end(), {out.string(), "", "0", "0"});
  auto process = ChildProcess::spawn(program, {"DISPLAY=" + display});
  EXPECT_TRUE(testing::waitFor([&] { return std::filesystem::exists(out.string() + ".ready"); }, 20s))
      << program[0] << " never took the focus";
  return process;
}

// A private desktop, and the field that types into `out`, in a folder of its own: the
// shards of this suite, and other runs of it, type into fields of their own at the same time.
struct Desktop {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager{server.display()};
  testing::TempDir folder;
  std::filesystem::path out = folder / "typed-field";

  // The field holds `text` (at most a few seconds after the last key).
  bool holds(const std::string& text) { return testing::waitFor([&] { return read(out) == text; }, 5s); }
  std::vector<LentKey> record() {
    auto connection = Connection::open(server.display());
    return parseLentKeys(
        connection->text(connection->root(), connection->atom("_KESTROVA_LENT_KEYS"), 2s).value_or(""));
  }
};

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) out.push_back(decodeUtf8(text, i));
  return out;
}

// Each take lends its keys afresh (the keys go back between takes); the last one is
// typed while the field is stopped and reads its queue only a second later.
TEST(XTestTyping, CharactersTheKeyboardLacksArriveWholeInTkAndGtk) {
  for (const auto& [toolkit, program] : {std::pair{"Tk", tkField()}, std::pair{"GTK 3", gtkField()}}) {
    SCOPED_TRACE(toolkit);
    Desktop desktop;
    auto target = field(desktop.server.display(), desktop.out, program);
    auto poster = XTestInputPoster::open(desktop.server.display());
    ASSERT_NE(poster, nullptr);
    std::string expected;
    for (const bool busy : {false, false, false, true}) {
      SCOPED_TRACE(busy ? "a busy field" : "a field at rest");
      poster->giveBackLentKeys();
      if (busy) {
        // The field has read the keys given back before it stops (a space it shows comes
        // after them): only the lending is read late. A key given back and lent again,
        // both read late, Tk (through Xlib) now and then took for the key given back.
        EXPECT_EQ(poster->typeText(" ", 0, {}).typed, 1u);
        expected += " ";
        ASSERT_TRUE(desktop.holds(expected)) << "got \"" << read(desktop.out) << "\"";
        ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
      }
      const auto typing = poster->typeText(kSentence, 0, {});
      EXPECT_EQ(typing.typed, typing.total) << typing.why;
      if (busy) {
        std::this_thread::sleep_for(1s);
        ::kill(target.pid(), SIGCONT);
      }
      expected += kSentence;
      EXPECT_TRUE(desktop.holds(expected)) << "got \"" << read(desktop.out) << "\"";
      expected = read(desktop.out);
    }
    // The keys stay lent: the same text again changes no key.
    const std::size_t lent = poster->lentKeyCount();
    EXPECT_EQ(lent, 10u) << "è û é € → à î « » ë, each capital on its small letter's key";
    EXPECT_EQ(poster->planTyping(characters(kSentence)).lent, 0u);
    EXPECT_EQ(desktop.record().size(), lent) << "every lent key is on the record";
    poster->giveBackLentKeys();
    EXPECT_TRUE(desktop.record().empty());
  }
}

// An xterm whose shell writes every byte it is given to `out` (the terminal raw, UTF-8),
// once it has the focus.
ChildProcess xtermField(const std::string& display, const std::filesystem::path& out) {
  std::filesystem::remove(out);
  auto process = ChildProcess::spawn(
      {"xterm", "-u8", "-e", "sh", "-c", "stty raw -echo; exec cat > '" + out.string() + "'"},
      {"DISPLAY=" + display, "LC_ALL=C.UTF-8"});
  EXPECT_TRUE(testing::waitFor([&] { return std::filesystem::exists(out); }, 20s)) << "xterm's cat never started";
  return process;
}

// Each character types as itself, whatever was typed before: ẞ typed first once lent a
// key whose small letter was ß's Unicode keysym (its case as xkbcommon gives it), which
// Xlib clients read as a raw byte, so every later ß reached xterm and Tk broken; and ß
// typed first lends no bogus capital for a later ẞ to use.
TEST(XTestTyping, EachCharacterTypesAsItselfWhateverWasTypedBefore) {
  const auto tk = [](Desktop& d) { return field(d.server.display(), d.out, tkField()); };
  const auto xterm = [](Desktop& d) { return xtermField(d.server.display(), d.out); };
  const std::vector<std::string> orders[] = {{"GRO\u1e9e", " Stra\u00dfe", " \u00df"},
                                             {"Stra\u00dfe", " GRO\u1e9e", " \u00df\u1e9e"}};
  for (const auto& [name, start] : {std::pair<const char*, std::function<ChildProcess(Desktop&)>>{"Tk", tk},
                                    std::pair<const char*, std::function<ChildProcess(Desktop&)>>{"xterm", xterm}}) {
    for (const auto& texts : orders) {
      SCOPED_TRACE(std::string(name) + ", " + texts[0] + " first");
      Desktop desktop;
      auto target = start(desktop);
      auto poster = XTestInputPoster::open(desktop.server.display());
      ASSERT_NE(poster, nullptr);
      std::string expected;
      for (const std::string& text : texts) {
        const auto typing = poster->typeText(text, 0, {});
        EXPECT_EQ(typing.typed, typing.total) << typing.why;
        expected += text;
        EXPECT_TRUE(desktop.holds(expected)) << "got \"" << read(desktop.out) << "\"";
      }
    }
  }
}

// Whether Caps Lock (the Lock modifier) is locked now.
bool capsLocked(const std::string& display) {
  auto connection = Connection::open(display);
  auto pointer = connection->wait<xcb_query_pointer_reply_t>(
      xcb_query_pointer(connection->raw(), connection->root()).sequence, 2s);
  return pointer.ok() && (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
}

// The characters are looked for in the group the user has locked: a Latin text in the
// Russian group is typed on keys lent to it, a Cyrillic one on the group's own keys. Under
// Caps Lock a small letter takes Shift, a lent one too; a character that no key gives
// under Caps Lock (ß gives ẞ there, on German's own key and on a lent one alike) is typed
// with it cleared, and Caps Lock is on again afterwards. The agent's typing finds the same
// keys.
TEST(XTestTyping, TheLockedLayoutGroupIsTheOneTypedIn) {
  const struct {
    const char* name;
    const char* layouts;
    int group;  // locked, from 0
    bool capsLock;
    std::string text;
    bool byAgent;
    std::size_t lent;
  } cases[] = {
      {"Latin in the first group", "us,ru", 0, false, "hello world", false, 0},
      {"Latin in the Russian group", "us,ru", 1, false, "hello world", false, 7},
      {"Cyrillic in the Russian group", "us,ru", 1, false, "\u043f\u0440\u0438\u0432\u0435\u0442 \u041c\u0438\u0440",
       false, 0},
      {"Caps Lock on, a lent letter too", "us,ru", 0, true, "Hello Zo\u00eb \u00cbmil", false, 1},
      {"Caps Lock on, \u00df on a lent key", "us", 0, true, "Stra\u00dfe GRO\u00dfE", false, 1},
      {"Caps Lock on, \u00df on German's own key", "de", 0, true, "Stra\u00dfe", false, 0},
      {"the agent, Latin in the Russian group", "us,ru", 1, false, "Hello, Zo\u00eb", true, 6},
  };
  for (const auto& [toolkit, program] : {std::pair{"Tk", tkField()}, std::pair{"GTK 3", gtkField()}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(toolkit) + ", " + c.name);
      Desktop desktop;
      testing::useKeyboardLayouts(desktop.server.display(), c.layouts, c.group);
      if (c.capsLock) {
        testing::XTestInput user(desktop.server.display());
        user.tap(user.keycodeFor(0xffe5));  // Caps_Lock
        user.sync();
      }
      auto target = field(desktop.server.display(), desktop.out, program);
      // Both live until the field has read its keys: their end gives the keys back.
      std::shared_ptr<XActionExecutor> executor;
      std::unique_ptr<XTestInputPoster> poster;
      if (c.byAgent) {
        executor = XActionExecutor::open({desktop.server.display(), nullptr, 0, SideFraction::half, nullptr});
        ASSERT_NE(executor, nullptr);
        const ActionResult result = executor->execute({AgentAction::TypeText{c.text, false}});
        EXPECT_TRUE(result.success) << result.note;
        EXPECT_EQ(desktop.record().size(), c.lent);
      } else {
        poster = XTestInputPoster::open(desktop.server.display());
        ASSERT_NE(poster, nullptr);
        const auto typing = poster->typeText(c.text, 0, {});
        EXPECT_EQ(typing.typed, typing.total) << typing.why;
        EXPECT_EQ(poster->lentKeyCount(), c.lent);
      }
      EXPECT_TRUE(desktop.holds(c.text)) << "got \"" << read(desktop.out) << "\"";
      EXPECT_EQ(capsLocked(desktop.server.display()), c.capsLock) << "Caps Lock as the user left it";
    }
  }
}

// A text refused lends nothing, however often it is tried: here ß under Caps Lock for a
// typist that may not clear it (the agent's), and more characters than free keys.
TEST(XTestTyping, ARefusedTextLendsNoKey) {
  Desktop desktop;
  {
    testing::XTestInput user(desktop.server.display());
    user.tap(user.keycodeFor(0xffe5));  // Caps_Lock
    user.sync();
  }
  auto poster = XTestInputPoster::open(desktop.server.display());
  ASSERT_NE(poster, nullptr);
  std::u32string many;
  for (char32_t c = 0x4e00; many.size() < 300; ++c) many += c;  // more CJK characters than free keys
  for (const auto& [name, text] : {std::pair{"\u00df under Caps Lock", characters("Stra\u00dfe")},
                                   std::pair{"too many", std::vector<char32_t>(many.begin(), many.end())}}) {
    SCOPED_TRACE(name);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(poster->planTyping(text).why.empty());
      EXPECT_EQ(poster->lentKeyCount(), 0u);
      EXPECT_TRUE(desktop.record().empty());
    }
  }
  EXPECT_TRUE(capsLocked(desktop.server.display()));
}

// In a forked child: a poster lends keys for `text`, says so on `ready`, then waits to be
// killed.
pid_t lendInChild(const std::string& display, const std::string& text, int ready) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  auto poster = XTestInputPoster::open(display);
  const bool lent = poster && poster->planTyping(characters(text)).why.empty();
  const char answer = lent ? '1' : '0';
  if (::write(ready, &answer, 1) != 1) ::_exit(1);
  ::pause();
  ::_exit(0);
}

bool answered(int ready) {
  char answer = 0;
  return ::read(ready, &answer, 1) == 1 && answer == '1';
}

// A run killed with its keys lent: the next start gives back those that still hold what
// they were given; a key mapped by someone else since, and the keys of a run that still
// lives, stay as they are.
TEST(XTestTyping, KeysAKilledRunLeftLentGoBackAtTheNextStartAndNoOthers) {
  Desktop desktop;
  const std::string display = desktop.server.display();
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  const pid_t killed = lendInChild(display, "\u20ac\u2192", pipes[1]);
  ASSERT_TRUE(answered(pipes[0]));
  const pid_t living = lendInChild(display, "\u00df", pipes[1]);
  ASSERT_TRUE(answered(pipes[0]));
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);

  const auto record = desktop.record();
  ASSERT_EQ(record.size(), 3u);
  std::vector<std::uint8_t> killedKeys;
  std::uint8_t livingKey = 0;
  for (const LentKey& key : record) {
    if (key.process == killed) killedKeys.push_back(key.keycode);
    if (key.process == living) livingKey = key.keycode;
  }
  ASSERT_EQ(killedKeys.size(), 2u);
  // Someone maps one of the killed run's keys.
  auto connection = Connection::open(display);
  const auto before = KeyboardMap::read(*connection);
  ASSERT_TRUE(before);
  std::vector<xcb_keysym_t> f13(static_cast<std::size_t>(before->keysymsPerKeycode), 0);
  f13[0] = 0xffca;  // F13
  xcb_change_keyboard_mapping(connection->raw(), 1, killedKeys[1], static_cast<std::uint8_t>(f13.size()), f13.data());
  connection->sync(2s);

  testing::ScopedLogCapture log;
  auto poster = XTestInputPoster::open(display);
  ASSERT_NE(poster, nullptr);
  const auto after = KeyboardMap::read(*connection);
  ASSERT_TRUE(after);
  const auto symbolsOf = [&](std::uint8_t keycode) {
    const auto syms = after->keysymsOf(keycode);
    return std::vector<Keysym>(syms.begin(), syms.end());
  };
  EXPECT_EQ(symbolsOf(killedKeys[0]), std::vector<Keysym>(f13.size(), keysym::noSymbol)) << "given back";
  EXPECT_EQ(symbolsOf(killedKeys[1])[0], 0xffcau) << "someone else's now";
  EXPECT_EQ(symbolsOf(livingKey)[0], 0xdfu) << "the living run's ß";
  const auto left = desktop.record();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].process, living);
  EXPECT_TRUE(log->contains("gave back 1 key an ended run of the program had left lent"));

  ::kill(living, SIGKILL);
  ::waitpid(living, nullptr, 0);
  ::close(pipes[0]);
  ::close(pipes[1]);
}

}  // namespace
}  // namespace kestrova::x11
