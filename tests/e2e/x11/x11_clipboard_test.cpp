// The paste choreography on a real X server, against other clients in processes of their
// own: a clipboard owner offering three formats and a paste target.
#include "platform/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/x11/xtest_input_poster.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::ChildProcess;
using testing::XvfbOptions;
using testing::XvfbServer;

std::string peer() { return KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer"; }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Desk {
  explicit Desk(XvfbOptions options = {})
      : server(std::move(options)),
        environment{"DISPLAY=" + server.display()},
        viewer(X11Clipboard::open(loop, server.display())),
        clipboard(X11Clipboard::open(loop, server.display())) {
    owner = ChildProcess::spawn({peer(), "own"}, environment);
    // The owner has taken the clipboard once it offers its text.
    EXPECT_TRUE(testing::waitFor([&] { return !viewer->snapshot().empty(); }));
    original = viewer->snapshot();
  }

  // Runs the main thread's work as it comes until `done`.
  bool runUntil(const std::function<bool()>& done) {
    return testing::waitFor([&] {
      loop->runUntilIdle();
      return done();
    });
  }

  XvfbServer server;
  std::vector<std::string> environment;
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::unique_ptr<X11Clipboard> viewer;
  std::unique_ptr<X11Clipboard> clipboard;
  ChildProcess owner;
  InsertionClipboard::Contents original;
};

TEST(X11Clipboard, TheSnapshotCopiesEveryFormatOfAnotherOwner) {
  Desk desk;
  ASSERT_EQ(desk.original.size(), 1u);
  const InsertionClipboard::Item expected = {
      {"text/plain;charset=utf-8", {'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's', ' ', 'o', 'w', 'n', ' ', 'w', 'o', 'r', 'd', 's'}},
      {"image/png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, '\r', 'I', 'H', 'D', 'R', 0xff}},
      {"text/uri-list", {'f', 'i', 'l', 'e', ':', '/', '/', '/', 't', 'm', 'p', '/', 'h', 'o', 'l', 'i', 'd', 'a', 'y', '.',
                         'p', 'n', 'g', '\r', '\n'}},
  };
  EXPECT_EQ(desk.original.front(), expected);

  // Written text is served to others and counts as a change; so does giving it back.
  const auto before = desk.clipboard->changeCount();
  ASSERT_TRUE(desk.clipboard->writeString("dictated"));
  const auto written = desk.clipboard->changeCount();
  EXPECT_GT(written, before);
  ASSERT_EQ(desk.viewer->snapshot().size(), 1u);
  EXPECT_EQ(desk.viewer->snapshot().front().front().first, "UTF8_STRING");
  desk.clipboard->replaceContents(desk.original);
  EXPECT_GT(desk.clipboard->changeCount(), written);
  EXPECT_EQ(desk.viewer->snapshot(), desk.original);
  desk.clipboard->replaceContents({});
  EXPECT_EQ(desk.viewer->snapshot(), InsertionClipboard::Contents{});
}

TEST(X11Clipboard, LargeTextIsServedIncrementallyAndAStalledRequestorBlocksNoOne) {
  Desk desk;
  // 200 KB, larger than one chunk, with a pattern that shows a lost or repeated chunk.
  std::string large;
  for (int i = 0; large.size() < 200 * 1024; ++i) large += "line " + std::to_string(i) + " of the dictation\n";
  ASSERT_GT(large.size(), X11Clipboard::incrementalChunkBytes);
  ASSERT_TRUE(desk.clipboard->writeString(large));

  // A requestor that asks, gets INCR and never takes a chunk.
  xcb_connection_t* c = xcb_connect(desk.server.display().c_str(), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t stalled = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, stalled, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply->atom;
    free(reply);
    return value;
  };
  const xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), incr = atom("INCR"), slot = atom("SLOT");
  xcb_convert_selection(c, stalled, clipboard, utf8, slot, XCB_CURRENT_TIME);
  xcb_flush(c);
  bool announcedIncrementally = false;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const bool notify = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    free(e);
    if (!notify) continue;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, stalled, slot, XCB_ATOM_ANY, 0, 1), nullptr);
    announcedIncrementally = reply && reply->type == incr;
    free(reply);
    break;
  }
  EXPECT_TRUE(announcedIncrementally);

  // Another client still gets the whole text, chunk by chunk.
  const auto snapshot = desk.viewer->snapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  const auto text = std::find_if(snapshot[0].begin(), snapshot[0].end(), [](const auto& e) { return e.first == "UTF8_STRING"; });
  ASSERT_NE(text, snapshot[0].end());
  EXPECT_EQ(std::string(text->second.begin(), text->second.end()), large);
  xcb_disconnect(c);
}

TEST(X11Clipboard, ThePrimarySelectionIsServedApartFromTheClipboard) {
  Desk desk;
  auto primary = X11Clipboard::open(desk.loop, desk.server.display(), X11Clipboard::Selection::primary);
  auto primaryViewer = X11Clipboard::open(desk.loop, desk.server.display(), X11Clipboard::Selection::primary);
  ASSERT_TRUE(primary && primaryViewer);
  ASSERT_TRUE(primary->writeString("selected"));
  ASSERT_EQ(primaryViewer->snapshot().size(), 1u);
  EXPECT_EQ(primaryViewer->snapshot().front().front().second, (std::vector<std::uint8_t>{'s', 'e', 'l', 'e', 'c', 't', 'e', 'd'}));
  EXPECT_EQ(desk.viewer->snapshot(), desk.original) << "the clipboard is not touched";
}

// Starts a paste target that fetches the text `delayMs` after each Control+V into `out`;
// its window, once it holds the input focus.
xcb_window_t startPasteTarget(Desk& desk, ChildProcess& target, int delayMs, const std::string& out) {
  std::filesystem::remove(out);
  target = ChildProcess::spawn({peer(), "paste-target", std::to_string(delayMs), out}, desk.environment);
  xcb_connection_t* c = xcb_connect(desk.server.display().c_str(), nullptr);
  xcb_window_t focused = XCB_NONE;
  EXPECT_TRUE(testing::waitFor([&] {
    focused = testing::inputFocus(c);
    return focused > 1 && focused != xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }));
  xcb_disconnect(c);
  return focused;
}

TEST(X11Clipboard, APasteGivesTheClipboardBackOnlyAfterALateTargetFetchedTheText) {
  Desk desk;
  const std::string out = ::testing::TempDir() + "/pasted-late";
  ChildProcess target;
  const xcb_window_t window = startPasteTarget(desk, target, 500, out);

  auto poster = XTestInputPoster::open(desk.server.display());
  ASSERT_NE(poster, nullptr);
  ClipboardInsertionCoordinator coordinator(
      *desk.clipboard, [&](PasteKeystroke keystroke) { return poster->pasteKeystroke(keystroke); },
      [&](double seconds, std::function<void()> action) {
        desk.loop->postAfter(durationFromSeconds(seconds), std::move(action));
      });

  ASSERT_EQ(coordinator.insert("dictated words", false, PasteKeystroke::controlV, window), InsertionOutcome::inserted);
  // Nothing is given back before the target fetched the text, however long it takes.
  ASSERT_TRUE(desk.runUntil([&] { return coordinator.pending() && coordinator.pending()->served; }));
  EXPECT_TRUE(testing::waitFor([&] { return read(out) == "dictated words"; }));
  desk.loop->runFor(durationFromSeconds(0.12));
  EXPECT_FALSE(coordinator.pending());
  EXPECT_EQ(desk.viewer->snapshot(), desk.original);
}

TEST(X11Clipboard, WithoutXTestNothingIsPastedAndTheClipboardStays) {
  Desk desk(XvfbOptions{.disabledExtensions = {"XTEST"}});
  auto poster = XTestInputPoster::open(desk.server.display());
  EXPECT_EQ(poster, nullptr);
  ClipboardInsertionCoordinator coordinator(
      *desk.clipboard, [&](PasteKeystroke keystroke) { return poster && poster->pasteKeystroke(keystroke); },
      [&](double seconds, std::function<void()> action) {
        desk.loop->postAfter(durationFromSeconds(seconds), std::move(action));
      });
  EXPECT_EQ(coordinator.insert("dictated words", false), InsertionOutcome::notInserted);
  EXPECT_EQ(desk.viewer->snapshot(), desk.original);
}

TEST(X11Clipboard, AClipboardManagersFetchIsNotThePasteAndItsCopyIsGivenBackToo) {
  for (const bool takeover : {false, true}) {
    SCOPED_TRACE(takeover ? "the manager takes the clipboard over" : "the manager only fetches");
    Desk desk;
    const std::string fetched = ::testing::TempDir() + "/manager-fetched";
    std::filesystem::remove(fetched);
    std::filesystem::remove(fetched + ".ready");
    std::vector<std::string> arguments{peer(), "manager", fetched};
    if (takeover) arguments.push_back("takeover");
    auto manager = ChildProcess::spawn(arguments, desk.environment);
    ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(fetched + ".ready"); }));
    const std::string out = ::testing::TempDir() + "/pasted-after-manager";
    ChildProcess target;
    const xcb_window_t window = startPasteTarget(desk, target, 300, out);

    auto poster = XTestInputPoster::open(desk.server.display());
    ASSERT_NE(poster, nullptr);
    ClipboardInsertionCoordinator coordinator(
        *desk.clipboard, [&](PasteKeystroke keystroke) { return poster->pasteKeystroke(keystroke); },
        [&](double seconds, std::function<void()> action) {
          desk.loop->postAfter(durationFromSeconds(seconds), std::move(action));
        });
    ASSERT_EQ(coordinator.insert("dictated words", false, PasteKeystroke::controlV, window), InsertionOutcome::inserted);
    // The manager fetched the text at once, long before the target asks for it.
    EXPECT_TRUE(testing::waitFor([&] { return read(fetched) == "dictated words\n"; })) << read(fetched);
    EXPECT_TRUE(desk.runUntil([&] { return read(out) == "dictated words"; })) << read(out);
    // The target's own fetch counts; one from the manager's copy never reaches us.
    if (!takeover) {
      EXPECT_TRUE(desk.runUntil([&] { return coordinator.pending() && coordinator.pending()->served; }));
    }
    desk.loop->runFor(durationFromSeconds(ClipboardInsertionCoordinator::defaultRestoreDeadline));
    EXPECT_TRUE(desk.runUntil([&] { return !coordinator.pending(); }));
    EXPECT_EQ(desk.viewer->snapshot(), desk.original);
  }
}

TEST(X11Clipboard, ASlowOwnersSnapshotEndsAfterASecondWithWhatItHadRead) {
  struct Case {
    const char* delay;
    std::size_t atLeast, atMost;  // parts read
  };
  // Each answer takes 200 ms: at most five fit in the second, and a load that holds one
  // past its own 300 ms leaves that type out and goes on with the next.
  for (const Case& c : {Case{"200", 1, 5}, Case{"never", 0, 0}}) {
    SCOPED_TRACE(c.delay);
    XvfbServer server;
    auto loop = std::make_shared<ManualRunLoop>();
    auto clipboard = X11Clipboard::open(loop, server.display());
    auto owner = ChildProcess::spawn({peer(), "slow-own", "10", c.delay}, {"DISPLAY=" + server.display()});
    ASSERT_TRUE(testing::waitFor([&] { return clipboard->changeCount() > 0; }));
    testing::ScopedLogCapture log;
    const auto snapshot = clipboard->snapshot();
    const std::size_t read = snapshot.empty() ? 0 : snapshot.front().size();
    EXPECT_GE(read, c.atLeast);
    EXPECT_LE(read, c.atMost);
    // What was read is given back as the owner offered it: each type with its own bytes,
    // in the owner's order.
    int previous = -1;
    for (std::size_t i = 0; i < read; ++i) {
      const std::string& type = snapshot.front()[i].first;
      const std::string prefix = "application/x-part-";
      ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
      const int k = std::stoi(type.substr(prefix.size()));
      EXPECT_GT(k, previous);
      previous = k;
      const std::string part = "part " + std::to_string(k);
      EXPECT_EQ(snapshot.front()[i].second, (std::vector<std::uint8_t>{part.begin(), part.end()}));
    }
    EXPECT_TRUE(log->contains("the clipboard's owner answered too slowly: " + std::to_string(read) + " of its 10 types"))
        << ::testing::PrintToString(log->messages());
  }
}

}  // namespace
}  // namespace kestrova::x11
