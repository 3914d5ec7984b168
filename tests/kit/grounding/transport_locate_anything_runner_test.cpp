#include "kit/grounding/transport_locate_anything_runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_inference_transport.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using testing::LoopbackServer;

// Plays a grounding model behind an OpenAI-compatible endpoint: streams `answer` in two
// pieces, or fails with `status`.
struct GroundingPeer {
  std::string answer;
  int status = 200;
  std::vector<nlohmann::json> bodies;
  LoopbackServer server;

  GroundingPeer() {
    server.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      bodies.push_back(nlohmann::json::parse(req.body));
      res.status = status;
      if (status != 200) {
        res.set_content(R"({"error":{"message":"busy"}})", "application/json");
        return;
      }
      const auto half = answer.size() / 2;
      std::string stream;
      for (const std::string& piece : {answer.substr(0, half), answer.substr(half)}) {
        stream += "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n";
      }
      res.set_content(stream + "data: [DONE]\n\n", "text/event-stream");
    });
    server.start();
  }

  TransportLocateAnythingRunner runner() {
    auto transport = std::make_shared<OpenAIInferenceTransport>(
        OpenAICompatibleClient(server.url("/v1"), std::nullopt, 5, std::make_shared<CurlHTTPTransport>()),
        "locate-anything", "grounding");
    return TransportLocateAnythingRunner(transport);
  }
};

TEST(TransportLocateAnythingRunner, SendsThePromptWithTheImageAndParsesTaggedBoxes) {
  GroundingPeer peer;
  peer.answer = "<ref>Save</ref><box>[100, 200, 300, 260]</box> and <ref>Cancel</ref><box>(400,200),(500,260)</box>";
  auto runner = peer.runner();
  const auto detections = runner.detect({0x89, 'P', 'N', 'G'}, LocateAnythingInventoryProfile::ui().request);
  EXPECT_EQ(detections, (std::vector<LocateAnythingDetection>{{"Save", Rect(100, 200, 200, 60)},
                                                              {"Cancel", Rect(400, 200, 100, 60)}}));
  ASSERT_EQ(peer.bodies.size(), 1u);
  const auto& content = peer.bodies[0]["messages"].back()["content"];
  EXPECT_EQ(content[0]["text"], LocateAnythingInventoryProfile::ui().request.prompt());
  EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64,iVBORw==");
}

TEST(TransportLocateAnythingRunner, ProseFindsNothingAndHTTPErrorsAreThrown) {
  GroundingPeer peer;
  peer.answer = "I could not find a save button in this screenshot.";
  auto runner = peer.runner();
  EXPECT_TRUE(runner.detect({1}, std::string("Save")).empty());
  EXPECT_EQ(peer.bodies.at(0)["messages"].back()["content"][0]["text"],
            "Locate all the instances that match the following description: Save.");

  peer.status = 503;
  EXPECT_ANY_THROW(runner.detect({1}, std::string("Save")));
}

}  // namespace
}  // namespace kestrova
