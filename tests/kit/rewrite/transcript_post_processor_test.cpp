/*
 * Runs TranscriptPostProcessor against scripted transports in place of models and checks the
 * result, trace and log of a run. Tests build a configuration with onDevice or overAPI and mostly
 * compare whole result structs, so a change in one field shows. Runs that must be caught midway go
 * on a second thread and are steered with gates. Time moves only when a test advances the
 * ManualClock, so a test first waits for the model call to begin and then advances the clock. The
 * later tests look at the transports themselves: which configurations yield one, and when a cached
 * one is kept or replaced.
 */
#include <gtest/gtest.h>

#include <future>

#include "fake_rewrite_transport.h"
#include "kit/http/fake_http_transport.h"
#include "kit/http/openai_client_error.h"
#include "kit/http/openai_inference_transport.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/support/task.h"
#include "test_support.h"

namespace kestrova {
namespace {

using testing::Gate;
using testing::RecordingFactory;
using testing::ScopedLogCapture;
using testing::ScriptedTransport;
using Backend = TranscriptProcessingConfiguration::Backend;
using Status = TranscriptProcessingResult::Status;
using namespace std::chrono_literals;

// The word hello also serves as a marker: the log must not contain it.
constexpr const char* kSource = "so hello";

// Comes back unvalidated, unlike the result of overAPI, so a test can pass a blank or padded model
// id and see what the processor itself makes of it.
TranscriptProcessingConfiguration onDevice(std::string modelID = "model") {
  TranscriptProcessingConfiguration c;
  c.enabled = true;
  c.backend = Backend::mlx;
  c.modelID = std::move(modelID);
  c.systemPrompt = "Fix it.";
  c.userPromptTemplate = "Text: {{transcript}}";
  return c;
}

TranscriptProcessingConfiguration overAPI(Backend backend, std::string baseURL, std::string key = "k",
                                          std::string model = "m") {
  // Starts from the on-device configuration, so a model id is set here too, though an API run has
  // no use for it.
  TranscriptProcessingConfiguration c = onDevice();
  c.backend = backend;
  c.api = APIEndpointConfig{std::move(baseURL), std::move(key), std::move(model)};
  // Tests hand this straight to transport() and compare its address and timeout with the client's,
  // so the values must already be the validated ones.
  return c.validated();
}

// A factory that always hands out one given transport.
InferenceTransportFactory always(std::shared_ptr<ScriptedTransport> transport) {
  // The lambda holds its own share of the transport, so the test can keep its pointer and read the
  // recorded requests after the run.
  return [transport](const std::string&, ModelModality) { return transport; };
}

// Tests count these records exactly, so whatever other categories log during a run has to be left
// out.
std::vector<LogRecord> rewriteRecords(ScopedLogCapture& capture) {
  std::vector<LogRecord> records;
  for (const LogRecord& record : capture->records()) {
    if (record.category == "stt.postprocess") records.push_back(record);
  }
  return records;
}

struct LogLine {
  LogLevel level;
  std::string message;
};

TEST(TranscriptPostProcessor, EveryReplyOrFailureOfTheModelEndsInItsStatus) {
  // Takes an error of whatever type, so one helper can throw a client error, a Cancelled or a
  // plain int. The return type must be spelled out, as a body that only throws would otherwise be
  // deduced as void.
  const auto throwing = [](auto error) {
    return [error](const WireRequest&, std::stop_token) -> WireResponse { throw error; };
  };
  const LogLine noText{LogLevel::notice, "transcript rewrite returned no usable text; preserving original"};
  const LogLine noPayload{LogLevel::notice, "transcript rewrite returned no valid JSON payload; preserving original"};
  // A Cancelled thrown by the transport itself ends as a failure, because no caller asked for a
  // stop; Status::cancelled is kept for the caller's own stop.
  struct Case {
    const char* name;
    ScriptedTransport::Reply reply;
    Status status;
    std::string output;
    // Set whenever the model answered, even if the answer was refused, and exactly as it came: the
    // blank reply stays a space and a line break. Empty when the call threw.
    std::optional<std::string> rawResponse;
    // Empty means that the run must log nothing in the rewrite's category, which holds for both
    // changed and unchanged text. An unusable reply is a notice, a failed call an error.
    std::optional<LogLine> log;
  } cases[] = {
      {"a rewrite", testing::replying(R"({"transcript":"So, hello."})"), Status::changed(), "So, hello.",
       R"({"transcript":"So, hello."})", std::nullopt},
      {"the same text", testing::replying(R"(ok {"transcript":"so hello"})"), Status::unchanged(), kSource,
       R"(ok {"transcript":"so hello"})", std::nullopt},
      {"one more space", testing::replying(R"({"transcript":"so hello "})"), Status::changed(), "so hello ",
       R"({"transcript":"so hello "})", std::nullopt},
      {"a blank reply", testing::replying(" \n"), Status::emptyResponse(), kSource, " \n", noText},
      {"a blank payload", testing::replying(R"({"transcript":" "})"), Status::emptyResponse(), kSource,
       R"({"transcript":" "})", noText},
      {"prose only", testing::replying("So, hello."), Status::invalidResponse(), kSource, "So, hello.", noPayload},
      {"an extra key", testing::replying(R"({"transcript":"x","why":"y"})"), Status::invalidResponse(), kSource,
       R"({"transcript":"x","why":"y"})", noPayload},
      {"an HTTP failure", throwing(OpenAIClientError::http(500)),
       Status::failed("The server answered with HTTP status 500."), kSource, std::nullopt,
       LogLine{LogLevel::error,
               "transcript rewrite failed via device model: The server answered with HTTP status 500.; preserving "
               "original"}},
      {"a transport's own cancellation", throwing(Cancelled()), Status::failed("cancelled"), kSource, std::nullopt,
       LogLine{LogLevel::error, "transcript rewrite failed via device model: cancelled; preserving original"}},
      {"something thrown that is no error", throwing(42),
       Status::failed("the transcript rewrite ended without a result"), kSource, std::nullopt,
       LogLine{LogLevel::error,
               "transcript rewrite failed via device model: the transcript rewrite ended without a result; "
               "preserving original"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture capture;
    // A new transport for each case, so the request count below belongs to this run alone.
    auto model = std::make_shared<ScriptedTransport>("device model", c.reply);
    TranscriptPostProcessor processor(always(model), nullptr, std::make_shared<ManualClock>());
    const TracedTranscriptProcessingResult traced = processor.tracedProposal(kSource, onDevice());
    EXPECT_EQ(traced.result, (TranscriptProcessingResult{kSource, c.output, c.status, "device model"}));
    EXPECT_EQ(traced.trace.backendLabel, "device model");
    EXPECT_EQ(traced.trace.rawResponse, c.rawResponse);
    // The trace must carry the same request that makeRequest builds from these inputs, including
    // when the call failed.
    EXPECT_EQ(traced.trace.request, TranscriptPostProcessor::makeRequest(kSource, onDevice(), std::nullopt));
    // Exactly one request, so a refused reply or a thrown error is not tried again.
    ASSERT_EQ(model->requests().size(), 1u);
    EXPECT_EQ(model->requests()[0].userText, "Text: so hello");

    const auto records = rewriteRecords(capture);
    ASSERT_EQ(records.size(), c.log ? 1u : 0u);
    if (c.log) {
      EXPECT_EQ(records[0].level, c.log->level);
      EXPECT_EQ(records[0].message, c.log->message);
    }
    // Searches the whole capture and not just the rewrite's records: neither the source nor the
    // reply may reach the log, whichever part wrote it.
    EXPECT_FALSE(capture->contains("hello"));
  }
}

TEST(TranscriptPostProcessor, RunsThatNeverReachAModelKeepTheSourceAndNameNoBackend) {
  TranscriptProcessingConfiguration disabled = onDevice();
  disabled.enabled = false;
  // Broken on purpose, and paired with an empty transcript: a disabled run must report disabled,
  // which shows that the switch is looked at before the input is validated.
  disabled.userPromptTemplate = "{{broken";
  TranscriptProcessingConfiguration badTemplate = onDevice();
  badTemplate.userPromptTemplate = "{{transcript}} {{app}}";
  struct Case {
    const char* name;
    std::string transcript;
    TranscriptProcessingConfiguration configuration;
    // Also tells how often the factory is asked: once in the case where it makes nothing, and not
    // at all in the others. A blank model id is therefore refused before the factory is called.
    bool factoryMakesNone;
    // The order of the checks shows in these: disabled, then an invalid request, then an
    // unavailable backend. A refused address appears in the status with its user name and password
    // redacted.
    Status status;
    // Only an unavailable backend is logged, always with the same general text; the reason and the
    // address stay in the status.
    std::optional<std::string> log;
  } cases[] = {
      {"disabled, with nothing valid", "", disabled, false, Status::disabled(), std::nullopt},
      {"a blank transcript", " \n ", onDevice(), false,
       Status::invalidRequest("Enter a source transcript before running the rewrite."), std::nullopt},
      {"an unknown variable", kSource, badTemplate, false,
       Status::invalidRequest("The transcript prompt template contains an unknown or incomplete variable. Use "
                              "{{transcript}} or remove the double braces."),
       std::nullopt},
      {"a blank model id", kSource, onDevice(" \n"), false, Status::unavailable(),
       "transcript rewrite skipped: selected backend is unavailable or unconfigured"},
      {"no on-device transport", kSource, onDevice(), true, Status::unavailable(),
       "transcript rewrite skipped: selected backend is unavailable or unconfigured"},
      {"an endpoint without a model", kSource, overAPI(Backend::remoteAPI, "https://api.example/v1", "k", ""), false,
       Status::unavailable("No model is named for the rewrite's Remote API endpoint"),
       "transcript rewrite skipped: selected backend is unavailable or unconfigured"},
      {"an endpoint without an address", kSource, overAPI(Backend::localAPI, ""), false,
       Status::unavailable("No address is set for the rewrite's Local API endpoint"),
       "transcript rewrite skipped: selected backend is unavailable or unconfigured"},
      {"a local endpoint elsewhere", kSource, overAPI(Backend::localAPI, "http://user:pw@192.0.2.1/v1"), false,
       Status::unavailable(
           "The address of the rewrite's Local API endpoint, http://<redacted>@192.0.2.1/v1, is not on this computer"),
       "transcript rewrite skipped: selected backend is unavailable or unconfigured"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture capture;
    RecordingFactory factory;
    factory.makesNone = c.factoryMakesNone;
    // Nothing advances this clock, so the elapsed time in the trace is exactly 0 and can be
    // compared for equality.
    auto clock = std::make_shared<ManualClock>();
    TranscriptPostProcessor processor(factory.factory(), nullptr, clock);
    const auto traced = processor.tracedProposal(c.transcript, c.configuration, "be brief");
    EXPECT_EQ(traced.result, (TranscriptProcessingResult{c.transcript, c.transcript, c.status, std::nullopt}));
    // The trace holds the request even though it was never sent. makeRequest must therefore cope
    // with a blank transcript and with a template that validation refuses, such as the unclosed
    // one of the disabled case.
    EXPECT_EQ(traced.trace, (TranscriptProcessingTrace{
                                TranscriptPostProcessor::makeRequest(c.transcript, c.configuration, "be brief"),
                                std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(factory.calls().size(), c.factoryMakesNone ? 1u : 0u);
    const auto records = rewriteRecords(capture);
    ASSERT_EQ(records.size(), c.log ? 1u : 0u);
    if (c.log) {
      EXPECT_EQ(records[0].message, *c.log);
      EXPECT_EQ(records[0].level, LogLevel::notice);
    }
  }
}

// What the rewrite's status line says of an endpoint that has no address yet, as a new
// configuration's has.
TEST(TranscriptPostProcessor, ANewConfigurationsRewriteSaysItsEndpointHasNoAddress) {
  // Address, key and model are all empty here, and the missing address is the one reported, ahead
  // of the missing model.
  const TranscriptProcessingConfiguration fresh = overAPI(Backend::localAPI, "", "", "");
  RecordingFactory factory;
  TranscriptPostProcessor processor(factory.factory(), nullptr, std::make_shared<ManualClock>());
  const auto result = processor.proposal(kSource, fresh);
  EXPECT_EQ(result.output, kSource);
  // The presentation takes the reason from the status and adds that the original was preserved.
  EXPECT_EQ(TranscriptProcessingStatusPresentation::status(result.status).message,
            "No address is set for the rewrite's Local API endpoint; original preserved");
}

TEST(TranscriptPostProcessor, ProcessAndProposalHandBackTheRunsResult) {
  auto model = std::make_shared<ScriptedTransport>("device model", testing::replying(R"({"transcript":"Hi."})"));
  TranscriptPostProcessor processor(always(model), nullptr, std::make_shared<ManualClock>());
  EXPECT_EQ(processor.process(kSource, onDevice()), "Hi.");
  EXPECT_EQ(processor.proposal(kSource, onDevice(), "  shorter "),
            (TranscriptProcessingResult{kSource, "Hi.", Status::changed(), "device model"}));
  // Looks at the second request, the only one with a direction. The padding of "  shorter " is
  // trimmed before it goes between the markers.
  EXPECT_NE(model->requests().back().systemPrompt.find("BEGIN USER DIRECTION\nshorter\nEND USER DIRECTION"),
            std::string::npos);
  // From here the transport is refused at the availability check, and process falls back to the
  // source text instead of reporting an error.
  model->available = false;
  EXPECT_EQ(processor.process(kSource, onDevice()), kSource);
}

// A run whose model call is held until it is told to stop or released, on a manual clock.
struct HeldRun {
  std::shared_ptr<testing::Hold> hold = std::make_shared<testing::Hold>();
  std::shared_ptr<ScriptedTransport> model;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  TranscriptPostProcessor processor;
  // Declared last, because its thread uses the processor as soon as it starts and members are
  // constructed in the order of their declaration. The thread also holds a pointer to this object,
  // which must stay where it was built.
  std::future<TracedTranscriptProcessingResult> run;

  HeldRun(const TranscriptProcessingConfiguration& configuration, const std::string& reply)
      : model(std::make_shared<ScriptedTransport>("device model", testing::holding(hold, reply))),
        processor(always(model), nullptr, clock),
        run(std::async(std::launch::async, [this, configuration] { return processor.tracedProposal(kSource, configuration); })) {}
  // The gate has to open before the wait. If an assertion leaves a test early, the call is still
  // held and the manual clock stands still, so the wait would never return. After get() the future
  // is no longer valid and must not be waited on.
  ~HeldRun() {
    hold->release.open();
    if (run.valid()) run.wait();
  }
};

TEST(TranscriptPostProcessor, TheTimeLimitIsTheTimeoutInWholeMillisecondsOnTheClock) {
  // The limit is the nearest whole millisecond: 5.0005 s is 5000.5 ms and gives 5001, while 5.0004
  // s is 5000.4 ms and gives 5000. Cutting off the fraction would fail the first case, and
  // rounding up the second.
  struct Case {
    double timeout;
    std::chrono::milliseconds limit;
  } cases[] = {{5.0005, 5001ms}, {5.0004, 5000ms}, {42.25, 42250ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    TranscriptProcessingConfiguration configuration = onDevice();
    configuration.timeout = c.timeout;

    // A reply that comes a millisecond before the limit is taken.
    {
      HeldRun held(configuration, R"({"transcript":"In time."})");
      // Without this wait the clock could move before the run has taken its start time, and the
      // limit would then lie further ahead than the test believes.
      ASSERT_TRUE(held.model->called.waitOpen());
      // For the first case this advances 5000 ms of a limit of 5001, so the run must still be
      // waiting when the reply is released.
      held.clock->advance(c.limit - 1ms);
      held.hold->release.open();
      EXPECT_EQ(held.run.get().result.status, Status::changed());
      // A run that ended in time must not have told its call to stop.
      EXPECT_FALSE(held.hold->stopped.isOpen());
    }
    // At the limit the run ends, the call is told to stop and its answer is dropped.
    {
      // Declared before the held run so that the capture outlives the run's thread.
      ScopedLogCapture capture;
      HeldRun held(configuration, R"({"transcript":"Too late."})");
      ASSERT_TRUE(held.model->called.waitOpen());
      held.clock->advance(c.limit);
      // The release gate is still shut, so only the clock can have ended this run.
      const auto traced = held.run.get();
      EXPECT_EQ(traced.result, (TranscriptProcessingResult{kSource, kSource, Status::timedOut(), "device model"}));
      EXPECT_EQ(traced.trace.rawResponse, std::nullopt);
      // Measured on the same manual clock, so it equals the rounded limit: 5.001 and not 5.0005 in
      // the first case.
      EXPECT_DOUBLE_EQ(traced.trace.elapsed, toSeconds(c.limit));
      // Waits instead of testing the gate at once, since the call may notice the stop only after
      // the run has already returned.
      EXPECT_TRUE(held.hold->stopped.waitOpen());
      const auto records = rewriteRecords(capture);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, LogLevel::error);
      // A time-out is logged as an error, unlike a caller's stop, which leaves no record.
      EXPECT_EQ(records[0].message, "transcript rewrite timed out via device model; preserving original");
    }
  }
}

TEST(TranscriptPostProcessor, TheCallersStopEndsTheRunCancelledWhateverTheTransportThenThrows) {
  struct Case {
    const char* name;
    bool throwsWhenStopped;
    bool stoppedBeforeTheRun;
  } cases[] = {
      {"a call that answers anyway", false, false},
      {"a call that fails with a cancelled request", true, false},
      {"a caller stopped before the run", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture capture;
    auto hold = std::make_shared<testing::Hold>();
    // Nothing in this test opens the release gate, so a call that has begun can end only through
    // the stop.
    auto held = testing::holding(hold, R"({"transcript":"Never used."})");
    auto model = std::make_shared<ScriptedTransport>(
        "device model", [held, throws = c.throwsWhenStopped](const WireRequest& request, std::stop_token stop) {
          WireResponse response = held(request, stop);
          // Without the caller's stop this error would make the run a failure with an error in the
          // log. The stop has to outrank it, so the result is cancelled in both kinds of case.
          if (throws && stop.stop_requested()) throw OpenAIClientError::transport("curl 42");
          return response;
        });
    TranscriptPostProcessor processor(always(model), nullptr, std::make_shared<ManualClock>());
    std::stop_source caller;
    if (c.stoppedBeforeTheRun) caller.request_stop();
    auto run = std::async(std::launch::async,
                          [&] { return processor.tracedProposal(kSource, onDevice(), std::nullopt, caller.get_token()); });
    // A run that starts with a stopped caller need not call the model at all, so waiting for the
    // call here could hang. Its result still names the backend, which means the transport is
    // resolved even then.
    if (!c.stoppedBeforeTheRun) {
      ASSERT_TRUE(model->called.waitOpen());
      caller.request_stop();
    }
    const auto traced = run.get();
    EXPECT_EQ(traced.result, (TranscriptProcessingResult{kSource, kSource, Status::cancelled(), "device model"}));
    EXPECT_EQ(traced.trace.rawResponse, std::nullopt);
    if (!c.stoppedBeforeTheRun) {
      EXPECT_TRUE(hold->stopped.waitOpen());
    }
    EXPECT_TRUE(rewriteRecords(capture).empty());
  }
}

TEST(TranscriptPostProcessor, AnOnDeviceTransportIsKeptAndAskedForAvailabilityOnEveryRun) {
  RecordingFactory factory;
  TranscriptPostProcessor processor(factory.factory(), nullptr, std::make_shared<ManualClock>());
  // The padding shows that the factory receives the id just as it is stored, without trimming.
  const auto first = onDevice(" org/model ");

  EXPECT_EQ(processor.proposal(kSource, first).status, Status::changed());
  EXPECT_EQ(factory.calls(), (std::vector<std::pair<std::string, ModelModality>>{
                                 {" org/model ", ModelModality::transcriptProcessing}}));
  const auto kept = factory.made(0);
  // Even a transport made a moment ago is asked once whether it is available.
  EXPECT_EQ(kept->availabilityChecks, 1);

  // Sampling, prompts and presets are no part of the identity.
  TranscriptProcessingConfiguration retuned = first;
  retuned.temperature = 1.5;
  retuned.systemPrompt = "Other.";
  EXPECT_EQ(processor.proposal(kSource, retuned).status, Status::changed());
  EXPECT_EQ(kept->availabilityChecks, 2);

  // An unavailable cached transport gives nothing, stays cached and is used again later.
  kept->available = false;
  EXPECT_EQ(processor.proposal(kSource, first).status, Status::unavailable());
  kept->available = true;
  EXPECT_EQ(processor.proposal(kSource, first).status, Status::changed());
  EXPECT_EQ(factory.calls().size(), 1u);
  // Four runs but three requests: the one that found the transport unavailable sent nothing.
  EXPECT_EQ(kept->requests().size(), 3u);

  // A new model whose transport is unavailable leaves the cache as it was.
  factory.madeAvailable = false;
  EXPECT_EQ(processor.proposal(kSource, onDevice("other")).status, Status::unavailable());
  // This lookup is answered from the cache, so the factory's two calls are the one for the first
  // id and the failed one for "other".
  EXPECT_EQ(processor.transport(first.validated()), kept);
  EXPECT_EQ(factory.calls().size(), 2u);

  // A new model that is available replaces it.
  factory.madeAvailable = true;
  EXPECT_EQ(processor.proposal(kSource, onDevice("third")).backendLabel, "device third");
  // The cache holds one on-device transport at a time, so after "third" the first id has to be
  // built again. That makes four factory calls: the first id, "other", "third" and the first id
  // once more.
  EXPECT_NE(processor.transport(first.validated()), kept);
  EXPECT_EQ(factory.calls().size(), 4u);
}

TEST(TranscriptPostProcessor, AnAPITransportNeedsAConfiguredSafeEndpoint) {
  struct Case {
    const char* name;
    TranscriptProcessingConfiguration configuration;
    // Empty where no transport may be made. A remote endpoint needs https unless its host is on
    // loopback; a local endpoint must be on loopback, and https does not make up for another host.
    std::optional<std::string> label;
  } cases[] = {
      {"remote over https", overAPI(Backend::remoteAPI, "https://api.example/v1"), "remote-transcript"},
      {"remote over http to loopback", overAPI(Backend::remoteAPI, "http://127.0.0.1:9/v1"), "remote-transcript"},
      {"remote over http elsewhere", overAPI(Backend::remoteAPI, "http://api.example/v1"), std::nullopt},
      {"local over http to 127.0.0.1", overAPI(Backend::localAPI, "http://127.0.0.1:8080/v1"), "local-transcript"},
      {"local over http to localhost", overAPI(Backend::localAPI, "http://localhost:8080/v1"), "local-transcript"},
      {"local over http to ::1", overAPI(Backend::localAPI, "http://[::1]:8080/v1"), "local-transcript"},
      {"local over https elsewhere", overAPI(Backend::localAPI, "https://api.example/v1"), std::nullopt},
      {"no base URL", overAPI(Backend::remoteAPI, ""), std::nullopt},
      {"a base URL that does not parse", overAPI(Backend::remoteAPI, "https://api.example:port/v1"), std::nullopt},
      {"no model", overAPI(Backend::localAPI, "http://127.0.0.1:8080/v1", "k", ""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptPostProcessor processor(noInferenceTransport(), std::make_shared<FakeHTTPTransport>("{}", 200));
    const auto made = processor.transport(c.configuration);
    ASSERT_EQ(made != nullptr, c.label.has_value());
    if (!made) continue;
    EXPECT_EQ(made->label(), *c.label);
    // The interface shows only the label, so the cast is needed to reach the client and see that
    // it got the configured model, address, key and timeout.
    const auto* openAI = dynamic_cast<const OpenAIInferenceTransport*>(made.get());
    ASSERT_NE(openAI, nullptr);
    EXPECT_EQ(openAI->model(), "m");
    EXPECT_EQ(openAI->client().baseURL(), c.configuration.api.baseURL);
    EXPECT_EQ(openAI->client().apiKey(), "k");
    EXPECT_EQ(openAI->client().timeout(), c.configuration.timeout);
  }
}

TEST(TranscriptPostProcessor, AnEmptyStoredKeyFallsBackToTheBackendsVariable) {
  // Both variables are set throughout, so a backend that read the wrong one would show the other's
  // value. The last case also shows that a stored key wins over a variable that is set.
  testing::ScopedEnvironment remote("OPENAI_API_KEY", "remote-env");
  testing::ScopedEnvironment local("KESTROVA_TRANSCRIPT_API_KEY", "local-env");
  struct Case {
    Backend backend;
    std::string storedKey;
    std::optional<std::string> key;
  } cases[] = {
      {Backend::remoteAPI, "", "remote-env"},
      {Backend::localAPI, "", "local-env"},
      {Backend::localAPI, "stored", "stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.backend)) + " " + c.storedKey);
    // Building a transport sends nothing, so no HTTP transport is needed here.
    TranscriptPostProcessor processor(noInferenceTransport(), nullptr);
    const auto made = processor.transport(overAPI(c.backend, "http://127.0.0.1:1/v1", c.storedKey));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_cast<const OpenAIInferenceTransport&>(*made).client().apiKey(), c.key);
  }
}

TEST(TranscriptPostProcessor, AnAPITransportIsRebuiltOnlyWhenItsEndpointOrTimeoutChanges) {
  const auto base = overAPI(Backend::remoteAPI, "https://api.example/v1");
  // Each case is the base configuration with a single kind of edit, validated again, so a rebuild
  // can be put down to that edit.
  const auto changed = [&](auto edit) {
    TranscriptProcessingConfiguration c = base;
    edit(c);
    return c.validated();
  };
  struct Case {
    const char* name;
    TranscriptProcessingConfiguration configuration;
    // True for the settings the client is built with: address, key, model and timeout. Token
    // limit, temperature and prompts travel in each request, so a cached transport can serve new
    // values of them.
    bool rebuilt;
  } cases[] = {
      {"max tokens", changed([](auto& c) { c.maxTokens = 300; }), false},
      {"temperature", changed([](auto& c) { c.temperature = 0.7; }), false},
      {"prompts", changed([](auto& c) { c.systemPrompt = "x"; c.userPromptTemplate = "y {{transcript}}"; }), false},
      {"on-device model id", changed([](auto& c) { c.modelID = "another"; }), false},
      {"API key", changed([](auto& c) { c.api.apiKey = "k2"; }), true},
      {"base URL", changed([](auto& c) { c.api.baseURL = "https://api.example/v2"; }), true},
      {"endpoint model", changed([](auto& c) { c.api.model = "m2"; }), true},
      {"timeout", changed([](auto& c) { c.timeout = 90; }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new processor for each case, so the cache holds just the base transport when the edited
    // configuration comes.
    TranscriptPostProcessor processor(noInferenceTransport(), nullptr);
    const auto first = processor.transport(base);
    ASSERT_NE(first, nullptr);
    const auto second = processor.transport(c.configuration);
    EXPECT_EQ(second != first, c.rebuilt);
    // Asking again must give the same transport, which shows that a rebuilt one has taken its
    // place in the cache.
    EXPECT_EQ(processor.transport(c.configuration), second);
  }
}

TEST(TranscriptPostProcessor, AFailedBuildKeepsTheCachedTransport) {
  TranscriptPostProcessor processor(noInferenceTransport(), nullptr);
  const auto good = overAPI(Backend::remoteAPI, "https://api.example/v1");
  const auto kept = processor.transport(good);
  // Plain http to a host elsewhere is refused, and the refusal must not empty the cache.
  EXPECT_EQ(processor.transport(overAPI(Backend::remoteAPI, "http://api.example/v1")), nullptr);
  // This processor's factory makes no on-device transport, and a failed switch of backend leaves
  // the API transport cached as well.
  EXPECT_EQ(processor.transport(onDevice().validated()), nullptr);
  EXPECT_EQ(processor.transport(good), kept);
}

TEST(TranscriptPostProcessor, AnAvailabilityCheckHoldsUpNoOtherRun) {
  RecordingFactory factory;
  // The content is itself JSON inside a JSON string, so its quotes are escaped. Decoding the event
  // gives an object whose transcript is "Remote.", and the rewrite takes its text from that.
  auto http = std::make_shared<FakeStreamingTransport>(
      std::vector<std::string>{R"(data: {"choices":[{"delta":{"content":"{\"transcript\":\"Remote.\"}"}}]})"},
      std::pair<std::string, int>{"", 500});
  TranscriptPostProcessor processor(factory.factory(), http, std::make_shared<ManualClock>());
  // Fills the cache, so that made(0) exists and the next on-device run finds it there.
  ASSERT_EQ(processor.proposal(kSource, onDevice()).status, Status::changed());

  Gate checking, answer;
  // Set only after the first run, which would otherwise have stopped at this gate too.
  factory.made(0)->onAvailabilityCheck = [&] {
    checking.open();
    answer.waitOpen();
  };
  auto held = std::async(std::launch::async, [&] { return processor.proposal(kSource, onDevice()); });
  ASSERT_TRUE(checking.waitOpen());
  // The answer gate opens only after this returns. If the processor held a lock during the
  // availability check, this run would wait for the other one and the test would hang.
  const auto remote = processor.proposal(kSource, overAPI(Backend::remoteAPI, "https://api.example/v1"));
  EXPECT_EQ(remote, (TranscriptProcessingResult{kSource, "Remote.", Status::changed(), "remote-transcript"}));
  answer.open();
  EXPECT_EQ(held.get(), (TranscriptProcessingResult{kSource, "Done.", Status::changed(), "device model"}));
}

TEST(TranscriptPostProcessor, ARunKeepsTheTransportItResolvedWhenAnotherRunReplacesTheCache) {
  auto hold = std::make_shared<testing::Hold>();
  RecordingFactory factory;
  // Called for each transport the factory makes, so changing it later affects new transports only.
  // The one for "a" keeps its held reply.
  factory.reply = [hold] { return testing::holding(hold, R"({"transcript":"From a."})"); };
  TranscriptPostProcessor processor(factory.factory(), nullptr, std::make_shared<ManualClock>());
  auto first = std::async(std::launch::async, [&] { return processor.proposal(kSource, onDevice("a")); });
  // made(0) may be used only once the factory has made a transport. The second wait then makes
  // sure that the first run is inside its model call and no longer needs the factory or the cache.
  ASSERT_TRUE(factory.madeOne.waitOpen());
  ASSERT_TRUE(factory.made(0)->called.waitOpen());

  factory.reply = [] { return testing::replying(R"({"transcript":"From b."})"); };
  // This run replaces the cached transport for "a" while that transport is still in use by the
  // held call.
  EXPECT_EQ(processor.proposal(kSource, onDevice("b")).backendLabel, "device b");
  hold->release.open();
  EXPECT_EQ(first.get(), (TranscriptProcessingResult{kSource, "From a.", Status::changed(), "device a"}));
  // The first run, finishing last, must not put its own transport back into the cache.
  EXPECT_EQ(processor.transport(onDevice("b").validated()), factory.made(1));
}

}  // namespace
}  // namespace kestrova
