/*
 * Tests the model search at three levels: decoding and evaluating hand-made JSON, searching a
 * loopback HTTP server through the real transport, and searching a scripted transport that records
 * how requests overlap. A search sends one listing request, judges the repositories in the answer,
 * and asks for details of compatible ones whose size is still unknown. Compatible candidates come
 * before incompatible ones in the result. Most cases start from compatibleRepository and change
 * the one part they are about.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "kit/http/curl_http_transport.h"
#include "kit/http/fake_http_transport.h"
#include "kit/model_hub/hugging_face_text_model_discovery.h"
#include "kit/support/json_codable.h"
#include "loopback_server.h"
#include "test_support.h"

namespace kestrova {
namespace {

using json = nlohmann::json;
using Discovery = HuggingFaceTextModelDiscovery;
using DiscoveryError = HuggingFaceTextModelDiscoveryError;

// A repository the local runtime accepts; each test changes what it looks at.
json compatibleRepository(const std::string& id = "mlx-community/Qwen3-4B-4bit") {
  // Tests reach into siblings by position: 0 is config.json, 1 the weights and 2 the tokenizer, so
  // this order has to stay. No file size and no usedStorage is given, which makes the size unknown
  // until a test adds one.
  return {{"id", id},
          {"pipeline_tag", "text-generation"},
          {"tags", {"mlx", "text-generation"}},
          {"private", false},
          {"disabled", false},
          {"gated", false},
          {"config", {{"model_type", "qwen3"}, {"architectures", {"Qwen3ForCausalLM"}}}},
          {"siblings", {{{"rfilename", "config.json"}}, {{"rfilename", "model.safetensors"}}, {{"rfilename", "tokenizer.json"}}}}};
}

// Goes through the JSON decoder first, so a case covers decoding as well as the checks in
// evaluate, without a transport.
HuggingFaceTextModelCandidate evaluated(const json& repository) {
  return Discovery::evaluate(repository.get<HuggingFaceModelMetadata>());
}

TEST(HuggingFaceTextModelDiscovery, SearchURLCarriesTheItemsInOrder) {
  // The transport can be null because building an address sends nothing.
  const Discovery discovery(nullptr, "https://hub.example");
  // The space becomes %20 and the plus %2B, since a bare plus in a query is commonly read as a
  // space. The limit of 500 is cut to 100.
  EXPECT_EQ(discovery.searchURL("qwen 3+", HuggingFaceTextModelSort::mostLiked, 500),
            "https://hub.example/api/models?search=qwen%203%2B&filter=text-generation&pipeline_tag=text-generation"
            "&sort=likes&direction=-1&limit=100&expand=config&expand=createdAt&expand=disabled&expand=downloads"
            "&expand=gated&expand=lastModified&expand=likes&expand=pipeline_tag&expand=private&expand=safetensors"
            "&expand=siblings&expand=tags");
  // Bytes outside ASCII are always encoded, whatever the locale's idea of a letter.
  EXPECT_EQ(discovery.searchURL("caf\u00e9", HuggingFaceTextModelSort::newest, 1)->substr(0, 47),
            "https://hub.example/api/models?search=caf%C3%A9");
  // The limit is held between 1 and 100: 0 and -5 become 1, and 101 becomes 100. The trailing &
  // matters, because "limit=1" alone would also match "limit=100".
  const std::pair<int, std::string> limits[] = {{0, "limit=1&"}, {-5, "limit=1&"}, {30, "limit=30&"}, {101, "limit=100&"}};
  for (const auto& [limit, item] : limits) {
    EXPECT_NE(discovery.searchURL("q", HuggingFaceTextModelSort::newest, limit)->find("&sort=createdAt&direction=-1&" + item),
              std::string::npos)
        << limit;
  }
  // A base that is not an address gives no URL instead of a broken one.
  EXPECT_FALSE(Discovery(nullptr, "not an address").searchURL("q", HuggingFaceTextModelSort::newest, 1));
}

// A hub on the loopback peer: a listing answer and per-repository details.
class HubPeer {
 public:
  HubPeer() {
    // Handlers run on the server's threads, and details requests can arrive side by side, so both
    // handlers take the lock before they touch the shared members.
    server.routes().Get("/api/models", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard guard(lock);
      listingRequests.push_back(req);
      res.status = listingStatus;
      // The body is sent with any status, so a 404 can carry a listing that would decode. An error
      // then has to come from the status.
      res.set_content(listingBody, "application/json");
    });
    server.routes().Get(R"(/api/models/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard guard(lock);
      detailsRequests.push_back(req);
      // Joins the two path parts into the owner/name key that details uses.
      const std::string repo = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
      const auto found = details.find(repo);
      // A repository without an entry answers 404, which is how a test makes a details request
      // fail.
      if (found == details.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/json");
    });
    // Started after both routes are in place, so no request can find one missing.
    server.start();
  }
  // The handlers use the lock, the bodies and the request lists, which are destroyed before server
  // because they are declared after it. The server therefore has to stop here, before any member
  // goes.
  ~HubPeer() { server.stop(); }

  Discovery discovery() { return Discovery(std::make_shared<CurlHTTPTransport>(), server.url()); }

  testing::LoopbackServer server;
  std::mutex lock;
  int listingStatus = 200;
  std::string listingBody = "[]";
  std::map<std::string, std::string> details;
  std::vector<httplib::Request> listingRequests, detailsRequests;
};

TEST(HuggingFaceTextModelDiscovery, SearchPutsCompatibleRepositoriesFirstAndCompletesTheirSizes) {
  HubPeer hub;
  json privateOne = compatibleRepository("mlx-community/Private-1B");
  privateOne["private"] = true;
  json sized = compatibleRepository("mlx-community/Sized-2B");
  // A weight size in the listing makes the total known, so this repository needs no details
  // request.
  sized["siblings"][1]["size"] = 2000;
  // The private repository is listed first so that its last place in the result shows the
  // reordering. The compatible ones keep their listing order.
  hub.listingBody = json::array({privateOne, compatibleRepository("mlx-community/Qwen3-4B-4bit"), sized,
                                 compatibleRepository("mlx-community/Unknown-7B")})
                        .dump();
  hub.details["mlx-community/Qwen3-4B-4bit"] =
      R"({"usedStorage": 9, "siblings": [{"rfilename": "model.safetensors", "size": 4000}, {"rfilename": "config.json", "size": 10}]})";

  const auto candidates = hub.discovery().search("  qwen\n", HuggingFaceTextModelSort::mostDownloaded, 30);

  std::vector<std::string> order;
  for (const auto& c : candidates) order.push_back(c.repoID);
  EXPECT_EQ(order, (std::vector<std::string>{"mlx-community/Qwen3-4B-4bit", "mlx-community/Sized-2B",
                                             "mlx-community/Unknown-7B", "mlx-community/Private-1B"}));
  // In the details answer the file sizes are preferred to usedStorage: 4000 + 10 = 4010, not 9.
  EXPECT_EQ(candidates[0].approxBytes, 4010);
  EXPECT_EQ(candidates[0].weightBytes, 4000);
  EXPECT_FALSE(candidates[0].sizeIsRepositoryStorage);
  EXPECT_EQ(candidates[1].approxBytes, 2000);
  EXPECT_EQ(candidates[2].approxBytes, 0);  // its details request failed
  EXPECT_TRUE(candidates[3].incompatibilityReason);

  ASSERT_EQ(hub.listingRequests.size(), 1u);
  const auto& listing = hub.listingRequests[0];
  EXPECT_EQ(listing.get_header_value("Accept"), "application/json");
  // The spaces and the line break around the query are gone before it is sent.
  EXPECT_EQ(listing.get_param_value("search"), "qwen");
  EXPECT_EQ(listing.get_param_value("sort"), "downloads");
  EXPECT_EQ(listing.get_param_value("limit"), "30");
  EXPECT_EQ(listing.get_param_value_count("expand"), 12u);
  std::set<std::string> detailed;
  for (const auto& request : hub.detailsRequests) {
    detailed.insert(request.path);
    EXPECT_EQ(request.get_param_value("blobs"), "true");
    EXPECT_EQ(request.get_header_value("Accept"), "application/json");
  }
  // Two of the four are asked for: Sized-2B has its size already and Private-1B is incompatible.
  // They are compared as a set because requests that run side by side arrive in no fixed order.
  EXPECT_EQ(detailed, (std::set<std::string>{"/api/models/mlx-community/Qwen3-4B-4bit",
                                             "/api/models/mlx-community/Unknown-7B"}));
}

TEST(HuggingFaceTextModelDiscovery, SearchFailuresCarryTheirOwnDescription) {
  HubPeer hub;
  struct Case {
    const char* query;
    int status;
    std::string body;
    DiscoveryError error;
  };
  // One repository that cannot be decoded fails the whole listing, even next to a good one.
  json wrongType = compatibleRepository();
  wrongType["downloads"] = "many";
  const Case cases[] = {
      {"   ", 200, "[]", DiscoveryError::invalidQuery()},
      {"qwen", 404, "[]", DiscoveryError::httpStatus(404)},
      {"qwen", 200, R"({"models": []})", DiscoveryError::invalidResponse()},
      {"qwen", 200, "not json", DiscoveryError::invalidResponse()},
      {"qwen", 200, json::array({compatibleRepository(), wrongType}).dump(), DiscoveryError::invalidResponse()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.what());
    hub.listingStatus = c.status;
    hub.listingBody = c.body;
    // The peer is shared by all cases, so requests are counted from here. A blank query must add
    // none, since it is refused before anything is sent; the other errors need exactly one.
    const size_t before = hub.listingRequests.size();
    try {
      hub.discovery().search(c.query, HuggingFaceTextModelSort::recentlyUpdated, 30);
      // Reached if search returns normally. FAIL leaves the whole test, not just this case.
      FAIL() << "no error";
    } catch (const DiscoveryError& e) {
      EXPECT_EQ(e, c.error);
      EXPECT_STREQ(e.what(), c.error.what());
    }
    EXPECT_EQ(hub.listingRequests.size(), before + (c.error.kind() == DiscoveryError::Kind::invalidQuery ? 0 : 1));
  }
  EXPECT_STREQ(DiscoveryError::httpStatus(404).what(), "Hugging Face returned HTTP 404.");
  EXPECT_STREQ(DiscoveryError::invalidResponse().what(), "Hugging Face returned an unreadable model catalog response.");
}

TEST(HuggingFaceModelMetadata, LenientKeysFallBackAndStrictOnesFail) {
  // Replaces whole top-level values in a valid repository. A new config, for example, also drops
  // the architectures of the old one.
  auto decoded = [](json changes) {
    json repository = compatibleRepository();
    for (auto& [key, value] : changes.items()) repository[key] = value;
    return repository.get<HuggingFaceModelMetadata>();
  };
  // "manual" counts as gated and "FALSE" does not, whatever its case. Null and the number 42 read
  // as not gated instead of failing the decode.
  const std::pair<json, bool> gated[] = {{"manual", true}, {"FALSE", false}, {"", false},  {false, false},
                                         {true, true},     {json(), false}, {42, false}};
  for (const auto& [value, expected] : gated) EXPECT_EQ(decoded({{"gated", value}}).isGated, expected) << value;

  // One entry without rfilename empties the whole list, including the valid config.json entry
  // beside it.
  EXPECT_TRUE(decoded({{"siblings", {{{"rfilename", "config.json"}}, {{"size", 3}}}}}).siblings.empty());
  EXPECT_FALSE(decoded({{"usedStorage", "9"}}).usedStorage);
  EXPECT_TRUE(decoded({{"tags", "mlx"}}).tags.empty());
  // A wrong type inside config or safetensors makes that whole object unknown, while the
  // repository still decodes.
  EXPECT_FALSE(decoded({{"config", {{"model_type", 7}}}}).config);
  EXPECT_FALSE(decoded({{"safetensors", {{"total", "big"}}}}).safetensors);
  EXPECT_EQ(decoded({{"safetensors", {{"parameters", {{"BF16", 5}}}}}}).safetensors->parameters->at("BF16"), 5);

  using std::chrono::milliseconds;
  // Builds the expected date from milliseconds since 1970, so the .678 below shows up as the last
  // three digits.
  const auto at = [](long long ms) { return HubDate(milliseconds(ms)); };
  EXPECT_EQ(decoded({{"lastModified", "2024-01-02T03:04:05Z"}}).lastModified, at(1704164645000));
  EXPECT_EQ(decoded({{"lastModified", "2024-01-02T03:04:05.678Z"}}).lastModified, at(1704164645678));
  EXPECT_FALSE(decoded({{"createdAt", "last Tuesday"}}).createdAt);
  // Instants the clock cannot hold are unknown, in both forms.
  for (const char* beyond : {"1011-12-11T22:18:46.000Z", "1011-12-11T22:18:46Z", "9999-12-31T23:59:59.5Z"})
    EXPECT_FALSE(decoded({{"createdAt", beyond}}).createdAt) << beyond;

  // These keys are strict, and a wrong type throws. For createdAt both rules hold: an unreadable
  // text such as "last Tuesday" is an unknown date, but a number is an error.
  for (const json& broken : {json{{"pipeline_tag", 3}}, json{{"private", "no"}}, json{{"createdAt", 1704164645}},
                             json{{"likes", 1.5}}, json{{"id", nullptr}}}) {
    EXPECT_THROW(decoded(broken), JSONDecodingError) << broken;
  }
}

TEST(HuggingFaceTextModelDiscovery, TheFirstFailingCheckGivesTheReason) {
  // A reason of nullopt means that the repository passes all the checks.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::optional<std::string> reason;
  };
  // Some rows break two rules to fix which check comes first. "no-owner" is also private, yet the
  // id is reported; "text-embedding-small" also lacks any MLX mark, yet the embedding reason wins.
  // In the "no MLX" row pipeline_tag still declares the task, so clearing the tags does not stop
  // it at the task check.
  const Case cases[] = {
      {"compatible", [](json&) {}, std::nullopt},
      {"task only in tags, any case", [](json& r) { r.erase("pipeline_tag"); r["tags"] = {"MLX", "Text-Generation"}; },
       std::nullopt},
      {"library tag", [](json& r) { r["id"] = "someone/Qwen3-4B"; r["tags"] = {"library:mlx-lm"}; }, std::nullopt},
      {"tokenizer.model only", [](json& r) { r["siblings"][2]["rfilename"] = "tokenizer.model"; }, std::nullopt},
      {"weights in a sub-folder", [](json& r) { r["siblings"][1]["rfilename"] = "weights/model.SAFETENSORS"; },
       std::nullopt},
      {"private and invalid id", [](json& r) { r["id"] = "no-owner"; r["private"] = true; },
       "Not a valid owner/repository id."},
      {"private", [](json& r) { r["private"] = true; },
       "Private repositories cannot be downloaded without account credentials."},
      {"disabled", [](json& r) { r["disabled"] = true; }, "This repository is disabled."},
      {"gated", [](json& r) { r["gated"] = "auto"; },
       "Gated repositories are not supported by the unauthenticated downloader."},
      {"no task", [](json& r) { r["pipeline_tag"] = "feature-extraction"; r["tags"] = {"mlx"}; },
       "The repository does not explicitly declare the text-generation task."},
      {"embedding before MLX", [](json& r) { r["id"] = "owner/text-embedding-small"; r["tags"] = json::array(); },
       "This repository is published for embeddings or reranking, not transcript generation."},
      {"no MLX", [](json& r) { r["id"] = "owner/Qwen3-4B"; r["tags"] = json::array(); },
       "No MLX conversion is declared in the repository id or tags."},
      {"no model type", [](json& r) { r["config"].erase("model_type"); }, "config.json does not expose a model_type."},
      {"unsupported type", [](json& r) { r["config"]["model_type"] = "LlamaX"; },
       "model_type \u201Cllamax\u201D is not supported by this Kestrova build."},
      {"config only in a sub-folder", [](json& r) { r["siblings"][0]["rfilename"] = "sub/config.json"; },
       "The repository manifest does not contain config.json."},
      {"no weights", [](json& r) { r["siblings"][1]["rfilename"] = "model.bin"; },
       "The repository manifest does not contain safetensors weights."},
      {"no tokenizer", [](json& r) { r["siblings"][2]["rfilename"] = "vocab.txt"; },
       "The repository manifest does not contain tokenizer files."},
  };
  for (const Case& c : cases) {
    // Built anew for each case because change edits it in place.
    json repository = compatibleRepository();
    c.change(repository);
    EXPECT_EQ(evaluated(repository).incompatibilityReason, c.reason) << c.name;
  }
}

TEST(HuggingFaceTextModelDiscovery, DisplayFieldsComeFromNameSizesAndConfiguration) {
  const auto compatible = evaluated(compatibleRepository(" mlx-community/Qwen3-4B-4bit\n"));
  EXPECT_EQ(compatible.repoID, "mlx-community/Qwen3-4B-4bit");
  EXPECT_EQ(compatible.displayName, "Qwen3-4B-4bit");
  // The listing gives no parameter count here, so the 4B comes from the repository name; "4bit" is
  // not mistaken for it.
  EXPECT_EQ(compatible.parameters, "4B");
  EXPECT_EQ(compatible.architecture, "Qwen3ForCausalLM");
  // The 0 is the unknown size: neither the files nor usedStorage give one.
  EXPECT_EQ(compatible.catalogSpec(),
            (TextModelSpec{"mlx-community/Qwen3-4B-4bit", "Qwen3-4B-4bit", 0, true, std::string("qwen3")}));

  // This name holds no parameter count, so the values below have to come from the configuration
  // and the safetensors totals.
  json quantized = compatibleRepository("mlx-community/Tiny-Model");
  quantized["config"] = {{"model_type", "Qwen3"}, {"quantization", {{"bits", 4}}}};
  quantized["safetensors"] = {{"total", 1'200'000'000}};
  quantized["siblings"][1]["size"] = 700;
  quantized["usedStorage"] = 500;  // above the sibling sum it still wins
  auto candidate = evaluated(quantized);
  EXPECT_EQ(candidate.quantization, "4-bit");
  // For a quantized model the total of 1.2 billion is not shown as a parameter count. Once
  // quantization is erased below, the same total reads "1.2B".
  EXPECT_FALSE(candidate.parameters);
  // Without architectures the model type stands in, in lower case.
  EXPECT_EQ(candidate.architecture, "qwen3");
  // usedStorage gives the total even though the weights file alone is 700 bytes; weightBytes keeps
  // the 700. This differs from the details answer in the search test, where the file sizes win.
  EXPECT_EQ(candidate.approxBytes, 500);
  EXPECT_EQ(candidate.weightBytes, 700);
  EXPECT_FALSE(candidate.sizeIsRepositoryStorage);

  quantized["config"].erase("quantization");
  quantized["siblings"][1].erase("size");
  quantized["usedStorage"] = 5'000'000'000;
  candidate = evaluated(quantized);
  EXPECT_EQ(candidate.parameters, "1.2B");
  EXPECT_EQ(candidate.approxBytes, 5'000'000'000);
  EXPECT_FALSE(candidate.weightBytes);
  // The flag is set when the size rests on usedStorage alone, with no file size known. With the
  // 700-byte file above it stayed false.
  EXPECT_TRUE(candidate.sizeIsRepositoryStorage);

  quantized.erase("usedStorage");
  candidate = evaluated(quantized);
  EXPECT_EQ(candidate.approxBytes, 0);
  EXPECT_FALSE(candidate.sizeIsRepositoryStorage);
  // With nothing after the slash, the display name falls back to the owner part.
  EXPECT_EQ(evaluated(compatibleRepository("owner/")).displayName, "owner");
}

// Sizes come from the hub's answer: one that is negative, fractional, beyond 64 bits or a
// text is unknown, and so is a sum that would not fit in 64 bits; the repository and its
// file list still decode.
TEST(HuggingFaceTextModelDiscovery, SizesThatAreNotByteCountsReadAsUnknown) {
  const json max = std::numeric_limits<std::int64_t>::max();
  // A null in one of the JSON columns means that the key is left out. The two expected columns
  // differ in how they say unknown: approxBytes is 0 and weightBytes is nullopt. In the first row
  // the sum would wrap to -2, so the total is unknown while the weight size, which fits by itself,
  // is kept.
  const struct {
    const char* name;
    json configSize;   // of config.json
    json weightsSize;  // of model.safetensors
    json usedStorage;
    std::int64_t approxBytes;
    std::optional<std::int64_t> weightBytes;
    // Last and with a default, so that rows without a third size can leave it out.
    json tokenizerSize = nullptr;  // of tokenizer.json
  } cases[] = {
      {"2^63-1 twice", max, max, nullptr, 0, std::numeric_limits<std::int64_t>::max()},
      // Wrapping, three of them would add up to 2^63-3, a size that looks real.
      {"2^63-1 thrice", max, max, nullptr, 0, std::numeric_limits<std::int64_t>::max(), max},
      {"-1", -1, 5, nullptr, 5, 5},
      {"1e30", 1e30, 5, nullptr, 5, 5},
      {"\"12\"", "12", 5, nullptr, 5, 5},
      {"2^63-1 once", max, nullptr, nullptr, std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"usedStorage -1", 3, 5, -1, 8, 5},
      {"usedStorage 1e30", 3, 5, 1e30, 8, 5},
      {"usedStorage \"12\"", 3, 5, "12", 8, 5},
      {"usedStorage 2^63-1", 3, 5, max, std::numeric_limits<std::int64_t>::max(), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json repository = compatibleRepository("mlx-community/Tiny-Model");
    // The key is added just for a real value, so an absent size is tested and not an explicit
    // null.
    if (!c.configSize.is_null()) repository["siblings"][0]["size"] = c.configSize;
    if (!c.weightsSize.is_null()) repository["siblings"][1]["size"] = c.weightsSize;
    if (!c.usedStorage.is_null()) repository["usedStorage"] = c.usedStorage;
    if (!c.tokenizerSize.is_null()) repository["siblings"][2]["size"] = c.tokenizerSize;
    const auto candidate = evaluated(repository);
    EXPECT_EQ(candidate.approxBytes, c.approxBytes);
    EXPECT_EQ(candidate.weightBytes, c.weightBytes);
    // A bad size must not count against the repository. The message is built just when the check
    // fails, so the reason is not read for a compatible candidate.
    EXPECT_TRUE(candidate.isCompatible()) << *candidate.incompatibilityReason;
  }

  // The same overflow rule for parameter counts: two types with 2^63-1 each do not fit in 64 bits,
  // and this name offers no count to use instead.
  json counted = compatibleRepository("mlx-community/Tiny-Model");
  counted["safetensors"] = {{"parameters", {{"BF16", max}, {"F32", max}}}};
  EXPECT_FALSE(evaluated(counted).parameters);
}

TEST(HuggingFaceTextModelDiscovery, ParameterCountTexts) {
  // Values below ten units keep one decimal and larger ones are rounded to whole units: 7.62 gives
  // 7.6B, 70.6 gives 71B. A decimal of zero is dropped, as in 1B, and counts below a million stay
  // plain digits.
  const std::pair<std::int64_t, const char*> human[] = {
      {7'620'000'000, "7.6B"}, {70'600'000'000, "71B"}, {1'000'000'000, "1B"},
      {494'300'000, "494M"},   {1'500'000, "1.5M"},     {999'999, "999999"},
  };
  // Under a locale with a decimal comma, formatting that followed it would give "7,6B".
  testing::ScopedCommaDecimalLocale comma;
  for (const auto& [count, text] : human) EXPECT_EQ(Discovery::humanParameterCount(count), text);
  // The unit letter is put in upper case; a text without one, such as "8x7", passes unchanged.
  const std::pair<const char*, const char*> normalized[] = {
      {"7b", "7B"}, {"350m", "350M"}, {"1.5B", "1.5B"}, {"8x7", "8x7"}, {"", ""}};
  for (const auto& [text, expected] : normalized) EXPECT_EQ(Discovery::normalizedParameterCount(text), expected);
}

// Details requests answered from a script: each batch is held until all of its requests
// have arrived, which shows they run side by side and that no batch overlaps the next.
class BatchingHub {
 public:
  explicit BatchingHub(std::vector<json> listing) : listing_(std::move(listing)) {}

  std::shared_ptr<FakeHTTPTransport> transport() {
    // Holds this, so the hub has to outlive the transport and any search that uses it.
    return std::make_shared<FakeHTTPTransport>([this](const HTTPRequest& request) -> std::pair<std::string, int> {
      // The listing is answered before the lock is taken and is not counted as a details request.
      if (request.url.find("?search=") != std::string::npos) return {json(listing_).dump(), 200};
      std::unique_lock lock(mutex_);
      const size_t index = detailsURLs.size();
      detailsURLs.push_back(request.url);
      finishedBeforeStart.push_back(finished_);
      // The number of arrivals that completes this request's batch. With 10 expected, index 2
      // gives 6, and index 7 gives (7 / 6 + 1) * 6 = 12, cut to 10 so that the short last batch
      // does not wait for requests that will not come.
      const size_t batchEnd = std::min(expectedDetails, (index / 6 + 1) * 6);
      arrived_.notify_all();
      // Waiting releases the mutex, which lets the rest of the batch in. If requests came one by
      // one, the time limit would let the test go on and fail its counts instead of hanging.
      arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return detailsURLs.size() >= batchEnd; });
      // Runs with the mutex held, and can run once for each request of the batch, since each sees
      // the full count on waking. The callback therefore has to bear repeated calls and must not
      // wait for another request.
      if (onBatchArrived && detailsURLs.size() == batchEnd) onBatchArrived();
      ++finished_;
      // Gives no file sizes, so the completed size comes from usedStorage and
      // sizeIsRepositoryStorage turns true. The tests use that flag to tell which candidates were
      // completed.
      return {R"({"usedStorage": 5000000000, "siblings": [{"rfilename": "config.json"}]})", 200};
    });
  }

  // Has to be set before the search: at 0 each batch end is 0 and no request waits.
  size_t expectedDetails = 0;
  std::function<void()> onBatchArrived;
  std::vector<std::string> detailsURLs;
  // Filled together with detailsURLs: entry i is the number of details requests already finished
  // when request i arrived.
  std::vector<size_t> finishedBeforeStart;

 private:
  std::vector<json> listing_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  size_t finished_ = 0;
};

TEST(HuggingFaceTextModelDiscovery, SizesAreCompletedInBatchesOfSix) {
  std::vector<json> listing;
  for (int i = 0; i < 10; ++i) listing.push_back(compatibleRepository("mlx-community/Model-" + std::to_string(i)));
  json incompatible = compatibleRepository("mlx-community/Disabled");
  incompatible["disabled"] = true;
  // Placed among the first six so that a search counting it towards a batch, or asking for its
  // details, would give other numbers below.
  listing.insert(listing.begin() + 3, incompatible);

  BatchingHub hub(listing);
  hub.expectedDetails = 10;
  // No base address is passed, so this also covers the default host checked below.
  const auto candidates = Discovery(hub.transport()).search("model", HuggingFaceTextModelSort::newest, 30);
  ASSERT_EQ(hub.detailsURLs.size(), 10u);
  // The first six start with nothing finished, so they overlap. The last four each see 6 finished,
  // so the second batch waits for the whole first one.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(hub.finishedBeforeStart[i], i < 6 ? 0u : 6u) << i;
  for (const auto& url : hub.detailsURLs) {
    EXPECT_TRUE(url.starts_with("https://huggingface.co/api/models/mlx-community/Model-")) << url;
    EXPECT_TRUE(url.ends_with("?blobs=true")) << url;
  }
  ASSERT_EQ(candidates.size(), 11u);
  // The result keeps the listing order, although the details requests of a batch may arrive in
  // another order.
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(candidates[i].repoID, "mlx-community/Model-" + std::to_string(i));
    EXPECT_EQ(candidates[i].approxBytes, 5'000'000'000);
    EXPECT_TRUE(candidates[i].sizeIsRepositoryStorage);
  }
  EXPECT_EQ(candidates[10].repoID, "mlx-community/Disabled");
  EXPECT_EQ(candidates[10].approxBytes, 0);

  // A stop during the first batch keeps its sizes and sends no second batch.
  BatchingHub stopped(listing);
  stopped.expectedDetails = 10;
  std::stop_source stop;
  // The stop comes once all six requests of the first batch are in and before the first is
  // answered. Asking again has no further effect, so the repeated calls do no harm.
  stopped.onBatchArrived = [&] { stop.request_stop(); };
  const auto kept = Discovery(stopped.transport()).search("model", HuggingFaceTextModelSort::newest, 30, stop.get_token());
  EXPECT_EQ(stopped.detailsURLs.size(), 6u);
  ASSERT_EQ(kept.size(), 11u);
  // Models 0 to 5 keep the sizes from the batch that was under way. Models 6 to 9 stay in the
  // result without one, so a stop shortens the work and not the list.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(kept[i].sizeIsRepositoryStorage, i < 6) << i;
}

}  // namespace
}  // namespace kestrova
