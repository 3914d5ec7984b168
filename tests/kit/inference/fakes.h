/*
 * Stands in for the model backend and the adapter so that tests can see what was sent and in which
 * order. The transports return a canned response or throw a preset error, and keep each request
 * they receive. The adapter builds predictable requests, echoes the raw answer and logs its steps.
 * Tests set the public fields before the run and compare the logs afterwards.
 */
#pragma once
// Recording fakes of the transport and the adapter for the inference tests.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/inference/inference_transport.h"
#include "kit/inference/model_adapter.h"

namespace kestrova::testing {

// Fields not named here keep their defaults, so a test can compare a recorded request against one
// built with this helper.
inline WireRequest request(std::string systemPrompt, std::string userText, std::int64_t maxTokens,
                           std::optional<std::vector<std::uint8_t>> image = std::nullopt) {
  WireRequest r;
  r.systemPrompt = std::move(systemPrompt);
  r.userText = std::move(userText);
  r.maxTokens = maxTokens;
  r.image = std::move(image);
  return r;
}


// Implements only what every transport must; everything else keeps the defaults.
class MinimalTransport : public InferenceTransport {
 public:
  std::string label() const override { return "minimal"; }
  // Hides the base overload that takes a conversation token, so the using-declaration after it is
  // needed to call that overload on this type.
  WireResponse infer(const WireRequest& request) override {
    // Recorded before the failure check, so a request that ends in an exception still shows up in
    // the list.
    requests.push_back(request);
    if (failure) throw *failure;
    return response;
  }
  using InferenceTransport::infer;

  WireResponse response{"answer", std::nullopt};
  // Stays set after a throw: later calls fail as well until a test clears it.
  std::optional<Error> failure;
  std::vector<WireRequest> requests;
};

// Records every call the orchestrator could make.
class RecordingTransport final : public MinimalTransport {
 public:
  bool prepare() override { calls.push_back("prepare"); return true; }
  bool isAvailable() override { calls.push_back("isAvailable"); return available; }
  WireResponse infer(const WireRequest& request) override {
    calls.push_back("infer");
    return MinimalTransport::infer(request);
  }
  // Calls the base version by qualified name, so the log gets one entry with the token and no
  // extra "infer". The token appears in the log but not in the stored request.
  WireResponse infer(const WireRequest& request, const ConversationToken& token) override {
    calls.push_back("infer in " + token.raw);
    return MinimalTransport::infer(request);
  }
  void idleSweep(const ModelLifecyclePolicy& policy, TimePoint) override {
    // The cast drops any fraction, so 120 seconds is logged as "idleSweep 120".
    calls.push_back("idleSweep " + std::to_string(static_cast<int>(policy.idleUnloadAfter)));
  }

  bool available = true;
  std::vector<std::string> calls;
};

// An adapter with a configurable spec that echoes the raw text and records its calls.
class RecordingAdapter final : public ModelAdapter {
 public:
  explicit RecordingAdapter(ModelAdapterSpec spec) : spec_(std::move(spec)) {}
  const ModelAdapterSpec& spec() const override { return spec_; }
  WireRequest assemblePrompt(const InferenceObservation&, const ResolvedSettings& settings) const override {
    calls->push_back("assemble");
    // Prompt and token limit come from the settings and the user text is fixed, so a test can
    // predict the whole request without looking at the observation.
    return request(settings.systemPrompt, "user", settings.maxTokens);
  }
  ModelOutput parse(const WireResponse& response, const ParseContext&) const override {
    calls->push_back("parse");
    return ModelOutput{ModelOutput::Text{WindowDescription{response.rawText, 1}}};
  }
  TurnState threadState(const TurnState& previous, const ModelOutput&) const override {
    calls->push_back("thread");
    // Works on a copy, so the caller's previous state is unchanged and the history grows by one
    // turn per call.
    TurnState next = previous;
    next.history.push_back("turn");
    return next;
  }

  // Held by shared pointer because the const methods must append to it. Copies of an adapter
  // therefore share one log.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

 private:
  ModelAdapterSpec spec_;
};

// Offers plan and act but neither describe nor regions, which is what the capability mismatch
// tests rely on.
inline ModelAdapterSpec plannerSpec(std::string id = "planner.json") {
  return {std::move(id), "Planner", ModelModality::planner, CapabilitySet{CapabilitySet::plan, CapabilitySet::act}, false,
          false};
}

}  // namespace kestrova::testing
