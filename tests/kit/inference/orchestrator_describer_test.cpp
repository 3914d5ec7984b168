/*
 * Checks the window describer, which wraps a transport and an adapter behind a call that takes an
 * image and a prompt and returns a description. Each describe call goes through the orchestrator,
 * so the same capability and availability checks apply before anything is sent. The text answer is
 * trimmed and given a confidence, while skips and adapter errors reach the caller as exceptions.
 * The describe adapter's own spec and its refusal of the wrong observation are tested at the end.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "kit/inference/describe_adapter.h"
#include "kit/inference/inference_orchestrator.h"
#include "kit/inference/orchestrator_describer.h"

namespace kestrova {
namespace {

using testing::RecordingTransport;

// Just enough bytes to recognise in the recorded request; the fakes pass them along without
// decoding an image.
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G'};

CapturedImage pngImage() {
  WindowInfo window;
  window.windowID = 7;
  window.appName = "Editor";
  return CapturedImage{CapturedImage::ImageHandle::png(kPng), 2, window, {}, 1};
}

// The 300 is the token limit that shows up in the request, and the text after it is the label the
// describer reports. The default adapter can be swapped to provoke failures.
OrchestratorDescriber describerWith(std::shared_ptr<InferenceTransport> transport,
                                    std::shared_ptr<const ModelAdapter> adapter = std::make_shared<DescribeAdapter>()) {
  return OrchestratorDescriber(std::move(transport), std::move(adapter), 300, "Local VLM");
}

TEST(OrchestratorDescriberTest, TrimsTheAnswerAndSetsConfidence) {
  struct Case {
    std::string raw;
    WindowDescription expected;
  };
  // Confidence depends on whether text is left after trimming: 0.8 if so, otherwise 0. Trimming
  // covers Unicode white space too, as the ideographic space and the line separator show; an
  // ASCII-only trim would leave both in place.
  const Case cases[] = {
      {"  A code editor with two tabs\n", {"A code editor with two tabs", 0.8}},
      {" \n\t \r\n", {"", 0}},
      {"\u3000Terminal\u2028", {"Terminal", 0.8}},
      {"", {"", 0}},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<RecordingTransport>();
    // The tool call is there to show that it affects neither the text nor the confidence.
    transport->response = WireResponse{c.raw, std::vector<WireToolCall>{{"ignored", "{}"}}};
    EXPECT_EQ(describerWith(transport).describe(pngImage(), "Describe"), c.expected) << c.raw;
  }
}

TEST(OrchestratorDescriberTest, SendsThePromptAsSystemPromptWithTheImage) {
  auto transport = std::make_shared<RecordingTransport>();
  auto describer = describerWith(transport);
  describer.describe(pngImage(), "Describe this window");
  EXPECT_EQ(transport->calls, (std::vector<std::string>{"isAvailable", "infer"}));
  // The prompt travels as the system prompt, and the user text stays empty. The image bytes are
  // sent unchanged.
  EXPECT_EQ(transport->requests, (std::vector<WireRequest>{testing::request("Describe this window", "", 300, kPng)}));

  EXPECT_EQ(describer.label(), "Local VLM");
  EXPECT_TRUE(describer.prepare());
  describer.idleSweep(ModelLifecyclePolicy{120, 30}, std::chrono::system_clock::now());
  // The log still holds the two entries from the describe call. The last two show that prepare and
  // idleSweep are passed on to the transport, with the policy's first value intact.
  EXPECT_EQ(transport->calls, (std::vector<std::string>{"isAvailable", "infer", "prepare", "idleSweep 120"}));
}

TEST(OrchestratorDescriberTest, FailuresReachTheCaller) {
  // A deferred image: nothing is sent.
  {
    auto transport = std::make_shared<RecordingTransport>();
    CapturedImage deferred = pngImage();
    // The image now carries an id in place of its bytes, so the adapter has nothing to put into a
    // request.
    deferred.handle = CapturedImage::ImageHandle::deferred(UUID::random());
    try {
      describerWith(transport).describe(deferred, "Describe");
      ADD_FAILURE() << "no error";
    } catch (const AdapterError& error) {
      EXPECT_EQ(error.kind(), AdapterError::Kind::unsupportedImage);
    }
    EXPECT_TRUE(transport->requests.empty());
  }
  // A planner adapter: the settings permit only describe, so nothing is left.
  {
    auto transport = std::make_shared<RecordingTransport>();
    // This adapter offers plan and act, which share nothing with describe, so the overlap is
    // empty. The turn ends before the transport is even asked whether it is available, hence the
    // empty call log.
    auto planner = std::make_shared<testing::RecordingAdapter>(testing::plannerSpec());
    try {
      describerWith(transport, planner).describe(pngImage(), "Describe");
      ADD_FAILURE() << "no error";
    } catch (const InferenceError& error) {
      EXPECT_EQ(error.reason(), (InferenceSkipReason{
                                    InferenceSkipReason::CapabilityUnsatisfied{CapabilitySet::describe, CapabilitySet{}}}));
    }
    EXPECT_TRUE(transport->calls.empty());
  }
  // An unavailable transport.
  {
    auto transport = std::make_shared<RecordingTransport>();
    transport->available = false;
    auto describer = describerWith(transport);
    EXPECT_FALSE(describer.isAvailable());
    try {
      describer.describe(pngImage(), "Describe");
      ADD_FAILURE() << "no error";
    } catch (const InferenceError& error) {
      EXPECT_EQ(error.reason(), InferenceSkipReason{InferenceSkipReason::Unavailable{}});
    }
    // Looks at the requests and not at the call log, which already holds the availability queries.
    EXPECT_TRUE(transport->requests.empty());
  }
}

TEST(OrchestratorDescriberTest, AnswerThatIsNotTextGivesTheEmptyDescription) {
  // Borrows the describe spec to get past the capability check, then answers with regions. That
  // reaches the branch for an answer that is not text, which must give an empty description with
  // confidence 0 instead of throwing.
  struct Regions final : public ModelAdapter {
    const ModelAdapterSpec& spec() const override { return DescribeAdapter::staticSpec(); }
    WireRequest assemblePrompt(const InferenceObservation&, const ResolvedSettings&) const override { return {}; }
    ModelOutput parse(const WireResponse&, const ParseContext&) const override {
      return ModelOutput{ModelOutput::Regions{{BoundingBox{Rect(0, 0, 1, 1), "x", 1}}}};
    }
  };
  auto transport = std::make_shared<RecordingTransport>();
  EXPECT_EQ(describerWith(transport, std::make_shared<Regions>()).describe(pngImage(), "Describe"),
            (WindowDescription{"", 0}));
}

TEST(DescribeAdapterTest, SpecAndWrongObservation) {
  const DescribeAdapter adapter;
  EXPECT_EQ(adapter.spec(), (ModelAdapterSpec{"vlm.describe", "Window Describe VLM", ModelModality::vision,
                                              CapabilitySet::describe, false, false}));
  EXPECT_EQ(adapter.capabilities(), CapabilitySet::describe);
  try {
    // An agent step holds a goal and no captured window, so the adapter refuses it while
    // assembling the prompt, before any transport is involved.
    adapter.assemblePrompt(InferenceObservation{InferenceObservation::Agent{"goal", {}, {}, std::nullopt}},
                           ResolvedSettings{});
    ADD_FAILURE() << "no error";
  } catch (const AdapterError& error) {
    EXPECT_EQ(error.kind(), AdapterError::Kind::wrongObservation);
  }
  const TurnState previous{{"kept"}};
  // Describing keeps no history: the state comes back as it went in, whatever the output was.
  EXPECT_EQ(adapter.threadState(previous, ModelOutput{}), previous);
}

}  // namespace
}  // namespace kestrova
