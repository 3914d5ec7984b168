#pragma once
// A private desktop for dictation: Xvfb and openbox, a private sound server whose default
// microphone is the monitor of a null sink remapped into a source (the desk plays speech
// into the sink), the program started with chosen speech settings, and a separate X client
// with one focused text field that writes what it holds to a file. It asserts nothing:
// the dictation checks and the latency benchmark both drive it. Everything runs on the
// caller's thread.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.h"
#include "pulse_harness.h"

namespace kestrova::testing {

inline constexpr std::uint32_t kDictationControlL = 0xffe3, kDictationAltL = 0xffe9;

// Writes `sentence` spoken by flite (kal16, 16 kHz mono) to `wav`.
inline bool speak(const std::string& sentence, const std::filesystem::path& wav) {
  const std::string command = "flite -voice kal16 -t '" + sentence + "' -o '" + wav.string() + "'";
  return std::system(command.c_str()) == 0;
}

// The samples of a 16 kHz mono 16-bit WAV, as flite writes it; none when it cannot be read.
inline std::vector<float> samplesOf(const std::filesystem::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t data = bytes.find("data");
  if (data == std::string::npos) return {};
  std::vector<float> samples;
  for (std::size_t at = data + 8; at + 1 < bytes.size(); at += 2) {
    std::int16_t s = 0;
    std::memcpy(&s, bytes.data() + at, 2);
    samples.push_back(static_cast<float>(s) / 32768.0f);
  }
  return samples;
}

// Whether flite and paplay, which speak into the microphone, are installed.
inline bool speechToolsInstalled() {
  return onPath("flite") && onPath("paplay");
}

// Whether the menu as drawn (or a submenu) has a row beginning with `prefix` other than
// `except`.
inline bool menuHasRow(const nlohmann::json& items, const std::string& prefix, const std::string& except) {
  for (const auto& item : items) {
    const std::string text = item.value("text", "");
    if (text.rfind(prefix, 0) == 0 && text != except) return true;
    if (item.contains("submenu") && menuHasRow(item.at("submenu"), prefix, except)) return true;
  }
  return false;
}

class DictationDesk {
 public:
  // A desk with its sound server in `desk`, for a benchmark that speaks into it; why there
  // is none (empty when there is one).
  static std::string start(std::optional<DictationDesk>& desk) {
    if (!speechToolsInstalled()) return "flite or paplay is not installed (scripts/install-deps installs them)";
    try {
      desk.emplace();
    } catch (const std::exception& error) {
      return std::string("no private desktop: ") + error.what();
    }
    if (!desk->startSoundServer()) return "no private sound server can run";
    return {};
  }

  // Starts the sound server with the microphone; false where no daemon can run (see
  // PulseServer::skipReason()).
  bool startSoundServer() {
    auto started = PulseHarness::start({"load-module module-null-sink sink_name=mic-feed rate=16000 channels=1",
                                        "load-module module-remap-source source_name=dictation-mic "
                                        "master=mic-feed.monitor",
                                        "set-default-source dictation-mic"});
    if (started) pulse_.emplace(std::move(*started));
    if (pulse_) roomTone(*pulse_);
    return pulse_.has_value();
  }

  // A microphone in a room never sends exact zeros, and the program tells a take that heard
  // only those: a tone far below hearing (about -80 dBFS) plays into the feed for good, so
  // that only the checks that silence the microphone (muted, 0 %) record digital silence.
  static void roomTone(PulseHarness& pulse) {
    const std::string module = std::to_string(pulse.loadModule("module-sine", "sink=mic-feed frequency=440"));
    std::istringstream inputs(pulse.pactl({"list", "sink-inputs"}));
    std::string line, input;
    while (std::getline(inputs, line)) {
      if (const auto at = line.find("Sink Input #"); at != std::string::npos) input = line.substr(at + 12);
      const auto owner = line.find("Owner Module: ");
      if (owner != std::string::npos && line.substr(owner + 14) == module) {
        pulse.pactl({"set-sink-input-volume", input, "4000"});
        return;
      }
    }
    throw std::runtime_error("the room tone found no stream of module " + module);
  }

  PulseHarness& pulse() { return *pulse_; }
  std::filesystem::path spoken() const { return home_.dir.path() / "spoken.wav"; }
  std::filesystem::path modelsFolder() const { return home_.dir.path() / "data" / "kestrova" / "models"; }

  // Starts the program with dictation on and these speech settings, and waits until the
  // dictation runtime has reported its engine, or until the menu as drawn shows `started`
  // when given; what went wrong, or empty.
  std::string launchProgram(const nlohmann::json& speech, const std::vector<std::string>& extraEnvironment = {},
                            const std::function<bool(const nlohmann::json& menu)>& started = nullptr) {
    nlohmann::json settings = speech;
    settings["enabled"] = true;
    writeFile(home_.dir.path() / "config" / "kestrova" / "config.json",
              nlohmann::json{{"speechToText", settings}}.dump());
    program_.emplace(KESTROVA_PROGRAM, std::vector<std::string>{},
                     // Its log on standard error, where the checks read it, journal or not.
                     home_.environment(server_.display(), withExtra({"PULSE_SERVER=" + pulse().address(),
                                                                     "KESTROVA_LOG_TO_STDERR=1"},
                                                                    extraEnvironment)),
                     home_.dir.path().string());
    // An engine behind an endpoint has no model status until it is used ("Model: —"):
    // the started feature is its report.
    const std::string backend = speech.value("backend", "");
    const bool endpoint = backend == "localAPI" || backend == "remoteAPI";
    std::optional<nlohmann::json> menu;
    if (waitFor(
            [&] {
              menu = controlJson(home_.control(), "menu");
              if (!menu) return false;
              if (started) return started(*menu);
              return endpoint ? program_->err().find("feature speechToText: STARTED") != std::string::npos
                              : menuHasRow(*menu, "Model: ", "Model: \u2014");
            },
            std::chrono::seconds(20))) {
      return {};
    }
    return "the engine was never reported: " + (menu ? menu->dump() : std::string("no menu")) + "\n" + program_->err();
  }

  static std::vector<std::string> withExtra(std::vector<std::string> list, const std::vector<std::string>& extra) {
    list.insert(list.end(), extra.begin(), extra.end());
    return list;
  }

  // Starts a separate client with one empty text field (with these further arguments and
  // variables; it replaces an earlier one) and waits until it is focused and the active
  // window; the active window, or XCB_NONE with `error` set. `program` is the Qt field, or
  // a command that takes the same arguments (the GTK field).
  xcb_window_t launchTarget(std::string& error, const std::vector<std::string>& extraArguments = {},
                            const std::vector<std::string>& extraEnvironment = {},
                            const std::vector<std::string>& program = {KESTROVA_LINE_EDIT_TARGET}) {
    std::filesystem::remove(typed());
    std::filesystem::remove(typed().string() + ".ready");
    target_ = ChildProcess::spawn(withExtra(withExtra(program, {typed().string(), "", "0", "0"}), extraArguments),
                                  withExtra({"DISPLAY=" + server_.display(), "QT_QPA_PLATFORM=xcb"}, extraEnvironment));
    if (!waitFor([&] { return std::filesystem::exists(typed().string() + ".ready"); })) {
      error = "the target never got the focus";
      return XCB_NONE;
    }
    // The window manager marks the focused client active on its own time.
    xcb_window_t active = XCB_NONE;
    if (!waitFor([&] {
          active = activeWindow(tree_.connection());
          const auto pid = active == XCB_NONE ? std::vector<uint32_t>{}
                                              : property32(tree_.connection(), active,
                                                           internAtom(tree_.connection(), "_NET_WM_PID"),
                                                           XCB_ATOM_CARDINAL);
          return !pid.empty() && static_cast<pid_t>(pid[0]) == target_.pid();
        })) {
      error = "the target never became the active window";
      return XCB_NONE;
    }
    return active;
  }
  // Starts an xterm whose cat writes what it is given to `written`, into `terminal`, and
  // waits until it is the active window; what went wrong, or empty.
  std::string launchXtermTarget(const std::filesystem::path& written, ChildProcess& terminal) {
    terminal = ChildProcess::spawn({"xterm", "-e", "sh", "-c", "stty raw -echo; exec cat > '" + written.string() + "'"},
                                   {"DISPLAY=" + server_.display()});
    const bool ready = waitFor([&] {
      if (!std::filesystem::exists(written)) return false;
      const xcb_window_t active = activeWindow(tree_.connection());
      for (const auto& found : tree_.viewable("XTerm")) {
        if (found.window == active) return true;
      }
      return false;
    });
    return ready ? std::string() : "the xterm never became the active window";
  }
  // launchProgram() with these speech settings, then launchXtermTarget(); what went wrong,
  // or empty.
  std::string launchProgramIntoXterm(const nlohmann::json& speech, const std::filesystem::path& written,
                                     ChildProcess& terminal) {
    std::string error = launchProgram(speech);
    if (error.empty()) error = launchXtermTarget(written, terminal);
    return error;
  }
  std::filesystem::path typed() const { return home_.dir.path() / "typed.txt"; }
  std::string typedText() const { return std::filesystem::exists(typed()) ? readFile(typed()) : std::string(); }

  // Whether a record stream reads the microphone (the system-audio meter reads the sink's
  // monitor, not it).
  // Whether a record stream is connected to `source`.
  bool recording(const std::string& source = "dictation-mic") {
    const auto mic = pulse().sourceIndex(source);
    for (const auto& line : pulse().sourceOutputs()) {
      const auto tab = line.find('\t');
      if (mic && tab != std::string::npos && std::strtoul(line.c_str() + tab + 1, nullptr, 10) == *mic) return true;
    }
    return false;
  }
  // Whether a take records: the indicator says so (its window is known by then), and the
  // microphone is open. The microphone alone opens at the press, before the start delay is
  // over and the take begins.
  bool takeRecording() {
    if (!recording()) return false;
    const auto shown = controlJson(home_.control(), "indicator");
    return shown && shown->value("mode", "") == "recording";
  }
  bool indicatorShown() {
    for (const auto& found : tree_.viewable("kestrova")) {
      if (found.overrideRedirect) return true;
    }
    return false;
  }

  void pressHotkey() {
    input_.press(input_.keycodeFor(kDictationControlL));
    input_.press(input_.keycodeFor(kDictationAltL));
    input_.sync();
  }
  void releaseHotkey() {
    input_.release(input_.keycodeFor(kDictationAltL));
    input_.release(input_.keycodeFor(kDictationControlL));
    input_.sync();
  }

  // Plays spoken() into the microphone, then lets a second of silence pass, so that
  // releasing the hotkey right after loses no word; paplay's exit status, or none when it
  // hangs.
  std::optional<int> playSpoken() {
    ChildProcess player = ChildProcess::spawn({"paplay", "--device=mic-feed", spoken().string()},
                                              {"PULSE_SERVER=" + pulse().address()});
    const std::optional<int> status = player.wait(std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return status;
  }

  XvfbServer server_;
  OpenboxSession windowManager_{server_.display()};
  WindowTree tree_{server_.display()};
  XTestInput input_{server_.display()};
  DesktopHome home_;
  std::optional<PulseHarness> pulse_;
  std::optional<ProgramProcess> program_;
  ChildProcess target_;
};

}  // namespace kestrova::testing
