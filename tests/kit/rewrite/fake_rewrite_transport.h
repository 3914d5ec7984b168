#pragma once
// A scripted on-device transport for the rewrite tests, and the factory that makes it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/inference/inference_transport.h"
#include "loopback_server.h"

namespace kestrova::testing {

class ScriptedTransport final : public InferenceTransport {
 public:
  // Answers every call with what `reply` returns (or throws); the token is the call's.
  using Reply = std::function<WireResponse(const WireRequest&, std::stop_token)>;

  explicit ScriptedTransport(std::string label, Reply reply) : label_(std::move(label)), reply_(std::move(reply)) {}

  std::string label() const override { return label_; }
  using InferenceTransport::infer;
  WireResponse infer(const WireRequest& request) override { return infer(request, std::stop_token()); }
  WireResponse infer(const WireRequest& request, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    called.open();
    return reply_(request, stop);
  }
  bool isAvailable() override {
    ++availabilityChecks;
    if (onAvailabilityCheck) onAvailabilityCheck();
    return available;
  }

  std::vector<WireRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::atomic<bool> available = true;
  std::atomic<int> availabilityChecks = 0;
  std::function<void()> onAvailabilityCheck;
  Gate called;

 private:
  std::string label_;
  Reply reply_;
  mutable std::mutex mutex_;
  std::vector<WireRequest> requests_;
};

// Answers with a fixed text.
inline ScriptedTransport::Reply replying(std::string text) {
  return [text](const WireRequest&, std::stop_token) { return WireResponse{text, std::nullopt}; };
}

// A held model call: `stopped` opens when the call is told to stop, which also releases
// it. Shared with the call, which may outlive the test's scope on its own thread.
struct Hold {
  Gate stopped;
  Gate release;
};

// Blocks until the call is stopped or released, then answers `text`.
inline ScriptedTransport::Reply holding(std::shared_ptr<Hold> hold, std::string text) {
  return [hold, text](const WireRequest&, std::stop_token stop) {
    std::stop_callback onStop(stop, [hold] {
      hold->stopped.open();
      hold->release.open();
    });
    hold->release.waitOpen();
    return WireResponse{text, std::nullopt};
  };
}

// Makes a transport per call with the label "device <model id>", keeps every one made and
// the arguments it was called with.
class RecordingFactory {
 public:
  std::function<ScriptedTransport::Reply()> reply = [] { return replying(R"({"transcript":"Done."})"); };
  bool makesNone = false;
  bool madeAvailable = true;
  Gate madeOne;  // opens when the first transport has been made

  InferenceTransportFactory factory() {
    return [this](const std::string& modelID, ModelModality modality) -> std::shared_ptr<InferenceTransport> {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(modelID, modality);
      if (makesNone) return nullptr;
      auto made = std::make_shared<ScriptedTransport>("device " + modelID, reply());
      made->available = madeAvailable;
      made_.push_back(made);
      madeOne.open();
      return made;
    };
  }
  std::vector<std::pair<std::string, ModelModality>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::shared_ptr<ScriptedTransport> made(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < made_.size() ? made_[index] : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, ModelModality>> calls_;
  std::vector<std::shared_ptr<ScriptedTransport>> made_;
};

}  // namespace kestrova::testing
