// config.json is the user's file while the program runs: a hand edit made with a real
// editor (sed -i and vim save by rename, nano and vim's in-place mode write into the file)
// is applied at once and survives a later change made in the tray; the folder removed and
// brought back is followed again; a save keeps the file's mode, also through a dotfiles
// link; a file made read-only is never replaced and the notice says the change could not be
// saved; a half-written file changes nothing and the notice says it could not be read.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_file_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using nlohmann::json;

// Runs `argv` on a terminal of its own, as a person at a terminal would: waits until the
// program has drawn `ready`, types `keys` and waits for it to end. Its exit status; none
// when it did not draw `ready` or did not end in time.
std::optional<int> typeInTerminal(const std::vector<std::string>& argv, const std::string& ready,
                                  const std::string& keys) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return std::nullopt;
  const std::string terminal = ::ptsname(master);
  std::vector<char*> args, environment;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::string term = "TERM=xterm";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("TERM=", 0) != 0) environment.push_back(*entry);
  }
  environment.push_back(term.data());
  environment.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int slave = ::open(terminal.c_str(), O_RDWR);
    ::ioctl(slave, TIOCSCTTY, 0);
    const winsize size{24, 80, 0, 0};
    ::ioctl(slave, TIOCSWINSZ, &size);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execvpe(args[0], args.data(), environment.data());
    ::_exit(127);
  }
  // Reads what the program draws until `until` holds or the terminal closes.
  std::string screen;
  const auto drain = [&](const std::function<bool()>& until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!until() && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{master, POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      if (count <= 0) return;  // the program ended: its side of the terminal closed
      screen.append(buffer, static_cast<std::size_t>(count));
    }
  };
  drain([&] { return screen.find(ready) != std::string::npos; });
  const bool drawn = screen.find(ready) != std::string::npos;
  if (drawn) (void)!::write(master, keys.data(), keys.size());
  int status = 0;
  bool ended = false;
  drain([&] { return ended = ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) ended = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    status = -1;
  }
  ::close(master);
  if (!drawn || status == -1 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// The issue's case, with each way an editor saves: windowSearch.pickerLimit and snap.gap
// edited while the program runs, then the resize anchor changed in the tray. The program
// runs on the edit within moments, and the file holds all three afterwards.
TEST_F(ConfigFileE2E, AHandEditIsAppliedAndSurvivesAChangeInTheTray) {
  KESTROVA_REQUIRE_TOOL("vim");
  KESTROVA_REQUIRE_TOOL("nano");
  launch();
  changeInTray({{"snap", {{"gap", 0}}}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(file()); }));
  const std::string path = file().string();
  const auto vim = [&](const std::string& backupcopy, int limit, int gap) {
    return std::system(("vim --clean -es -c 'set backupcopy=" + backupcopy +
                        "' -c '%s/\"pickerLimit\": [0-9]*/\"pickerLimit\": " + std::to_string(limit) +
                        "/' -c '%s/\"gap\": [0-9.]*/\"gap\": " + std::to_string(gap) + "/' -c 'wq' '" + path +
                        "' </dev/null")
                           .c_str());
  };
  const struct {
    const char* name;
    std::function<int(int limit, int gap)> edit;
  } editors[] = {
      {"sed -i (a new file renamed onto it)",
       [&](int limit, int gap) {
         return std::system(("sed -i -e 's/\"pickerLimit\": [0-9]*/\"pickerLimit\": " + std::to_string(limit) +
                             "/' -e 's/\"gap\": [0-9.]*/\"gap\": " + std::to_string(gap) + "/' '" + path + "'")
                                .c_str());
       }},
      {"vim, saving by renaming its backup", [&](int limit, int gap) { return vim("no", limit, gap); }},
      {"vim, writing into the file", [&](int limit, int gap) { return vim("yes", limit, gap); }},
      {"nano, writing into the file",
       [&](int limit, int gap) {
         // Replace (^\) each value, answering the prompts, then save (^S) and leave (^X).
         const json now = inFile();
         const auto replace = [](const std::string& from, const std::string& to) {
           return "\x1c" + from + "\r" + to + "\ra";
         };
         const std::string keys =
             replace("\"pickerLimit\": " + now["windowSearch"]["pickerLimit"].dump(),
                     "\"pickerLimit\": " + std::to_string(limit)) +
             replace("\"gap\": " + now["snap"]["gap"].dump(), "\"gap\": " + std::to_string(gap)) + "\x13\x18";
         return typeInTerminal({"nano", "--ignorercfiles", path}, "Replace", keys).value_or(-1);
       }},
      {"written in place, as a truncating editor does",
       [&](int limit, int gap) {
         json document = inFile();
         document["windowSearch"]["pickerLimit"] = limit;
         document["snap"]["gap"] = gap;
         std::ofstream out(file(), std::ios::trunc);
         out << document.dump(2);
         return out.good() ? 0 : 1;
       }},
  };
  int limit = 8, gap = 0;
  for (const auto& editor : editors) {
    SCOPED_TRACE(editor.name);
    --limit;
    gap += 3;
    ASSERT_EQ(editor.edit(limit, gap), 0);
    ASSERT_EQ(inFile()["windowSearch"]["pickerLimit"], limit) << "the edit reached the file";
    EXPECT_TRUE(runsOn([&](const json& c) {
      return c["windowSearch"]["pickerLimit"] == limit && c["snap"]["gap"] == gap;
    })) << running().value_or(json())["windowSearch"].dump();

    const bool nearest = inFile()["resizeAnchor"] != "nearestCorner";
    ASSERT_EQ(controlRequest(home.control().string(), nearest ? "trigger Nearest Corner" : "trigger Bottom-Right (pin top-left)"), "ok");
    ASSERT_TRUE(waitFor([&] { return inFile()["resizeAnchor"] == (nearest ? "nearestCorner" : "bottomRight"); }));
    const json saved = inFile();
    EXPECT_EQ(saved["windowSearch"]["pickerLimit"], limit);
    EXPECT_EQ(saved["snap"]["gap"], gap);
  }
  EXPECT_EQ(shown("Some settings"), 0);
  EXPECT_EQ(shown("Your settings"), 0);
}

// The folder of config.json removed while the program runs and brought back (made again by
// hand, restored from a copy, made again with its parent, or made by the program's own
// next save): the hand edits made afterwards are read as before.
TEST_F(ConfigFileE2E, HandEditsAreReadAgainOnceTheRemovedFolderIsBack) {
  launch();
  changeInTray({{"snap", {{"gap", 0}}}});
  ASSERT_TRUE(waitFor([&] { return fs::exists(file()); }));
  const fs::path parent = folder().parent_path();
  const struct {
    const char* name;
    std::function<void()> bringBack;  // leaves config.json in the folder
  } rows[] = {
      {"removed, made again by hand",
       [&] {
         const std::string kept = readFile(file());
         fs::remove_all(folder());
         fs::create_directory(folder());
         writeFile(file(), kept);
       }},
      {"removed, restored from a copy",
       [&] {
         fs::copy(folder(), parent / "kestrova.saved", fs::copy_options::recursive);
         fs::remove_all(folder());
         fs::rename(parent / "kestrova.saved", folder());
       }},
      {"removed with its parent, made again with both",
       [&] {
         const std::string kept = readFile(file());
         fs::rename(parent, parent.parent_path() / "config.saved");
         fs::create_directories(folder());
         writeFile(file(), kept);
         fs::remove_all(parent.parent_path() / "config.saved");
       }},
      {"removed, made again by the program's next save",
       [&] {
         fs::remove_all(folder());
         changeInTray({{"snap", {{"gap", 1}}}});
         ASSERT_TRUE(waitFor([&] { return fs::exists(file()); }));
       }},
  };
  int limit = 2;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.bringBack();
    ++limit;
    json edited = inFile();
    ASSERT_TRUE(edited.is_object());
    edited["windowSearch"]["pickerLimit"] = limit;
    writeFile(folder() / ".edit", edited.dump(2));
    fs::rename(folder() / ".edit", file());
    EXPECT_TRUE(runsOn([&](const json& c) { return c["windowSearch"]["pickerLimit"] == limit; }))
        << program->err();
  }
}

// A save keeps the mode of the file it replaces, a plain file's and a dotfiles link's
// target's; the link stays a link, and a hand edit made at its target is read and kept.
// (A new file is the owner's alone; the store's own checks see to that.)
TEST_F(ConfigFileE2E, ASaveKeepsTheFilesModeAndTheLink) {
  const fs::path dotfiles = home.dir.path() / "dotfiles";
  fs::create_directories(dotfiles);
  writeFile(dotfiles / "kestrova.json", "{\n  \"snap\": {\"gap\": 3}\n}\n");
  ::chmod((dotfiles / "kestrova.json").c_str(), 0640);
  fs::create_symlink(dotfiles / "kestrova.json", file());
  launch();
  ASSERT_EQ(std::system(("sed -i 's/\"gap\": 3/\"gap\": 8/' '" + (dotfiles / "kestrova.json").string() + "'").c_str()), 0);
  EXPECT_TRUE(runsOn([](const json& c) { return c["snap"]["gap"] == 8; }));
  changeInTray({{"windowSearch", {{"pickerLimit", 4}}}});
  ASSERT_TRUE(fileHolds([](const json& j) { return j["windowSearch"]["pickerLimit"] == 4; }));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(inFile()["snap"]["gap"], 8);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the link's target";

  // The link replaced by a plain file of mode 0644 (a checkout that copies).
  fs::remove(file());
  writeFile(file(), R"({"snap": {"gap": 5}})");
  ::chmod(file().c_str(), 0644);
  EXPECT_TRUE(runsOn([](const json& c) { return c["snap"]["gap"] == 5; }));
  changeInTray({{"windowSearch", {{"pickerLimit", 6}}}});
  ASSERT_TRUE(fileHolds([](const json& j) { return j["windowSearch"]["pickerLimit"] == 6; }));
  ASSERT_EQ(::lstat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(inFile()["snap"]["gap"], 5);

  // A second name of the file, made with ln in the dotfiles folder: a save writes into the
  // file, as editors do with such a file, and both names read the change.
  const fs::path second = dotfiles / "hard.json";
  ASSERT_EQ(std::system(("ln '" + file().string() + "' '" + second.string() + "'").c_str()), 0);
  changeInTray({{"windowSearch", {{"pickerLimit", 7}}}});
  ASSERT_TRUE(fileHolds([](const json& j) { return j["windowSearch"]["pickerLimit"] == 7; }));
  struct stat other {};
  ASSERT_EQ(::lstat(file().c_str(), &info), 0);
  ASSERT_EQ(::lstat(second.c_str(), &other), 0);
  EXPECT_EQ(info.st_ino, other.st_ino) << "the save split the two names";
  EXPECT_EQ(readFile(second), readFile(file()));
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(inFile()["snap"]["gap"], 5);
}

// A file the user made read-only (mode 0444; root too honours it) is not replaced: the
// change stays in use, the notice says it could not be saved, and the file keeps its bytes
// and its mode.
TEST_F(ConfigFileE2E, AReadOnlyFileIsNotReplacedAndTheNoticeSaysSo) {
  const std::string frozen = "{\n  \"snap\": {\"gap\": 3}\n}\n";
  writeFile(file(), frozen);
  ::chmod(file().c_str(), 0444);
  launch();
  ASSERT_EQ(controlRequest(home.control().string(), "trigger Nearest Corner"), "ok");
  EXPECT_TRUE(waitFor([&] { return shown("Your settings could not be saved") == 1; }, kLaunch)) << program->err();
  EXPECT_TRUE(runsOn([](const json& c) { return c["resizeAnchor"] == "nearestCorner" && c["snap"]["gap"] == 3; }));
  EXPECT_EQ(readFile(file()), frozen);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  if (logsToStandardError()) {
    EXPECT_TRUE(program->logsSoon("couldn\u2019t be saved because it is read-only")) << program->err();
  }
}

// A value out of range is named at start; a half-written file, read after a change, changes
// nothing in use and the notice says it could not be read; the file written whole is
// applied.
TEST_F(ConfigFileE2E, AHalfWrittenFileChangesNothingAndAWholeOneIsApplied) {
  writeFile(file(), R"({"minimumWindowSize": [-50, -20], "snap": {"gap": 3}})");
  launch();
  ASSERT_TRUE(waitFor([&] { return shown("Some settings were out of range") == 1; }, kLaunch)) << program->err();
  EXPECT_TRUE(runsOn([](const json& c) { return c["minimumWindowSize"] == json::array({40, 40}); }));
  closeAll("Some settings were out of range");

  {
    std::ofstream out(file(), std::ios::trunc);
    out << "{\n  \"snap\": {\"gap\": 12},\n  \"moveEna";
  }
  EXPECT_TRUE(waitFor([&] { return shown("Your settings could not be read") == 1; }, kLaunch)) << program->err();
  const auto configuration = running();
  ASSERT_TRUE(configuration);
  EXPECT_EQ((*configuration)["snap"]["gap"], 3) << "the settings in use stay";
  EXPECT_EQ((*configuration)["minimumWindowSize"], json::array({40, 40}));

  {
    std::ofstream out(file(), std::ios::trunc);
    out << R"({"snap": {"gap": 12}, "moveEnabled": false})";
  }
  EXPECT_TRUE(runsOn([](const json& c) { return c["snap"]["gap"] == 12 && c["moveEnabled"] == false; }));
}

}  // namespace
}  // namespace kestrova
