// The paste choreography on a real X server, against other clients in processes of their
// own: a clipboard owner offering three formats and a paste target.
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/selection_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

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

// The user's clipboard as the program offers it: every type it had, and where it has UTF-8
// text, TEXT and COMPOUND_TEXT made from it.
InsertionClipboard::Contents plusConvertedText(InsertionClipboard::Contents contents) {
  for (auto& item : contents) {
    for (const std::string& type : convertibleTextTypes(item)) {
      auto converted = convertedText(item, type);
      item.emplace_back(type, converted->second);
    }
  }
  return contents;
}

// A client of the test's own with one small window (watching its property changes when
// `mask` says so), for the checks that ask the clipboard themselves.
struct TestClient {
  explicit TestClient(const std::string& display, std::uint32_t mask = 0, std::uint16_t size = 1)
      : c(xcb_connect(display.c_str(), nullptr)), window(xcb_generate_id(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, size, size, 0,
                      size > 1 ? XCB_WINDOW_CLASS_INPUT_OUTPUT : XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      mask ? XCB_CW_EVENT_MASK : 0, mask ? &mask : nullptr);
  }
  ~TestClient() { xcb_disconnect(c); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;
  xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t value = reply->atom;
    free(reply);
    return value;
  }
  xcb_connection_t* c;
  xcb_window_t window;
};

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
  EXPECT_EQ(desk.viewer->snapshot(), plusConvertedText(desk.original));
  desk.clipboard->replaceContents({});
  EXPECT_EQ(desk.viewer->snapshot(), InsertionClipboard::Contents{});
}

TEST(X11Clipboard, LargeTextIsServedIncrementallyAndAStalledRequestorBlocksNoOne) {
  Desk desk;
  // Three chunks and more, with a pattern that shows a lost or repeated chunk.
  std::string large;
  for (int i = 0; large.size() < 3 * SelectionServer::incrementalChunkBytes; ++i) large += "line " + std::to_string(i) + " of the dictation\n";
  ASSERT_GT(large.size(), SelectionServer::incrementalChunkBytes);
  ASSERT_TRUE(desk.clipboard->writeString(large));

  // A requestor that asks, gets INCR and never takes a chunk.
  TestClient client(desk.server.display());
  xcb_connection_t* c = client.c;
  const xcb_window_t stalled = client.window;
  auto atom = [&](const char* name) { return client.atom(name); };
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
// (through a second X connection of its own when `second`; after what it pasted before
// when `append`; answering the ping behind the keystroke before that wait when `pings`);
// its window, once it holds the input focus (taken from `previous`).
xcb_window_t startPasteTarget(Desk& desk, ChildProcess& target, int delayMs, const std::string& out,
                              bool second = false, bool append = false, xcb_window_t previous = XCB_NONE,
                              bool pings = false) {
  std::filesystem::remove(out);
  std::vector<std::string> arguments{peer(), "paste-target", std::to_string(delayMs), out};
  if (second) arguments.push_back("second");
  if (append) arguments.push_back("append");
  if (pings) arguments.push_back("pings");
  target = ChildProcess::spawn(arguments, desk.environment);
  xcb_connection_t* c = xcb_connect(desk.server.display().c_str(), nullptr);
  xcb_window_t focused = XCB_NONE;
  EXPECT_TRUE(testing::waitFor([&] {
    focused = testing::inputFocus(c);
    return focused > 1 && focused != previous && focused != xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }));
  xcb_disconnect(c);
  return focused;
}

// "dictated words" pasted into `window` through the paste choreography with an XTest
// keystroke; whether it arrived, once that is settled.
struct DictatedPaste {
  DictatedPaste(Desk& desk, xcb_window_t window)
      : poster(XTestInputPoster::open(desk.server.display())),
        coordinator(
            *desk.clipboard, [this](PasteKeystroke keystroke) { return poster && poster->pasteKeystroke(keystroke); },
            desk.scheduler()) {
    EXPECT_NE(poster, nullptr);
    EXPECT_EQ(coordinator.insert("dictated words", false, PasteKeystroke::controlV, window), InsertionOutcome::inserted);
    coordinator.whenSettled([this](bool value) { arrived = value; });
  }
  std::unique_ptr<XTestInputPoster> poster;
  ClipboardInsertionCoordinator coordinator;
  std::optional<bool> arrived;
};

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
    DictatedPaste paste(desk, window);
    auto& coordinator = paste.coordinator;
    auto& arrived = paste.arrived;
    // When the target has its text, and when the clipboard is given back.
    std::optional<std::chrono::steady_clock::time_point> fetchedAt, backAt;
    ASSERT_TRUE(desk.runInRealTime([&] {
      if (!fetchedAt && std::filesystem::exists(out)) fetchedAt = std::chrono::steady_clock::now();
      if (!backAt && !coordinator.pending()) backAt = std::chrono::steady_clock::now();
      return fetchedAt && backAt;
    }));
    EXPECT_EQ(read(out), "dictated words") << "the target pasted the earlier clipboard";
    EXPECT_EQ(arrived, true);
    EXPECT_EQ(desk.viewer->snapshot(), plusConvertedText(desk.original));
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
  EXPECT_EQ(desk.viewer->snapshot(), plusConvertedText(desk.original));
}

TEST(X11Clipboard, AClipboardManagerTakesOverWhatTheProgramOffersBeforeItEnds) {
  using namespace std::chrono_literals;
  Desk desk;
  // The program offers the user's clipboard, as after a paste, with a picture too large for
  // one property: the manager fetches every type in one MULTIPLE request, and that one
  // comes incrementally.
  InsertionClipboard::Contents offered = desk.original;
  ASSERT_EQ(offered.size(), 1u);
  std::vector<std::uint8_t> large(3 * SelectionServer::incrementalChunkBytes + 5);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 % 251);
  offered[0].emplace_back("image/bmp", large);
  desk.clipboard->replaceContents(offered);
  {
    testing::ScopedLogCapture log;
    EXPECT_FALSE(desk.clipboard->handOverToManager(2000ms));
    EXPECT_TRUE(log->contains("no clipboard manager runs"));
  }
  const std::string saved = (desk.files / "manager-saved").string();
  auto manager = ChildProcess::spawn({peer(), "save-manager", saved}, desk.environment);
  ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(saved + ".ready"); }));
  EXPECT_TRUE(desk.clipboard->handOverToManager(2000ms));
  EXPECT_EQ(read(saved), "saved 4\n");
  desk.clipboard.reset();  // the program ends
  EXPECT_EQ(desk.viewer->snapshot(), offered) << "every type, byte for byte, from the manager";
}

TEST(X11Clipboard, ALargeClipboardIsHandedOverWithItsTextAndWhatFitsAndTheRestIsLogged) {
  using namespace std::chrono_literals;
  Desk desk;
  // A screenshot's worth: two pictures of 24 MB and a small one beside the user's words.
  InsertionClipboard::Contents offered = desk.original;
  std::vector<std::uint8_t> picture(24u << 20);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 13 % 253);
  const ClipboardBytes large(std::move(picture));
  offered[0].emplace_back("image/bmp", large);
  offered[0].emplace_back("image/x-bmp", large);  // the same bytes under another name
  offered[0].emplace_back("image/tiff", ClipboardBytes(std::vector<std::uint8_t>(large.begin(), large.end())));
  desk.clipboard->replaceContents(offered);
  const std::string saved = (desk.files / "manager-saved").string();
  auto manager = ChildProcess::spawn({peer(), "save-manager", saved}, desk.environment);
  ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(saved + ".ready"); }));
  testing::ScopedLogCapture log;
  EXPECT_TRUE(desk.clipboard->handOverToManager(2000ms));
  // The text, the small picture and the file reference; not the 48 MB of the others.
  EXPECT_EQ(read(saved), "saved 3\n");
  EXPECT_TRUE(log->contains("not kept: image/bmp (24.0 MB), image/x-bmp (24.0 MB), image/tiff (24.0 MB)"))
      << ::testing::PrintToString(log->messages());
  desk.clipboard.reset();
  EXPECT_EQ(desk.viewer->snapshot(), desk.original) << "what was kept, byte for byte";
}

// Writes `bytes` to the file `name` in `folder`; its path.
std::string fileWith(const testing::TempDir& folder, const std::string& name, const ClipboardBytes& bytes) {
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

// Asked for TEXT, an owner may answer in the encoding it picked and name that one as the
// answer's target (a remote desktop's viewer does): the answer is still TEXT's, and the
// clipboard is read whole at once, not given up as unanswered.
TEST(X11Clipboard, AnOwnerThatNamesTheEncodingItPickedForTextIsReadWhole) {
  const testing::TempDir files;
  const std::string words = fileWith(files, "own.txt", bytesOf("the remote user's words"));
  XvfbServer server;
  auto loop = std::make_shared<ManualRunLoop>();
  auto clipboard = X11Clipboard::open(loop, server.display());
  auto owner = ChildProcess::spawn({peer(), "own-files", "0", (files / "own-files").string(), "UTF8_STRING=" + words,
                                    "STRING=" + words, "TEXT=" + words + "!UTF8_STRING"},
                                   {"DISPLAY=" + server.display()});
  ASSERT_TRUE(testing::waitFor([&] { return clipboard->changeCount() > 0; }));
  const auto snapshot = clipboard->snapshot();
  const InsertionClipboard::Item expected = {{"UTF8_STRING", bytesOf("the remote user's words")},
                                             {"STRING", bytesOf("the remote user's words")},
                                             {"TEXT", bytesOf("the remote user's words")}};
  EXPECT_EQ(snapshot, InsertionClipboard::Contents{expected});
}

// This process's resident memory.
long residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The clipboard as another application left it: its text as UTF8_STRING and a picture.
struct UsersCopy {
  explicit UsersCopy(Desk& desk, bool empty) {
    desk.owner.kill();
    const std::string text = fileWith(desk.files, "users.txt", bytesOf("the user's own words"));
    const std::string png = fileWith(desk.files, "users.png", picture());
    owner = empty ? ChildProcess{}
                  : ChildProcess::spawn({peer(), "own-files", "0", (desk.files / "users").string(),
                                         "UTF8_STRING=" + text, "image/png=" + png},
                                        desk.environment);
    EXPECT_TRUE(testing::waitFor([&] {
      const auto read = desk.viewer->snapshot();
      return read && (empty ? read->empty() : read->size() == 1u);
    }));
    contents = desk.viewer->snapshot().value_or(InsertionClipboard::Contents{});
  }
  ChildProcess owner;
  InsertionClipboard::Contents contents;
};

TEST(X11Clipboard, FromTheStagingOnTheTargetGetsTheTextAndEveryoneElseTheUsersClipboard) {
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "an empty clipboard" : "text and a picture");
    Desk desk;
    UsersCopy users(desk, empty);
    // A clipboard manager that fetches every new owner's text at once.
    const std::string fetched = (desk.files / "manager-fetched").string();
    auto manager = ChildProcess::spawn({peer(), "manager", fetched}, desk.environment);
    ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(fetched + ".ready"); }));
    const std::string out = (desk.files / "pasted").string();
    ChildProcess target;
    const xcb_window_t window = startPasteTarget(desk, target, 1500, out);
    auto poster = XTestInputPoster::open(desk.server.display());
    ASSERT_NE(poster, nullptr);
    ClipboardInsertionCoordinator coordinator(
        *desk.clipboard, [&](PasteKeystroke keystroke) { return poster->pasteKeystroke(keystroke); }, desk.scheduler());
    const auto before = coordinator.snapshot(false);
    ASSERT_EQ(before.contents, users.contents);
    ASSERT_EQ(*coordinator.insert("dictated words", false, PasteKeystroke::controlV, window, before, true),
              InsertionOutcome::inserted);
    // While the target has not asked yet, anybody else reads the user's clipboard.
    EXPECT_EQ(desk.viewer->snapshot(), plusConvertedText(users.contents));
    EXPECT_TRUE(desk.runInRealTime([&] { return std::filesystem::exists(out) && !coordinator.pending(); }));
    EXPECT_EQ(read(out), "dictated words");
    EXPECT_EQ(desk.viewer->snapshot(), plusConvertedText(users.contents));
    EXPECT_EQ(read(fetched).find("dictated"), std::string::npos) << "the manager's history got the dictation";
    // The target's next paste gets what everyone gets.
    poster->pasteKeystroke(PasteKeystroke::controlV);
    EXPECT_TRUE(testing::waitFor([&] { return read(out) != "dictated words"; }, std::chrono::seconds(10)));
    EXPECT_EQ(read(out), empty ? "" : "the user's own words");
    if (empty) {
      EXPECT_TRUE(testing::waitFor([&] { return desk.viewer->changeCount() > 0 && desk.viewer->text() == std::nullopt; }));
    }
  }
}

// The target is closed before it asks: the paste is told as not arrived at once, and the
// next program's paste (X may hand it the closed client's id) gets the user's clipboard.
TEST(X11Clipboard, AClaimEndsWithItsWindowAndTheNextProgramsPasteGetsTheUsersClipboard) {
  Desk desk;
  UsersCopy users(desk, false);
  const std::string out = (desk.files / "pasted").string();
  ChildProcess target;
  const xcb_window_t window = startPasteTarget(desk, target, 3000, out);
  DictatedPaste paste(desk, window);
  target.kill();
  ASSERT_TRUE(desk.runUntil([&] { return paste.arrived.has_value(); }));
  EXPECT_EQ(paste.arrived, false);

  // The next client, which X may give the closed one's id.
  ChildProcess next;
  startPasteTarget(desk, next, 0, out, false, false, window);
  paste.poster->pasteKeystroke(PasteKeystroke::controlV);
  ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(read(out), "the user's own words");
}

// ssh -X forwards every remote client through one local process, which X-Resource names
// for all of them: a window whose own _NET_WM_PID or WM_CLIENT_MACHINE says otherwise is
// told by its client alone, so another forwarded program is never its application.
TEST(X11Clipboard, AWindowBehindAProxyIsToldByItsClientAlone) {
  Desk desk;
  TestClient client(desk.server.display(), 0, 10);
  xcb_connection_t* c = client.c;
  const xcb_window_t window = client.window;
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const auto own = static_cast<std::uint32_t>(::getpid());
  const struct {
    const char* name;
    std::uint32_t pid;
    std::string machine;
    std::uint32_t process;  // as told
  } cases[] = {
      {"its own process on this machine", own, host, own},
      {"a process X-Resource does not name", own + 1, host, 0},
      {"another machine", own, "elsewhere.example", 0},
  };
  for (const auto& k : cases) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, client.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &k.pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(k.machine.size()), k.machine.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const ClientIdentity who = desk.clipboard->identify(window);
    EXPECT_EQ(who.process, k.process) << k.name;
    EXPECT_NE(who.client, 0u) << k.name;
  }
}

// Two texts pasted in a row before the first window fetched: into another application's
// window, each paste gets its own text; into the same busy window, the second joins the
// first's text, set apart, and goes with its one keystroke. Everyone else gets the user's
// clipboard.
TEST(X11Clipboard, TextsPastedInARowEachReachTheirOwnWindowWhicheverAsksFirst) {
  for (const bool sameWindow : {false, true}) {
    SCOPED_TRACE(sameWindow ? "twice into one busy window" : "a busy window, then another");
    Desk desk;
    const std::string busyOut = (desk.files / "busy").string(), otherOut = (desk.files / "other").string();
    ChildProcess busy, other;
    const xcb_window_t busyWindow = startPasteTarget(desk, busy, 1500, busyOut, false, true);
    auto poster = XTestInputPoster::open(desk.server.display());
    ASSERT_NE(poster, nullptr);
    ClipboardInsertionCoordinator coordinator(
        *desk.clipboard, [&](PasteKeystroke keystroke) { return poster->pasteKeystroke(keystroke); }, desk.scheduler());
    std::vector<bool> arrived;
    ASSERT_EQ(coordinator.insert("first words", false, PasteKeystroke::controlV, busyWindow), InsertionOutcome::inserted);
    coordinator.whenSettled([&](bool value) { arrived.push_back(value); });
    if (sameWindow) {
      ASSERT_TRUE(coordinator.join(busyWindow, "second words"));
    } else {
      const xcb_window_t second = startPasteTarget(desk, other, 0, otherOut, false, true, busyWindow);
      ASSERT_EQ(coordinator.insert("second words", false, PasteKeystroke::controlV, second), InsertionOutcome::inserted);
      coordinator.whenSettled([&](bool value) { arrived.push_back(value); });
    }
    // Anyone else reads the user's clipboard meanwhile.
    EXPECT_EQ(desk.viewer->snapshot(), plusConvertedText(desk.original));
    const std::string busyGets = sameWindow ? "first words second words" : "first words";
    const std::size_t pastes = sameWindow ? 1 : 2;
    EXPECT_TRUE(desk.runInRealTime([&] {
      return arrived.size() == pastes && read(busyOut) == busyGets && (sameWindow || read(otherOut) == "second words");
    })) << "the busy window got \"" << read(busyOut) << "\", the other \"" << read(otherOut) << "\"";
    EXPECT_EQ(arrived, std::vector<bool>(pastes, true));
    EXPECT_EQ(desk.viewer->snapshot(), plusConvertedText(desk.original));
  }
}

// A GTK 3 field asks what a new owner offers as the selection changes hands, and refuses a
// paste made while that question is open. An application seen asking is let settle before
// each of its keystrokes, however often it pasted; one that pasted and asked nothing gets
// its later keystrokes without that quiet. Neither loses a take of three in a row.
TEST(X11Clipboard, AnApplicationThatAsksAsTheSelectionChangesHandsIsLetSettleBeforeEachKeystroke) {
  struct Case {
    const char* name;
    const char* busyMs;
    bool asks;
  };
  const Case cases[] = {
      {"busy 100 ms at each change of hands, then asking what the new owner offers", "100", true},
      {"asking nothing until its paste", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    const std::string out = (desk.files / "asking").string();
    std::vector<std::string> arguments{peer(), "asking-target", c.busyMs, out};
    if (c.asks) arguments.push_back("asks");
    ChildProcess target = ChildProcess::spawn(arguments, desk.environment);
    xcb_connection_t* x = xcb_connect(desk.server.display().c_str(), nullptr);
    xcb_window_t window = XCB_NONE;
    ASSERT_TRUE(testing::waitFor([&] {
      window = testing::inputFocus(x);
      return window > 1 && window != xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    }));
    xcb_disconnect(x);
    auto poster = XTestInputPoster::open(desk.server.display());
    ASSERT_NE(poster, nullptr);
    ClipboardInsertionCoordinator coordinator(
        *desk.clipboard, [&](PasteKeystroke keystroke) { return poster->pasteKeystroke(keystroke); }, desk.scheduler());
    std::string expected;
    for (int take = 1; take <= 3; ++take) {
      const std::string text = "take " + std::to_string(take);
      expected += text + "\n";
      // As the program pastes: staged, let settle, the keystroke sent off the main thread.
      ClipboardInsertionCoordinator::DuePaste due;
      ASSERT_EQ(coordinator.insert(text, false, PasteKeystroke::controlV, window, coordinator.snapshot(false), true,
                                   false, &due),
                InsertionOutcome::inserted);
      ASSERT_TRUE(due.due);
      coordinator.letSettle(due);
      const bool held = coordinator.keystrokeLeaving(due);
      const auto sent = coordinator.sendKeystroke(due, [held] { return held; });
      std::optional<bool> arrived;
      coordinator.keystrokeSent(std::move(due), sent, [&](InsertionOutcome) {
        coordinator.whenSettled([&](bool value) { arrived = value; });
      });
      EXPECT_TRUE(desk.runInRealTime([&] { return arrived && !coordinator.pending() && read(out) == expected; }))
          << "after take " << take << " the field holds \"" << read(out) << "\"";
      if (read(out) != expected) break;
    }
  }
}

// The CLIPBOARD's owner now.
xcb_window_t clipboardOwner(Desk& desk) {
  xcb_connection_t* c = xcb_connect(desk.server.display().c_str(), nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom ? atom->atom : XCB_NONE), nullptr);
  const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
  std::free(reply);
  std::free(atom);
  xcb_disconnect(c);
  return owner;
}

// The user copies something while the target is busy: what they copied is everyone's
// clipboard, and the target's paste still gets the text. A copy that cannot be read whole
// is left with its owner, whose paste the target then gets. A target that had handled
// its keystroke before the copy (it answered the ping behind it) may have asked the new
// owner meanwhile: its text is owed no more, told as not arrived, and never goes to a
// later paste.
TEST(X11Clipboard, WhatTheUserCopiesWhileTheTargetWaitsIsEveryoneElsesAndTheTargetStillGetsTheText) {
  struct Case {
    const char* name;
    const char* pictureDelay;  // of the new copy's picture
    bool pings;
    bool carriedOver;
  };
  const Case cases[] = {
      {"a copy read whole", "0", false, true},
      {"a copy whose picture never comes", "never", false, false},
      {"a copy after the target answered its ping", "0", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    const std::string out = (desk.files / "pasted").string();
    ChildProcess target;
    DictatedPaste paste(desk, startPasteTarget(desk, target, 2500, out, false, false, XCB_NONE, c.pings));
    auto& poster = paste.poster;
    auto& arrived = paste.arrived;
    if (c.pings) {
      ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(out + ".pinged"); }));
    }

    // The user copies new words (and a picture) before the target asks.
    const std::string copied = fileWith(desk.files, "copied.txt", bytesOf("words copied meanwhile"));
    const std::string png = fileWith(desk.files, "copied.png", picture());
    const std::string ready = (desk.files / "copier").string();
    auto copier = ChildProcess::spawn({peer(), "own-files", "0", ready, "UTF8_STRING=" + copied,
                                       "image/png=" + png + "@" + c.pictureDelay},
                                      desk.environment);
    ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(ready + ".ready"); }));
    const auto copierWindow = static_cast<xcb_window_t>(std::stoul(read(ready + ".ready")));
    if (c.carriedOver) {
      // Read by anyone else meanwhile, through the program again.
      EXPECT_TRUE(testing::waitFor([&] { return desk.viewer->text() == "words copied meanwhile" &&
                                                clipboardOwner(desk) !=
                                                    copierWindow; }));
      EXPECT_EQ(desk.viewer->text(), "words copied meanwhile");
    }
    ASSERT_TRUE(desk.runInRealTime([&] { return std::filesystem::exists(out) && arrived.has_value(); }));
    EXPECT_EQ(read(out), c.carriedOver ? "dictated words" : "words copied meanwhile");
    EXPECT_EQ(arrived, c.carriedOver);
    if (c.carriedOver) {
      // Everyone, the target's next paste too, gets what the user copied, picture and all
      // (and its text as TEXT and COMPOUND_TEXT too).
      const auto after = desk.viewer->snapshot();
      ASSERT_TRUE(after && after->size() == 1u);
      EXPECT_EQ(after->front().size(), 4u);
      std::filesystem::remove(out);
      poster->pasteKeystroke(PasteKeystroke::controlV);
      EXPECT_TRUE(testing::waitFor([&] { return std::filesystem::exists(out); }, std::chrono::seconds(10)));
      EXPECT_EQ(read(out), "words copied meanwhile");
    } else {
      EXPECT_EQ(clipboardOwner(desk), copierWindow) << "the copy was left with its owner";
    }
  }
}

// The user copies between the read of the clipboard and the staging of the next text (as
// a slow display lets happen): the copy keeps the clipboard, whichever request the server
// sees first, and what was read is never put back over it. A text staged before for a
// busy window stays that window's.
TEST(X11Clipboard, ACopyMadeAsATextIsStagedStaysTheUsersAndEarlierTextsStayOwed) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "a text staged before for a busy window" : "nothing staged before");
    Desk desk;
    const std::string out = (desk.files / "pasted").string();
    ChildProcess target;
    std::optional<DictatedPaste> paste;
    if (earlier) paste.emplace(desk, startPasteTarget(desk, target, 2500, out));
    const auto users = desk.clipboard->snapshot();
    ASSERT_TRUE(users);

    const std::string copied = fileWith(desk.files, "copied.txt", bytesOf("words copied meanwhile"));
    const std::string ready = (desk.files / "copier").string();
    auto copier = ChildProcess::spawn({peer(), "own-files", "0", ready, "UTF8_STRING=" + copied}, desk.environment);
    ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(ready + ".ready"); }));
    const auto copierWindow = static_cast<xcb_window_t>(std::stoul(read(ready + ".ready")));
    // The program has heard of the copy by now.
    desk.clipboard->changeCount();
    EXPECT_EQ(desk.clipboard->stageFor("later words", ClientIdentity{0x5600000, 0}, *users, {}), 0u);
    desk.clipboard->replaceContents(*users);
    EXPECT_TRUE(testing::waitFor([&] { return desk.viewer->text() == "words copied meanwhile"; }))
        << "the copy was overruled";
    if (!earlier) {
      EXPECT_EQ(clipboardOwner(desk), copierWindow);
      continue;
    }
    ASSERT_TRUE(desk.runInRealTime([&] { return std::filesystem::exists(out) && paste->arrived.has_value(); }));
    EXPECT_EQ(read(out), "dictated words");
    EXPECT_EQ(paste->arrived, true);
    EXPECT_EQ(desk.viewer->text(), "words copied meanwhile");
  }
}

TEST(X11Clipboard, AMultipleRequestOfManyPairsIsAnsweredOnceATargetAndWithinItsCaps) {
  Desk desk;
  // The program offers an 8 MB picture (under 81 names, one copy), and 300 small types.
  InsertionClipboard::Contents offered{{}};
  std::vector<std::uint8_t> bitmap(8u << 20);
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const ClipboardBytes picture(std::move(bitmap));
  offered[0].emplace_back("image/bmp", picture);
  for (int i = 0; i < 80; ++i) offered[0].emplace_back("image/x-alias-" + std::to_string(i), picture);
  for (int i = 0; i < 300; ++i) offered[0].emplace_back("type-" + std::to_string(i), bytesOf("small " + std::to_string(i)));
  desk.clipboard->replaceContents(offered);

  TestClient client(desk.server.display(), XCB_EVENT_MASK_PROPERTY_CHANGE);
  xcb_connection_t* c = client.c;
  const xcb_window_t requestor = client.window;
  auto atom = [&](const std::string& name) { return client.atom(name); };
  const xcb_atom_t list = atom("PAIRS"), multiple = atom("MULTIPLE"), clipboard = atom("CLIPBOARD"), bmp = atom("image/bmp");
  // Sends MULTIPLE for `pairs` and answers the pairs as the owner left them.
  auto ask = [&](std::vector<xcb_atom_t> pairs) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, list, atom("ATOM_PAIR"), 32,
                        static_cast<uint32_t>(pairs.size()), pairs.data());
    xcb_convert_selection(c, requestor, clipboard, multiple, list, XCB_CURRENT_TIME);
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
      const bool notified = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      free(e);
      if (notified) break;
    }
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, requestor, list, XCB_ATOM_ANY, 0, 1 << 16), nullptr);
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    std::vector<xcb_atom_t> answered(data, data + xcb_get_property_value_length(reply) / 4);
    free(reply);
    return answered;
  };
  const auto converted = [](const std::vector<xcb_atom_t>& pairs) {
    std::size_t count = 0;
    for (std::size_t i = 1; i < pairs.size(); i += 2) count += pairs[i] != XCB_NONE;
    return count;
  };

  // 2048 pairs of the picture, each into a property of its own: one transfer, not 2048
  // copies of 8 MB.
  const long before = residentKilobytes();
  std::vector<xcb_atom_t> repeated;
  for (int i = 0; i < 2048; ++i) repeated.insert(repeated.end(), {bmp, atom("SLOT_" + std::to_string(i % 64))});
  const auto answered = ask(repeated);
  ASSERT_EQ(answered.size(), repeated.size());
  EXPECT_EQ(converted(answered), 1u);
  EXPECT_NE(answered[1], static_cast<xcb_atom_t>(XCB_NONE));
  EXPECT_LT(residentKilobytes() - before, 64 * 1024) << "kilobytes more after the request";
  // The clipboard's thread still answers.
  EXPECT_GE(desk.clipboard->changeCount(), 0);

  // One log line a request, however many of its pairs are refused.
  testing::ScopedLogCapture log;
  const auto linesWith = [&](std::string_view fragment) {
    const auto lines = log->messages("stt.inject");
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& m) { return m.find(fragment) != m.npos; });
  };
  // 300 different types: the first 256 only.
  std::vector<xcb_atom_t> many;
  for (int i = 0; i < 300; ++i) many.insert(many.end(), {atom("type-" + std::to_string(i)), atom("SMALL_" + std::to_string(i))});
  const auto capped = ask(many);
  ASSERT_EQ(capped.size(), many.size());
  EXPECT_EQ(converted(capped), 256u);
  EXPECT_NE(capped[2 * 255 + 1], static_cast<xcb_atom_t>(XCB_NONE));
  EXPECT_EQ(capped[2 * 256 + 1], static_cast<xcb_atom_t>(XCB_NONE));
  EXPECT_EQ(linesWith("a MULTIPLE request for 300 pairs was answered for the first 256 only"), 1);

  // The picture under its 80 other names: each goes incrementally, until 512 MB are on
  // their way (the requestor takes no chunk); the rest are refused.
  std::vector<xcb_atom_t> aliases;
  for (int i = 0; i < 80; ++i) {
    aliases.insert(aliases.end(), {atom("image/x-alias-" + std::to_string(i)), atom("ALIAS_" + std::to_string(i))});
  }
  const auto answeredAliases = ask(aliases);
  EXPECT_GE(converted(answeredAliases), 63u);
  EXPECT_LE(converted(answeredAliases), 64u);
  // Written once the answer is out.
  EXPECT_TRUE(testing::waitFor([&] { return linesWith("a selection request was refused") > 0; }));
  EXPECT_EQ(linesWith("a selection request was refused"), 1) << ::testing::PrintToString(log->messages());
  EXPECT_EQ(linesWith("MB: 512.0 MB are being sent already"), 1) << ::testing::PrintToString(log->messages());
}

// What another client gets asking CLIPBOARD for `target`: the property's type and bytes.
std::pair<std::string, std::string> askFor(const std::string& display, const std::string& target) {
  TestClient client(display);
  xcb_connection_t* c = client.c;
  const xcb_window_t requestor = client.window;
  auto atom = [&](const std::string& name) { return client.atom(name); };
  const xcb_atom_t into = atom("ASKED");
  xcb_convert_selection(c, requestor, atom("CLIPBOARD"), atom(target), into, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::pair<std::string, std::string> got;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const bool notified = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    const bool given = notified && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != XCB_NONE;
    free(e);
    if (!notified) continue;
    if (!given) break;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 1, requestor, into, XCB_ATOM_ANY, 0, 1 << 16), nullptr);
    auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, reply->type), nullptr);
    got.first.assign(xcb_get_atom_name_name(name), static_cast<std::size_t>(xcb_get_atom_name_name_length(name)));
    if (reply->format == 8) {
      got.second.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    } else {
      // A list of atoms: their names, one a line.
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      for (int k = 0; k < xcb_get_property_value_length(reply) / 4; ++k) {
        auto* each = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[k]), nullptr);
        got.second += std::string(xcb_get_atom_name_name(each), static_cast<std::size_t>(xcb_get_atom_name_name_length(each))) + "\n";
        free(each);
      }
    }
    free(name);
    free(reply);
    break;
  }
  return got;
}

// Old X toolkits ask for TEXT or COMPOUND_TEXT: a dictated text and the user's clipboard
// alike answer both, TEXT as STRING where Latin-1 holds the text.
TEST(X11Clipboard, TextAndCompoundTextAreAnsweredForTheTextAndTheUsersClipboardAlike) {
  Desk desk;
  using Got = std::pair<std::string, std::string>;
  const std::string display = desk.server.display();
  ASSERT_TRUE(desk.clipboard->writeString("Да, é"));
  const std::string listed = askFor(display, "TARGETS").second;
  EXPECT_NE(listed.find("\nTEXT\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\nCOMPOUND_TEXT\n"), std::string::npos) << listed;
  EXPECT_EQ(askFor(display, "TEXT"), (Got{"COMPOUND_TEXT", "\x1b-L\xb4\xd0, \x1b-A\xe9"}));
  EXPECT_EQ(askFor(display, "COMPOUND_TEXT"), (Got{"COMPOUND_TEXT", "\x1b-L\xb4\xd0, \x1b-A\xe9"}));
  EXPECT_EQ(askFor(display, "STRING"), (Got{"STRING", "??, \xe9"}));

  // A user's clipboard of UTF-8 text and a picture.
  desk.clipboard->replaceContents({{{"UTF8_STRING", bytesOf("déjà vu")}, {"image/png", bytesOf("\x89PNG")}}});
  EXPECT_NE(askFor(display, "TARGETS").second.find("\nCOMPOUND_TEXT\n"), std::string::npos);
  EXPECT_EQ(askFor(display, "TEXT"), (Got{"STRING", "d\xe9j\xe0 vu"}));
  EXPECT_EQ(askFor(display, "COMPOUND_TEXT"), (Got{"COMPOUND_TEXT", "d\xe9j\xe0 vu"}));
  EXPECT_EQ(askFor(display, "UTF8_STRING"), (Got{"UTF8_STRING", "déjà vu"}));
}

TEST(X11Clipboard, ThePicturesBitmapNamesAreFetchedOnceAndKeptUnderEachName) {
  Desk desk;
  desk.owner.kill();
  std::vector<std::uint8_t> bitmap(300 * 1024);
  for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i % 241);
  const std::string bmp = fileWith(desk.files, "picture.bmp", bitmap);
  const std::string text = fileWith(desk.files, "words.txt", bytesOf("a caption"));
  const std::string requests = (desk.files / "owner").string();
  auto owner = ChildProcess::spawn({peer(), "own-files", "0", requests, "UTF8_STRING=" + text, "image/bmp=" + bmp,
                                    "image/x-bmp=" + bmp, "image/x-MS-bmp=" + bmp},
                                   desk.environment);
  ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(requests + ".ready"); }));
  const auto read_ = desk.viewer->snapshot();
  ASSERT_TRUE(read_ && read_->size() == 1u);
  const InsertionClipboard::Item expected{{"UTF8_STRING", bytesOf("a caption")},
                                          {"image/bmp", bitmap},
                                          {"image/x-bmp", bitmap},
                                          {"image/x-MS-bmp", bitmap}};
  EXPECT_EQ(read_->front(), expected);
  EXPECT_TRUE(read_->front()[1].second.shares(read_->front()[3].second)) << "held once";
  EXPECT_EQ(read(requests + ".requests"), "TARGETS\nUTF8_STRING\nimage/bmp\n");
}

}  // namespace
}  // namespace kestrova::x11
