// What the user chose for dictation, through the whole program on a private desktop and
// sound server: a speech endpoint whose server does not answer at launch stays chosen
// (config.json keeps it, the status menu says it is unreachable, a take fails with the
// failure notice naming the address and why) and dictates once its server is up, which
// the status menu then says, also when the failed take is reprocessed; a language PocketSphinx has no
// model for is told, with the languages of the models it has and what to change, by the
// notice and the status menu, and the next take is read once the language is changed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "dictation_rig.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSpokenSentence = "open the terminal and show me the weather";
constexpr const char* kSentence = "Please send the report to Anna today.";

// A port of 127.0.0.1 where nothing listens now: connections to it are refused.
int refusingPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}

// An OpenAI-compatible transcription server that comes up late, on a port chosen before.
class LateServer {
 public:
  bool start(int port) {
    server_.Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(json{{"text", kSentence}}.dump(), "application/json");
    });
    if (!server_.bind_to_port("127.0.0.1", port)) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return waitFor([&] { return server_.is_running(); });
  }
  ~LateServer() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

 private:
  httplib::Server server_;
  std::thread thread_;
};

class DictationChoices : public DictationDesktop {
 protected:
  void SetUp() override {
    DictationDesktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(speak(kSpokenSentence, spoken()));
  }

  // The speech settings config.json holds now.
  json storedSpeech() {
    const json stored = json::parse(readFile(home_.dir.path() / "config" / "kestrova" / "config.json"), nullptr, false);
    return stored.is_object() ? stored.value("speechToText", json::object()) : json::object();
  }
  bool menuShows(const std::string& row) {
    const auto menu = controlJson(home_.control(), "menu");
    return menu && menuHasRow(*menu, row, "");
  }
  void quit() {
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait(), 0) << program_->err();
    program_.reset();
    target_ = ChildProcess();
  }
};

TEST_F(DictationChoices, AnEndpointThatDoesNotAnswerAtLaunchStaysChosenAndDictatesOnceItIsUp) {
  const int port = refusingPort();
  ASSERT_NE(port, 0);
  const struct {
    const char* name;
    const char* backend;
    std::string baseURL;
    const char* row;
    std::string reason;  // what the notice says went wrong
    bool comesUp;        // the server answers later, on the same address
    bool reprocessed;    // then the failed take is reprocessed before the next take
  } cases[] = {
      {"a local server that refuses the connection", "localAPI", "http://127.0.0.1:" + std::to_string(port) + "/v1",
       "Local API", "nothing listens at 127.0.0.1:" + std::to_string(port), true, false},
      {"a remote name that does not resolve", "remoteAPI", "https://kestrova-e2e.invalid/v1", "Remote API",
       "the name kestrova-e2e.invalid does not resolve", false, false},
      {"a local server that refuses the connection, its take reprocessed once it is up", "localAPI",
       "http://127.0.0.1:" + std::to_string(port) + "/v1", "Local API",
       "nothing listens at 127.0.0.1:" + std::to_string(port), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startProgram({{"backend", c.backend},
                  {"hyperMode", false},
                  {"language", "en-US"},
                  {"api", {{"baseURL", c.baseURL}, {"apiKey", ""}, {"model", "kestrova-e2e-transcriber"}}}});
    // The launch's reconcile ran and kept the choice, in memory and in the file.
    EXPECT_TRUE(waitFor([&] { return logged("model selection unchanged: launch"); }, 30s)) << program_->err();
    EXPECT_FALSE(logged("model selection reconciled")) << program_->err();
    EXPECT_EQ(storedSpeech().value("backend", ""), c.backend);
    EXPECT_TRUE(waitFor([&] { return menuShows(std::string(c.row) + "  \u2014  \u26A0 failed (unreachable)"); }, 30s))
        << controlJson(home_.control(), "menu").value_or(json()).dump();

    startTarget();
    dictate();
    const std::string notice = noticeStartingWith("Transcription failed", 60s);
    EXPECT_NE(notice.find("the server could not be reached: " + c.reason), std::string::npos) << notice;
    EXPECT_EQ(typedText(), "");
    // It stays told until the user acts: Reprocess Previous Audio below, else Dismiss
    // Failed Takes.
    if (!c.reprocessed) {
      EXPECT_EQ(controlRequest(home_.control().string(), "trigger Dismiss Failed Takes"), "ok");
      EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 20s)) << "the indicator stays\n" << program_->err();
    }

    if (c.comesUp) {
      // The server is up: the failed take's recording, reprocessed, or the next take goes
      // to it, with nothing chosen again.
      LateServer server;
      ASSERT_TRUE(server.start(port));
      if (c.reprocessed) {
        EXPECT_EQ(controlRequest(home_.control().string(), "trigger Reprocess Previous Audio"), "ok");
      } else {
        dictate();
      }
      EXPECT_TRUE(waitFor([&] { return typedText() == kSentence; }, 60s))
          << "typed \"" << typedText() << "\"\n" << program_->err();
      EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 20s)) << "the failure is told once its text is in\n"
                                                                    << indicator().dump();
      // The server answered: the row says so, no probe needed.
      EXPECT_TRUE(waitFor([&] { return !menuShows(std::string(c.row) + "  \u2014  \u26A0 failed (unreachable)"); }))
          << controlJson(home_.control(), "menu").value_or(json()).dump();
    }
    quit();
    EXPECT_EQ(storedSpeech().value("backend", ""), c.backend);
  }
}

TEST_F(DictationChoices, ALanguagePocketSphinxLacksIsToldWithTheLanguagesItHas) {
  const std::string row = "PocketSphinx (on-device)  \u2014  \u26A0 no model for de-DE (models found: en-US)";
  const std::string advice = "Change the language to en-US in Settings \u2192 Dictation, or choose another engine";
  const std::string reason =
      ": PocketSphinx has no model for de-DE (models found: en-US); change the language to en-US in Settings \u2192 "
      "Dictation, or choose another engine";
  // A stored configuration without the Hyper Mode key races PocketSphinx alone.
  for (const bool hyper : {false, true}) {
    SCOPED_TRACE(hyper ? "Hyper Mode" : "one engine");
    // The engine never becomes ready: the program has started once its menu tells why.
    const std::string error =
        launchProgram({{"backend", "appleSpeechAnalyzer"}, {"hyperMode", hyper}, {"language", "de-DE"}}, {},
                      [&](const json& menu) { return menuHasRow(menu, row, "") && menuHasRow(menu, advice, ""); });
    ASSERT_TRUE(error.empty()) << error;

    startTarget();
    dictate();
    // Whole: a retry of the held recording would fail the same way, so none is offered.
    const std::string notice = noticeStartingWith("Transcription failed", 60s);
    EXPECT_GE(notice.size(), reason.size());
    EXPECT_EQ(notice.substr(notice.size() - std::min(notice.size(), reason.size())), reason) << notice;
    // Told until the user acts on it.
    EXPECT_EQ(controlRequest(home_.control().string(), "trigger Dismiss Failed Takes"), "ok");
    EXPECT_TRUE(waitFor([&] { return !indicatorShown(); }, 20s)) << "the indicator stays\n" << program_->err();
    EXPECT_EQ(typedText(), "");

    // The language is changed as the notice says: the menu no longer tells the gap, and
    // the next take is read.
    EXPECT_EQ(controlRequest(home_.control().string(), R"(config {"speechToText":{"language":"en-US"}})"), "ok");
    EXPECT_TRUE(waitFor([&] { return !menuShows(advice) && !menuShows(row); }))
        << controlJson(home_.control(), "menu").value_or(json()).dump();
    dictate();
    EXPECT_TRUE(waitFor([&] { return typedText().find("weather") != std::string::npos; }, 60s))
        << "typed \"" << typedText() << "\"\n" << program_->err();
    quit();
  }
}

// The language changed in the settings to one PocketSphinx has no model for: the engine
// fails to load, and its row says why, not that it failed to prepare.
TEST_F(DictationChoices, ALanguageChangedToOneWithoutAModelIsToldInTheMenu) {
  const std::string gap = "PocketSphinx (on-device)  \u2014  \u26A0 no model for de-DE (models found: en-US)";
  startProgram({{"backend", "appleSpeechAnalyzer"}, {"hyperMode", false}, {"language", "en-US"}});
  EXPECT_EQ(controlRequest(home_.control().string(), R"(config {"speechToText":{"language":"de-DE"}})"), "ok");
  EXPECT_TRUE(waitFor([&] { return menuShows(gap); }, 30s))
      << controlJson(home_.control(), "menu").value_or(json()).dump();
  EXPECT_FALSE(menuShows("PocketSphinx (on-device)  \u2014  \u26A0 failed"));
  quit();
}

}  // namespace
}  // namespace kestrova
