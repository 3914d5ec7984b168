/*
 * Pins the default behaviour that a transport inherits when it implements just a label and the
 * plain infer call. Calls go through the base interface, the way a caller holding any transport
 * would make them. The defaults count as ready and available, open no conversation, and send a
 * conversation call on to the plain one.
 */
#include <gtest/gtest.h>

#include "fakes.h"

namespace kestrova {
namespace {

TEST(InferenceTransportTest, DefaultsOfAMinimalTransport) {
  testing::MinimalTransport transport;
  InferenceTransport& seam = transport;
  EXPECT_TRUE(seam.prepare());
  EXPECT_TRUE(seam.isAvailable());
  EXPECT_FALSE(seam.openConversation(1024));
  // These two have nothing to compare; the check is that they return without throwing.
  seam.idleSweep(ModelLifecyclePolicy{}, std::chrono::system_clock::now());
  seam.closeConversation(ConversationToken{"t"});

  const WireRequest request = testing::request("s", "u", 16);
  EXPECT_EQ(seam.infer(request, ConversationToken{"t"}), seam.infer(request));
  EXPECT_EQ(transport.requests, (std::vector<WireRequest>{request, request}));

  transport.failure = Error("backend down");
  // The default conversation call lets the error out instead of swallowing it.
  EXPECT_THROW(seam.infer(request, ConversationToken{"t"}), Error);
}

TEST(InferenceTransportTest, PrepareWithProgressReportsOneLoadingValueFirst) {
  struct Preparing final : testing::MinimalTransport {
    bool prepare() override {
      order.push_back("prepare");
      return result;
    }
    using testing::MinimalTransport::prepare;
    bool result = true;
    std::vector<std::string> order;
  };
  // The loading report comes first whether or not preparing succeeds, and the result is handed
  // back unchanged.
  for (bool result : {true, false}) {
    Preparing transport;
    transport.result = result;
    std::vector<ModelDownloadProgress> reports;
    const ModelDownloadProgressReporter reporter([&](const ModelDownloadProgress& p) {
      reports.push_back(p);
      // Shares one log with prepare, since two separate lists could not show which came first.
      transport.order.push_back("report");
    });
    EXPECT_EQ(static_cast<InferenceTransport&>(transport).prepare(reporter), result);
    EXPECT_EQ(reports, std::vector<ModelDownloadProgress>{ModelDownloadProgress(ModelDownloadProgress::Phase::loading)});
    EXPECT_EQ(transport.order, (std::vector<std::string>{"report", "prepare"}));
  }
}

TEST(InferenceTransportTest, NoTransportForAnyModality) {
  for (ModelModality modality : kAllModelModalities) {
    // The factory call gives a callable, and that callable answers null for each modality.
    EXPECT_EQ(noInferenceTransport()("any/model", modality), nullptr);
  }
}

}  // namespace
}  // namespace kestrova
