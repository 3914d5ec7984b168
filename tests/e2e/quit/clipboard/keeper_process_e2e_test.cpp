// The clipboard's keeper on its own, started from the program's executable as the program
// starts it at its end, on a private X server: what it serves to whom and until when, when
// it ends, and that it holds nothing of the process that started it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/x11/clipboard_keeper.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kUsersWords = "the user's words";
constexpr const char* kDictated = "the dictated words";
const std::string kPicture("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

ClipboardBytes bytesOf(std::string_view text) { return ClipboardBytes(text.begin(), text.end()); }

// A client of this process on the display, which reads a selection or takes it.
class Client {
 public:
  explicit Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
  }
  ~Client() { xcb_disconnect(c_); }

  // The selection as `target` (small data only); none when refused or not answered.
  std::optional<std::string> read(const char* selection, const char* target) {
    const xcb_atom_t into = internAtom(c_, "KEEPER_TEST");
    xcb_convert_selection(c_, window_, internAtom(c_, selection), internAtom(c_, target), into, XCB_CURRENT_TIME);
    xcb_flush(c_);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, 100);
        continue;
      }
      const bool notified = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      const bool refused = notified && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property == XCB_NONE;
      std::free(e);
      if (!notified) continue;
      if (refused) return std::nullopt;
      auto* reply = xcb_get_property_reply(
          c_, xcb_get_property(c_, 1, window_, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
      if (!reply) return std::nullopt;
      std::string bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      std::free(reply);
      return bytes;
    }
    return std::nullopt;
  }

  // A new window inside its own, as a toolkit's focus window sits inside its top-level
  // (whose destruction the root's watchers see, this one's not).
  xcb_window_t innerWindow() {
    const xcb_window_t inner = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, inner, window_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_aux_sync();
    return inner;
  }
  // Destroys the window; the server has done so on return.
  void destroy(xcb_window_t window) {
    xcb_destroy_window(c_, window);
    xcb_aux_sync();
  }

  // Takes the selection, as a user's copy does.
  void take(const char* selection) {
    xcb_set_selection_owner(c_, window_, internAtom(c_, selection), XCB_CURRENT_TIME);
    xcb_aux_sync();
  }

 private:
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
};

// The user's clipboard (two text names and a picture) and, when `owedTo` is known, a
// dictated text owed to that application until `rightsEnd`.
x11::KeptSelections userClipboard(ClientIdentity owedTo = {}, std::chrono::steady_clock::time_point rightsEnd = {}) {
  x11::KeptSelections kept;
  kept.clipboard = SelectionOffer{};
  const ClipboardBytes words = bytesOf(kUsersWords);
  kept.clipboard->entries = {{"UTF8_STRING", words}, {"text/plain;charset=utf-8", words}, {"image/png", bytesOf(kPicture)}};
  if (owedTo.known()) {
    SelectionOffer::Claim claim{1, textEntries(kDictated), owedTo};
    // Its paste keystroke went out before the program ended (its time not known); the
    // window asks with no time.
    claim.posted = true;
    kept.clipboard->claims.push_back(std::move(claim));
  }
  kept.rightsEnd = rightsEnd;
  return kept;
}

class ClipboardKeeper : public ::testing::Test {
 protected:
  ~ClipboardKeeper() override {
    if (keeper_ > 0 && !ended()) {
      ::kill(keeper_, SIGKILL);
      ::waitpid(keeper_, nullptr, 0);
    }
  }

  // Starts a keeper of `kept` on the test's display, as the program does.
  void start(const x11::KeptSelections& kept) {
    ::setenv("DISPLAY", display().c_str(), 1);
    const auto pid = x11::startClipboardKeeper(kept, 20s, KESTROVA_PROGRAM);
    ASSERT_TRUE(pid.has_value()) << "the keeper did not start";
    keeper_ = *pid;
  }
  // Whether the keeper has ended (it is this process's child).
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(keeper_, &status, WNOHANG) != keeper_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }
  // The clipboard's text of that type as another process reads it.
  std::string readElsewhere(const std::string& type) {
    const fs::path out = files_ / "read.txt";
    fs::remove(out);
    ChildProcess reader = ChildProcess::spawn({KESTROVA_PASTE_PEER, "read", out.string(), type},
                                              {"DISPLAY=" + display()});
    reader.wait(10s);
    return fs::exists(out) ? readFile(out) : std::string();
  }

  const std::string& display() const { return server_->display(); }

  std::optional<XvfbServer> server_{std::in_place};
  TempDir files_;
  pid_t keeper_ = -1;
  std::optional<int> status_;
};

// The dictated text goes to its application alone; every other client gets the user's
// clipboard, whole, before and after.
TEST_F(ClipboardKeeper, ServesTheUsersClipboardToEveryoneAndTheOwedTextToItsApplication) {
  start(userClipboard(ClientIdentity{0, static_cast<std::uint32_t>(::getpid())},
                      std::chrono::steady_clock::now() + 60s));
  EXPECT_EQ(readElsewhere("UTF8_STRING"), kUsersWords);
  EXPECT_EQ(readElsewhere("image/png"), kPicture);
  Client own(display());
  EXPECT_EQ(own.read("CLIPBOARD", "UTF8_STRING"), kDictated);
  EXPECT_EQ(readElsewhere("text/plain;charset=utf-8"), kUsersWords);
  EXPECT_FALSE(ended());
}

TEST_F(ClipboardKeeper, ATextWhoseRightEndedGoesToNobody) {
  const auto rightsEnd = std::chrono::steady_clock::now() + 1500ms;
  start(userClipboard(ClientIdentity{0, static_cast<std::uint32_t>(::getpid())}, rightsEnd));
  // Asked only once the right has ended: a request before would take the text.
  while (std::chrono::steady_clock::now() < rightsEnd + 200ms) ::usleep(50'000);
  Client own(display());
  EXPECT_EQ(own.read("CLIPBOARD", "UTF8_STRING"), kUsersWords);
  EXPECT_EQ(own.read("CLIPBOARD", "image/png"), kPicture);
}

// A text owed to a window goes to nobody once the window is destroyed (X gives its id to
// a later window), also when it was destroyed before the keeper could watch it.
TEST_F(ClipboardKeeper, ATextWhoseWindowIsDestroyedGoesToNobody) {
  for (const bool beforeStart : {false, true}) {
    SCOPED_TRACE(beforeStart ? "destroyed before the keeper started" : "destroyed while the keeper serves");
    server_.emplace();
    status_.reset();
    Client target(display());
    x11::KeptSelections kept =
        userClipboard(ClientIdentity{0, static_cast<std::uint32_t>(::getpid())}, std::chrono::steady_clock::now() + 60s);
    const xcb_window_t window = target.innerWindow();
    kept.clipboard->claims.front().window = window;
    if (beforeStart) target.destroy(window);
    start(kept);
    if (!beforeStart) target.destroy(window);
    Client own(display());
    EXPECT_EQ(own.read("CLIPBOARD", "UTF8_STRING"), kUsersWords);
    server_->kill();
    EXPECT_TRUE(waitFor([&] { return ended(); })) << "the keeper still runs";
  }
}

TEST_F(ClipboardKeeper, EndsOnceItHasNothingLeftToServe) {
  enum class End { copies, serverEnds, rightEndsOnAnEmptyClipboard };
  const struct {
    const char* name;
    End end;
  } cases[] = {
      {"the user copies and selects anew", End::copies},
      {"the X server ends", End::serverEnds},
      {"an empty clipboard whose owed text's right ends", End::rightEndsOnAnEmptyClipboard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.emplace();
    status_.reset();
    x11::KeptSelections kept = userClipboard();
    kept.primary = SelectionOffer{};
    kept.primary->entries = textEntries("selected words");
    if (c.end == End::rightEndsOnAnEmptyClipboard) {
      kept = userClipboard(ClientIdentity{0x7f00000, 1}, std::chrono::steady_clock::now() + 1s);
      kept.clipboard->entries.clear();
    }
    start(kept);
    Client user(display());
    switch (c.end) {
      case End::copies:
        // The user's selection, owed to no window, is handed on as the clipboard is.
        EXPECT_EQ(user.read("PRIMARY", "UTF8_STRING"), std::string("selected words"));
        EXPECT_EQ(user.read("CLIPBOARD", "UTF8_STRING"), std::string(kUsersWords));
        user.take("CLIPBOARD");
        user.take("PRIMARY");
        break;
      case End::serverEnds: server_->kill(); break;
      case End::rightEndsOnAnEmptyClipboard: break;
    }
    EXPECT_TRUE(waitFor([&] { return ended(); })) << "the keeper still runs";
    EXPECT_EQ(status_, 0);
  }
}

// It holds no descriptor of the process that started it (an instance lock, a socket) but
// its own X connections, in a session of its own; started by hand it keeps nothing.
TEST_F(ClipboardKeeper, HoldsNothingOfTheProgramAndStartsOnlyFromTheProgram) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(inherited, 0);
  start(userClipboard());
  ::close(inherited);
  EXPECT_EQ(::getsid(keeper_), keeper_);
  // Beyond its standard three, its descriptors other than sockets: none once it has told
  // the program it keeps the clipboard (its answer closes then).
  const auto others = [&] {
    std::string listed;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(keeper_) + "/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (std::stoi(entry.path().filename().string()) > 2 && !error && target.rfind("socket:", 0) != 0) {
        listed += entry.path().filename().string() + " " + target + "\n";
      }
    }
    return listed;
  };
  EXPECT_TRUE(waitFor([&] { return others().empty(); })) << others();
  ChildProcess byHand = ChildProcess::spawn({KESTROVA_PROGRAM, std::string(x11::kClipboardKeeperArgument)},
                                            {"DISPLAY=" + display()});
  EXPECT_EQ(byHand.wait(20s), 2);
  EXPECT_EQ(readElsewhere("UTF8_STRING"), kUsersWords) << "the keeper that runs is left alone";
}

}  // namespace
}  // namespace kestrova
