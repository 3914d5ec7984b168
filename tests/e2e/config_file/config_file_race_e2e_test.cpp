// Hand edits that meet the program's saves: an edit that lands while the program writes
// its new config.json (by rename, as editors that save safely do, or into the file, as nano
// does), at each step of the save; and a writer that pauses half way through the file while
// a change is made in the tray. The edit is never lost: the program builds on it once it is
// complete, and says nothing about a file that was still being written.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config_file_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

// Makes one edit of config.json the moment the program's save reaches a step, as inotify
// on the folder shows it: its temporary file made (the save is writing it), its temporary
// file closed (the rename is microseconds away), or config.json replaced (the save is
// done). The edit runs on the watching thread, at once.
class EditAtSaveStep {
 public:
  enum class Step { temporaryMade, temporaryWritten, replaced };

  explicit EditAtSaveStep(const fs::path& folder) {
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    (void)!::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  ~EditAtSaveStep() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(inotify_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  void arm(Step step, std::function<void()> edit) {
    std::lock_guard lock(mutex_);
    step_ = step;
    edit_ = std::move(edit);
    done_ = false;
  }
  // Waits (bounded) until the armed edit has been made.
  bool waitDone() {
    std::unique_lock lock(mutex_);
    return madeEdit_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; });
  }

 private:
  static bool isTemporary(const std::string& name) {
    return name.starts_with(".config.json.") && name.ends_with(".tmp");
  }
  bool reached(std::uint32_t mask, const std::string& name) const {
    switch (step_) {
      case Step::temporaryMade: return (mask & IN_CREATE) && isTemporary(name);
      case Step::temporaryWritten: return (mask & IN_CLOSE_WRITE) && isTemporary(name);
      case Step::replaced: return (mask & IN_MOVED_TO) && name == "config.json";
    }
    return false;
  }
  void run() {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      alignas(inotify_event) char buffer[8192];
      const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : "";
        std::lock_guard lock(mutex_);
        if (!edit_ || done_ || !reached(event->mask, name)) continue;
        edit_();
        edit_ = nullptr;
        done_ = true;
        madeEdit_.notify_all();
      }
    }
  }

  int inotify_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable madeEdit_;
  Step step_ = Step::temporaryMade;
  std::function<void()> edit_;
  bool done_ = false;
  std::thread thread_;
};

// Writes `text` into the file that is there (truncate, write, close), as nano does.
void writeInto(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// A hand edit of snap.gap lands at each step of a save that the tray's change of
// windowSearch.pickerLimit started, by rename and into the file, several times: the edit
// is never lost, and the program runs on what the file holds.
TEST_F(ConfigFileE2E, AnEditThatLandsWhileTheProgramSavesIsKept) {
  launch();
  changeInTray({{"snap", {{"gap", 0}}}});
  ASSERT_TRUE(fileHolds([](const json& j) { return j["snap"]["gap"] == 0; }));
  EditAtSaveStep trigger(folder());
  using Step = EditAtSaveStep::Step;
  const struct {
    const char* name;
    Step step;
  } steps[] = {{"while the temporary file is written", Step::temporaryMade},
               {"just before the rename", Step::temporaryWritten},
               {"right after the rename", Step::replaced}};
  int gap = 0, round = 0;
  for (const auto& step : steps) {
    for (const bool byRename : {true, false}) {
      for (int repeat = 0; repeat < 4; ++repeat) {
        SCOPED_TRACE(std::string(step.name) + (byRename ? ", by rename" : ", into the file") + ", round " +
                     std::to_string(repeat));
        ++gap;
        const int limit = 4 + (++round % 2);
        json edited = inFile();
        ASSERT_TRUE(edited.is_object());
        edited["snap"]["gap"] = gap;
        const std::string text = edited.dump(2);
        const fs::path prepared = folder() / "edit.json";
        writeFile(prepared, text);
        trigger.arm(step.step, [&, byRename] {
          if (byRename) {
            fs::rename(prepared, file());
          } else {
            writeInto(file(), text);
          }
        });
        changeInTray({{"windowSearch", {{"pickerLimit", limit}}}});
        ASSERT_TRUE(trigger.waitDone());
        // The edit is never lost, and the program runs on what the file holds: both, when
        // the edit landed before the save put its file under the name; the edit alone
        // when it replaced the saved file (built on the file from before the save, it is
        // the later change, as a second editor's would be).
        ASSERT_TRUE(fileHolds([&](const json& j) { return j["snap"]["gap"] == gap; }))
            << "gap " << inFile()["snap"]["gap"] << ", pickerLimit " << inFile()["windowSearch"]["pickerLimit"];
        ASSERT_TRUE(runsOn([&](const json& c) {
          const json now = inFile();
          return now.is_object() && c["snap"]["gap"] == gap &&
                 c["windowSearch"]["pickerLimit"] == now["windowSearch"]["pickerLimit"];
        }));
        std::error_code ignored;
        fs::remove(prepared, ignored);
      }
    }
  }
  EXPECT_TRUE(keptCopies().empty());
  EXPECT_EQ(shown("Your settings"), 0);
}

// A writer that writes the first half of the file, waits, and then writes the rest (here,
// until the test opens its gate) while a change is made in the tray: the program runs on
// the change at once, but leaves the file to the writer, and once the write is complete it
// builds on it. No copy is kept aside and no notice blames the file.
TEST_F(ConfigFileE2E, AWriterThatPausesMidFileIsWaitedForAndBuiltOn) {
  launch();
  changeInTray({{"snap", {{"gap", 0}}}});
  ASSERT_TRUE(fileHolds([](const json& j) { return j["snap"]["gap"] == 0; }));
  json edited = inFile();
  edited["snap"]["gap"] = 12;
  const std::string whole = edited.dump(2);
  const std::string first = whole.substr(0, whole.size() / 2);
  const fs::path gate = home.dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ChildProcess writer = ChildProcess::spawn(
      {"sh", "-c", "{ printf %s \"$1\"; read line < \"$2\"; printf %s \"$3\"; } > \"$4\"", "sh", first, gate.string(),
       whole.substr(first.size()), file().string()});
  ASSERT_TRUE(waitFor([&] { return readFile(file()) == first; }));

  ASSERT_EQ(controlRequest(home.control().string(), "trigger Nearest Corner"), "ok");
  ASSERT_TRUE(runsOn([](const json& c) { return c["resizeAnchor"] == "nearestCorner"; }));
  EXPECT_EQ(readFile(file()), first) << "the file is the writer's while it writes";
  EXPECT_TRUE(keptCopies().empty());

  {
    std::ofstream open(gate);
    open << "go\n";
  }
  ASSERT_EQ(writer.wait(std::chrono::seconds(10)), 0);
  const auto both = [](const json& c) { return c["snap"]["gap"] == 12 && c["resizeAnchor"] == "nearestCorner"; };
  EXPECT_TRUE(fileHolds(both)) << readFile(file()).substr(0, 200);
  EXPECT_TRUE(runsOn(both));
  EXPECT_TRUE(keptCopies().empty());
  EXPECT_EQ(shown("Your settings could not be read"), 0);
}

// Whether process `pid` has `file` open.
bool hasOpen(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(fd.path(), error) == file) return true;
  }
  return false;
}

// A change made in the tray while another program holds config.json open for writing waits
// for that write. At Quit a write that goes on past the wait leaves the change unsaved, and
// the user is told so, with the program that writes named, before the program ends. The
// window that tells it comes seconds after Quit, while the user may type in a terminal
// again: it takes none of those keys, and the user clicks into it to answer it.
TEST_F(ConfigFileE2E, AChangeLostAtQuitToAWriteStillGoingOnIsTold) {
  XTestInput input(server.display());
  RelativePointer pointer(server.display());
  TypingTerminal terminal(server.display(), home.dir / "typed");
  const auto clickAt = [&](int x, int y) {
    pointer.travelTo(x, y);
    clickButton(input, 1);
  };
  const auto termBox = tree.rootBox(terminal.window());
  launch();
  changeInTray({{"snap", {{"gap", 0}}}});
  ASSERT_TRUE(fileHolds([](const json& j) { return j["snap"]["gap"] == 0; }));
  const std::string before = readFile(file());
  ChildProcess writer = ChildProcess::spawn({"sh", "-c", "exec 3>>\"$1\"; exec sleep 600", "sh", file().string()});
  ASSERT_TRUE(waitFor([&] { return hasOpen(writer.pid(), file()); }));

  ASSERT_EQ(controlRequest(home.control().string(), "trigger Nearest Corner"), "ok");
  ASSERT_TRUE(runsOn([](const json& c) { return c["resizeAnchor"] == "nearestCorner"; }));
  EXPECT_EQ(readFile(file()), before) << "the file is the writer's while it writes";

  // The user quits from the tray and goes on typing in the terminal, a letter at a time.
  clickAt(termBox.x + 40, termBox.y + termBox.height / 2);
  ASSERT_TRUE(waitFor([&] { return inputFocus(input.connection()) == terminal.window(); }));
  ASSERT_EQ(controlRequest(home.control().string(), "trigger Quit Kestrova (Window)"), "ok");
  const std::string title = "Your last change was not saved";
  std::string typed;
  const auto typeOne = [&] {
    const char letter = static_cast<char>('a' + typed.size() % 26);
    input.tap(input.keycodeFor(static_cast<uint32_t>(letter)));
    input.sync();
    typed += letter;
    waitFor([] { return false; }, std::chrono::milliseconds(10));
  };
  for (int i = 0; i < 3000 && shown(title) == 0; ++i) typeOne();
  ASSERT_EQ(shown(title), 1) << program->err();
  for (int i = 0; i < 40; ++i) typeOne();
  input.tap(input.keycodeFor(0xff0d));  // Return: the terminal's line goes to its file
  input.sync();
  EXPECT_TRUE(waitFor([&] { return terminal.received() == typed + "\n"; }))
      << "typed " << typed.size() << " keys, the terminal got " << terminal.received().size();
  EXPECT_EQ(shown(title), 1) << "a key answered it unread";
  EXPECT_FALSE(program->wait(std::chrono::milliseconds(0))) << "ended before the user read it";
  // The user turns to it with a click and presses Return, its default button.
  std::optional<xcb_window_t> notice;
  for (const auto& found : tree.viewable("kestrova")) {
    if (tree.title(found.window).rfind(title, 0) == 0) notice = found.window;
  }
  ASSERT_TRUE(notice);
  const auto box = tree.rootBox(*notice);
  clickAt(box.x + 20, box.y + 20);
  ASSERT_TRUE(waitFor([&] { return inputFocus(input.connection()) == *notice; })) << "a click gives it the keyboard";
  input.tap(input.keycodeFor(0xff0d));
  input.sync();
  EXPECT_EQ(program->wait(std::chrono::seconds(20)), 0) << program->err();
  EXPECT_EQ(readFile(file()), before);
  if (logsToStandardError()) {
    EXPECT_NE(program->err().find("the change made in Kestrova was not saved"), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrova
