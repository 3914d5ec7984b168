#pragma once
// The stop of the agent runtime's current work, and a transport that ends its model calls
// when that stop is requested, so that planners, locators and inventory runners built
// without a stop token of their own are still cut by an abort.
#include <memory>
#include <mutex>
#include <stop_token>

#include "kit/inference/inference_transport.h"

namespace kestrova {

// A stop source renewed for each run. Any thread.
class RunStop {
 public:
  // A fresh token for a run that starts now.
  std::stop_token renew();
  std::stop_token token() const;
  void requestStop();

 private:
  mutable std::mutex mutex_;
  std::stop_source source_;
};

// Forwards to `inner`, passing every call the current run's token (together with the
// caller's own, when it gives one). Shares `inner` and the stop with its owner.
class StopLinkedTransport final : public InferenceTransport {
 public:
  StopLinkedTransport(std::shared_ptr<InferenceTransport> inner, std::shared_ptr<const RunStop> stop);

  std::string label() const override { return inner_->label(); }
  WireResponse infer(const WireRequest& request) override;
  WireResponse infer(const WireRequest& request, std::stop_token stop) override;
  WireResponse infer(const WireRequest& request, const ConversationToken& conversation) override;
  using InferenceTransport::prepare;
  bool prepare() override { return inner_->prepare(); }
  bool isAvailable() override { return inner_->isAvailable(); }
  void idleSweep(const ModelLifecyclePolicy& policy, TimePoint now) override { inner_->idleSweep(policy, now); }
  std::optional<ConversationToken> openConversation(std::int64_t maxTokens) override {
    return inner_->openConversation(maxTokens);
  }
  void closeConversation(const ConversationToken& conversation) override { inner_->closeConversation(conversation); }

 private:
  std::shared_ptr<InferenceTransport> inner_;
  std::shared_ptr<const RunStop> stop_;
};

}  // namespace kestrova
