// The paste choreography on a real X server, against other clients in processes of their
// own: a clipboard owner offering three formats and a paste target.
#include "platform/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/image/png_encoder.h"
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
    EXPECT_TRUE(testing::waitFor([&] { return !viewer->snapshot().value_or(InsertionClipboard::Contents{}).empty(); }));
    original = viewer->snapshot().value_or(InsertionClipboard::Contents{});
  }

  // Runs the main thread's work as it comes until `done`.
  bool runUntil(const std::function<bool()>& done) {
    return testing::waitFor([&] {
      loop->runUntilIdle();
      return done();
    });
  }
  // The same with the loop's clock following the real one, so restores come when they
  // would in the program.
  bool runInRealTime(const std::function<bool()>& done) {
    auto last = std::chrono::steady_clock::now();
    return testing::waitFor(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          loop->runFor(std::chrono::duration_cast<Duration>(now - last));
          last = now;
          return done();
        },
        std::chrono::seconds(20));
  }
  ClipboardInsertionCoordinator::ScheduleRestore scheduler() {
    return [this](double seconds, std::function<void()> action) {
      loop->postAfter(durationFromSeconds(seconds), std::move(action));
    };
  }

  XvfbServer server;
  // The peers' files: a folder of this check's own, as other runs of it may go on beside.
  testing::TempDir files;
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
  const auto offered = desk.viewer->snapshot();
  ASSERT_TRUE(offered && offered->size() == 1u);
  EXPECT_EQ(offered->front().front().first, "UTF8_STRING");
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
  const auto snapshot = desk.viewer->snapshot().value_or(InsertionClipboard::Contents{});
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
  const auto selected = primaryViewer->snapshot();
  ASSERT_TRUE(selected && selected->size() == 1u);
  EXPECT_EQ(selected->front().front().second, (std::vector<std::uint8_t>{'s', 'e', 'l', 'e', 'c', 't', 'e', 'd'}));
  EXPECT_EQ(desk.viewer->snapshot(), desk.original) << "the clipboard is not touched";
}

// Starts a paste target that fetches the text `delayMs` after each Control+V into `out`
// (through a second X connection of its own when `second`); its window, once it holds
// the input focus.
xcb_window_t startPasteTarget(Desk& desk, ChildProcess& target, int delayMs, const std::string& out,
                              bool second = false) {
  std::filesystem::remove(out);
  std::vector<std::string> arguments{peer(), "paste-target", std::to_string(delayMs), out};
  if (second) arguments.push_back("second");
  target = ChildProcess::spawn(arguments, desk.environment);
  xcb_connection_t* c = xcb_connect(desk.server.display().c_str(), nullptr);
  xcb_window_t focused = XCB_NONE;
  EXPECT_TRUE(testing::waitFor([&] {
    focused = testing::inputFocus(c);
    return focused > 1 && focused != xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }));
  xcb_disconnect(c);
  return focused;
}

TEST(X11Clipboard, ALateTargetGetsTheTextWhicheverConnectionOfItsProcessFetchesIt) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    int delayMs;
    bool second;
  };
  const Case cases[] = {
      {"its own connection, 1.5 s after the keystroke", 1500, false},
      {"a second connection of its process, 1.5 s after", 1500, true},
      {"a second connection of its process, 300 ms after", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    const std::string out = (desk.files / "pasted-late").string();
    ChildProcess target;
    const xcb_window_t window = startPasteTarget(desk, target, c.delayMs, out, c.second);
    auto poster = XTestInputPoster::open(desk.server.display());
    ASSERT_NE(poster, nullptr);
    ClipboardInsertionCoordinator coordinator(
        *desk.clipboard, [&](PasteKeystroke keystroke) { return poster->pasteKeystroke(keystroke); }, desk.scheduler());
    ASSERT_EQ(coordinator.insert("dictated words", false, PasteKeystroke::controlV, window), InsertionOutcome::inserted);
    std::optional<bool> arrived;
    coordinator.whenSettled([&](bool value) { arrived = value; });
    // When the target has its text, and when the clipboard is given back.
    std::optional<std::chrono::steady_clock::time_point> fetchedAt, backAt;
    ASSERT_TRUE(desk.runInRealTime([&] {
      if (!fetchedAt && std::filesystem::exists(out)) fetchedAt = std::chrono::steady_clock::now();
      if (!backAt && !coordinator.pending()) backAt = std::chrono::steady_clock::now();
      return fetchedAt && backAt;
    }));
    EXPECT_EQ(read(out), "dictated words") << "the target pasted the earlier clipboard";
    EXPECT_EQ(arrived, true);
    EXPECT_EQ(desk.viewer->snapshot(), desk.original);
    if (c.delayMs == 300) {
      EXPECT_LE(*backAt - *fetchedAt, 300ms) << "the clipboard came back "
                                             << std::chrono::duration_cast<std::chrono::milliseconds>(*backAt - *fetchedAt).count()
                                             << " ms after the fetch";
    }
  }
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
    const std::string fetched = (desk.files / "manager-fetched").string();
    std::vector<std::string> arguments{peer(), "manager", fetched};
    if (takeover) arguments.push_back("takeover");
    auto manager = ChildProcess::spawn(arguments, desk.environment);
    ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(fetched + ".ready"); }));
    const std::string out = (desk.files / "pasted-after-manager").string();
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

TEST(X11Clipboard, AClipboardManagerTakesOverWhatTheProgramOffersBeforeItEnds) {
  using namespace std::chrono_literals;
  Desk desk;
  // The program offers the user's clipboard, as after a paste, with a picture too large for
  // one property: the manager fetches every type in one MULTIPLE request, and that one
  // comes incrementally.
  InsertionClipboard::Contents offered = desk.original;
  ASSERT_EQ(offered.size(), 1u);
  std::vector<std::uint8_t> large(3 * X11Clipboard::incrementalChunkBytes + 5);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 % 251);
  offered[0].emplace_back("image/bmp", large);
  desk.clipboard->replaceContents(offered);
  {
    testing::ScopedLogCapture log;
    EXPECT_FALSE(desk.clipboard->handOverToManager(2000ms));
    EXPECT_TRUE(log->contains("no clipboard manager runs; the clipboard empties as the program ends"));
  }
  const std::string saved = (desk.files / "manager-saved").string();
  auto manager = ChildProcess::spawn({peer(), "save-manager", saved}, desk.environment);
  ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(saved + ".ready"); }));
  EXPECT_TRUE(desk.clipboard->handOverToManager(2000ms));
  EXPECT_EQ(read(saved), "saved 4\n");
  desk.clipboard.reset();  // the program ends
  EXPECT_EQ(desk.viewer->snapshot(), offered) << "every type, byte for byte, from the manager";
}

// Writes `bytes` to the file `name` in `folder`; its path.
std::string fileWith(const testing::TempDir& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = (folder / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A real picture: a 64 × 48 gradient as PNG.
std::vector<std::uint8_t> picture() {
  image::RGBImage image{64, 48, {}};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5), 90});
    }
  }
  return image::encodePNG(image).value_or(std::vector<std::uint8_t>{});
}

TEST(X11Clipboard, ASlowOwnerIsReadWholeOrNotAtAll) {
  const InsertionClipboard::Item offered = {
      {"UTF8_STRING", bytesOf("the user's own words")},
      {"text/html", bytesOf("<b>the user's</b> own words")},
      {"image/png", picture()},
  };
  ASSERT_GT(offered[2].second.size(), 100u);
  const testing::TempDir files;
  const std::string text = fileWith(files, "own.txt", offered[0].second),
                    html = fileWith(files, "own.html", offered[1].second),
                    png = fileWith(files, "own.png", offered[2].second);
  struct Case {
    const char* name;
    std::string listDelay, textDelay, pictureDelay;
    bool whole;
    const char* logged;
  };
  const Case cases[] = {
      {"a picture answered in 450 ms", "0", "0", "450", true, "answered slowly: image/png ("},
      {"every type and the list answered in 400 ms", "400", "400", "400", true,
       "answered slowly: UTF8_STRING ("},
      {"a picture never answered", "0", "0", "never", false,
       "did not hand over image/png in time (2 of its types read); the clipboard is left alone"},
      {"slow text and a picture never answered", "0", "400", "never", false,
       "did not hand over image/png in time (2 of its types read, slowly: UTF8_STRING ("},
      {"a list of types never answered", "never", "0", "0", false, "did not list its types in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XvfbServer server;
    auto loop = std::make_shared<ManualRunLoop>();
    auto clipboard = X11Clipboard::open(loop, server.display());
    auto owner = ChildProcess::spawn({peer(), "own-files", c.listDelay, (files / "own-files").string(),
                                      "UTF8_STRING=" + text + "@" + c.textDelay,
                                      "text/html=" + html + "@" + c.textDelay, "image/png=" + png + "@" + c.pictureDelay},
                                     {"DISPLAY=" + server.display()});
    ASSERT_TRUE(testing::waitFor([&] { return clipboard->changeCount() > 0; }));
    testing::ScopedLogCapture log;
    const auto snapshot = clipboard->snapshot();
    if (c.whole) {
      EXPECT_EQ(snapshot, InsertionClipboard::Contents{offered}) << "every type, byte for byte, in the owner's order";
    } else {
      EXPECT_EQ(snapshot, std::nullopt);
    }
    EXPECT_TRUE(log->contains(c.logged)) << ::testing::PrintToString(log->messages());
  }
}

}  // namespace
}  // namespace kestrova::x11
