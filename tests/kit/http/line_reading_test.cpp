/*
 * Tests the steps between received bytes and text deltas, along with two rules for the exchange
 * itself. Pieces of any length are cut into lines, the lines are parsed as server-sent events, and
 * deltas pass through a bounded stream from a producer to its reader. The rest covers which
 * redirects keep the Authorization header and when a silent exchange counts as expired. No network
 * is used, and the timeout gets its times as arguments, so nothing sleeps.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kit/http/cross_origin_auth_stripper.h"
#include "kit/http/idle_timeout.h"
#include "kit/http/line_splitter.h"
#include "kit/http/openai_sse_parser.h"
#include "kit/http/text_stream.h"
#include "kit/http/transport_error.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using Lines = std::vector<std::string>;

// Takes the splitter by value, so a call starts from a fresh state. finish() hands out a last line
// that had no terminator, such as the "c" of "a\rb\nc".
Lines splitAll(const std::vector<std::string>& pieces, LineSplitter splitter = LineSplitter()) {
  Lines out;
  for (const auto& piece : pieces) {
    for (auto& line : splitter.feed(piece)) out.push_back(line);
  }
  for (auto& line : splitter.finish()) out.push_back(line);
  return out;
}

// Empty lines are dropped, so "a\r\r" and "a\r\n\r\n" both give just "a". A byte that is not valid
// UTF-8 becomes U+FFFD, the bytes EF BF BD. The literals around it are split because \xff followed
// by b would be read as one longer hex escape.
TEST(LineSplitter, SplitsAtEveryTerminatorAcrossPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Lines lines;
  } cases[] = {
      {"crlf with an empty line", {"a\r\n\r\nb\r\n"}, {"a", "b"}},
      {"lone cr and lf", {"a\rb\nc"}, {"a", "b", "c"}},
      {"crlf split between pieces", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"cr cr is an empty line between", {"a\r\rb"}, {"a", "b"}},
      {"line split between pieces", {"da", "ta: x", "\n"}, {"data: x"}},
      {"invalid utf-8 repaired", {"a\xff" "b\n"}, {"a\xEF\xBF\xBD" "b"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitAll(c.pieces), c.lines);
  }
}

// Exactly 8 bytes still pass. The unfinished line holds 4 bytes and the next piece adds 5, so it
// fails at 9 without waiting for a terminator, with an error in curl's domain.
TEST(LineSplitter, RefusesALineLongerThanTheLimit) {
  LineSplitter splitter(8);
  EXPECT_EQ(splitter.feed("12345678\n1234"), Lines{"12345678"});
  try {
    splitter.feed("56789");
    FAIL() << "an over-long line was accepted";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.domain(), "curl");
    EXPECT_EQ(e.code(), kCurlFileSizeExceeded);
  }
}

TEST(TextStream, FailsTheProducerBeyondTheBacklogLimitButKeepsWhatWasHandedOver) {
  testing::Gate handedOver;
  TextStream stream = TextStream::start(
      [&](std::stop_token, TextStreamSink& sink) {
        // The destructor opens the gate whether the producer returns or leaves through an
        // exception. The reader waits for it because reading earlier would shrink the backlog: 5 +
        // 5 bytes just fit the limit of 10, and the eleventh must arrive while they are unread.
        struct Signal {
          testing::Gate& gate;
          ~Signal() { gate.open(); }
        } signal{handedOver};
        sink.yield("12345");
        sink.yield("67890");
        sink.yield("x");  // 11 bytes unread: over the limit
      },
      10);
  ASSERT_TRUE(handedOver.waitOpen());
  EXPECT_EQ(stream.next(), "12345");
  EXPECT_EQ(stream.next(), "67890");
  EXPECT_THROW(stream.next(), TransportError);
}

// Empty content is a delta of its own, unlike null or absent content, which gives none. Spaces
// around the line are trimmed, even the no-break space C2 A0, the first choice wins, and broken
// JSON or an error object is skipped without throwing.
TEST(SSEParser, ReadsTheTextDeltaOfDataLines) {
  struct Case {
    const char* line;
    std::optional<std::string> delta;
  } cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"Hi"}}]})", "Hi"},
      {"  \t" R"(data:{"choices":[{"delta":{"content":"x"}}]})" "\xC2\xA0", "x"},
      {R"(data: {"choices":[{"delta":{"content":""}}]})", ""},
      {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"content":null}}]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", "a"},
      {R"(data: {"choices":[]})", std::nullopt},
      {R"(data: {"error":{"message":"overloaded"}})", std::nullopt},
      {"data: [DONE]", std::nullopt},
      {"data:", std::nullopt},
      {"data: {not json", std::nullopt},
      {R"(event: {"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
      {": keep-alive", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(OpenAISSEParser::contentDelta(c.line), c.delta);
  }
}

TEST(SSEParser, CompletesLinesAcrossPiecesAndSeesDone) {
  OpenAISSEParser parser;
  EXPECT_EQ(parser.feed(R"(data: {"choices":[{"delta":)"), Lines{});
  EXPECT_EQ(parser.feed(R"({"content":"one"}}]})" "\n"), Lines{"one"});
  EXPECT_FALSE(parser.isDone());
  // "data:[DONE]" without the space is not the end.
  EXPECT_EQ(parser.feed("data:[DONE]\n"), Lines{});
  EXPECT_FALSE(parser.isDone());
  // Lines after the end in the same piece are still read.
  EXPECT_EQ(parser.feed(" data: [DONE] \n" R"(data: {"choices":[{"delta":{"content":"late"}}]})" "\n"),
            Lines{"late"});
  EXPECT_TRUE(parser.isDone());
}

// Origins are compared as written: an explicit :443 or a host in capitals counts as another
// origin, while user info is ignored. Losing the key must leave the other header and the body as
// they were.
TEST(CrossOriginAuthStripper, KeepsTheKeyOnlyOnTheStartingOrigin) {
  struct Case {
    const char* from;
    const char* to;
    bool keepsKey;
  } cases[] = {
      {"https://api.example.com/v1/a", "https://api.example.com/v2/b?x=1", true},
      {"https://user@api.example.com/a", "https://api.example.com/b", true},
      {"https://api.example.com/a", "http://api.example.com/a", false},
      {"https://api.example.com/a", "https://cdn.example.com/a", false},
      {"https://api.example.com/a", "https://api.example.com:443/a", false},
      {"https://api.example.com/a", "https://API.example.com/a", false},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
      {"http://[::1]:8080/a", "http://[::1]:8080/b", true},
      {"file:///a", "file:///b", true},
      {"mailto:a", "mailto:b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    HTTPRequest started{c.from, "POST", {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}, "{}"};
    HTTPRequest next = started;
    next.url = c.to;
    const HTTPRequest sent = CrossOriginAuthStripper::redirectedRequest(started, next);
    EXPECT_EQ(sent.headers.contains("Authorization"), c.keepsKey);
    EXPECT_EQ(sent.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, "{}");
  }
  // With no starting request there is no origin to compare with, so the request passes unchanged,
  // key included.
  HTTPRequest elsewhere{"https://other.example.com/", "GET", {{"Authorization", "Bearer k"}}, {}};
  EXPECT_EQ(CrossOriginAuthStripper::redirectedRequest(std::nullopt, elsewhere), elsewhere);
}

TEST(IdleTimeout, CutsOnlySilenceNeverALongExchangeThatKeepsMoving) {
  using namespace std::chrono_literals;
  const IdleTimeout::Clock::time_point start;
  IdleTimeout timeout(2.0, start);
  // Activity every 1.5 s for a minute: thirty times the limit, never cut.
  for (auto t = 1500ms; t <= 60s; t += 1500ms) {
    EXPECT_FALSE(timeout.hasExpired(start + t));
    timeout.noteActivity(start + t);
  }
  // The last activity was at 60 s, so at 60.5 s there are 1.5 s of the 2 s left. Reaching the
  // limit exactly, at 62 s, already counts as expired, and the remaining time stops at zero.
  EXPECT_EQ(timeout.remaining(start + 60s + 500ms), 1500ms);
  EXPECT_FALSE(timeout.hasExpired(start + 61s + 999ms));
  EXPECT_TRUE(timeout.hasExpired(start + 62s));
  EXPECT_EQ(timeout.remaining(start + 70s), 0ms);

  // Zero, negative and infinite limits are replaced by a fallback that is still running after 59 s
  // and has expired at 60 s.
  for (double unusable : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    IdleTimeout fallback(unusable, start);
    EXPECT_FALSE(fallback.hasExpired(start + 59s));
    EXPECT_TRUE(fallback.hasExpired(start + 60s));
  }
}

}  // namespace
}  // namespace kestrova
