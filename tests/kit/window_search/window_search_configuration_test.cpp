/*
 * Pins down the window-search settings from their defaults through JSON to the values derived from
 * them. Decoding and range checking are separate steps: decoding replaces a value of the wrong
 * type by its default but keeps an out-of-range number, and validated() returns a copy with the
 * numbers brought into range. Code that reads stored settings needs both, in that order. Many
 * tests build the expected settings from a fresh default object and change a few fields, so a
 * field altered by accident fails them too. The last test covers the provenance record, which is
 * derived from the settings and the outcome of a description.
 */
#include "kit/window_search/window_search_configuration.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using nlohmann::json;
using W = WindowSearchConfiguration;

TEST(WindowSearchConfiguration, Defaults) {
  const W& d = W::default_();
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.describeBackend, W::DescribeBackend::ocrOnly);
  // The eight identities of the other platform, each Linux application's class beside it,
  // then the classes of the Linux desktops' own password and key stores.
  const std::vector<std::string> earlier = {"com.1password.1password", "1Password", "com.agilebits.onepassword7",
                                            "com.bitwarden.desktop", "Bitwarden", "com.lastpass.LastPass",
                                            "in.sinew.Enpass-Desktop", "Enpass", "org.keepassxc.keepassxc",
                                            "KeePassXC", "com.apple.Passwords", "com.apple.wallet"};
  // Vectors compare element by element, so the order of the built-in names is fixed as well: these
  // twelve first, then the six added below.
  std::vector<std::string> builtin = earlier;
  builtin.insert(builtin.end(),
                 {"Seahorse", "kwalletmanager5", "KeePass2", "Gcr-prompter", "Pinentry-gtk-2", "pinentry-qt"});
  EXPECT_EQ(d.sensitiveBundleDenylist, builtin);
  // A stored list keeps what it holds.
  const json stored = {{"sensitiveBundleDenylist", earlier}};
  // A stored list of the earlier twelve names stays at twelve; the six later defaults are not
  // merged into it.
  EXPECT_EQ(stored.get<W>().sensitiveBundleDenylist, earlier);
  EXPECT_EQ(d.maxResults, 8);
  EXPECT_EQ(d.pickerLimit, 6);
  EXPECT_EQ(d.autoPickConfidence, 80);
  EXPECT_EQ(d.autoPickMargin, 0.2);
  EXPECT_EQ(d.vlmMaxTokens, 1024);
  EXPECT_EQ(d.captureScale, 0.5);
  EXPECT_EQ(d.describePromptID, "describe.affordance-dense");
  EXPECT_EQ(d.describeSystemPrompt.size(), 761u);  // bytes; 757 characters
  EXPECT_TRUE(d.isValid());
  // With no keys at all, every field takes its default.
  EXPECT_EQ(json::object().get<W>(), d);
  // One key for each of the 24 fields that RoundTripsEveryField sets, written even at default
  // values. A new field changes this count and belongs in that test too.
  EXPECT_EQ(json(d).size(), 24u);
}

// Every key on its own: a value that does not decode takes its default alone, and the
// endpoint and denylist beside it are kept.
TEST(WindowSearchConfiguration, EachBadValueCostsOnlyItself) {
  // Mixes the ways a value can fail: unknown enum names, a wrong type, null, and lists or objects
  // whose contents don't read. Only "enabled" is good, so the result must be the defaults with
  // that one flag set.
  const W tolerant = json::parse(R"({"describeBackend":"cloud","captureScope":1,"observability":"loud",
      "autoPick":null,"vlmRuntime":"onnx","textSearchHotkey":{"modifiers":["hyper"]},"api":["x"],
      "userPrompts":[{"id":"x"}],"maxResults":null,"enabled":true})").get<W>();
  W expected;
  expected.enabled = true;
  EXPECT_EQ(tolerant, expected);

  const APIEndpointConfig endpoint{"http://localhost:1234/v1", "k", "vlm"};
  // Each text breaks one key. Nothing is coerced: "8" is not a number, 8.5 is not cut to 8, and 1
  // is not true. A denylist of [1], in which no name reads, gives the built-in list rather than an
  // empty one, while a list with some readable names, as checked below, keeps just those.
  for (const char* text : {R"({"maxResults":"8"})", R"({"maxResults":8.5})", R"({"enabled":1})",
                           R"({"captureScale":"0.5"})", R"({"describePromptID":false})",
                           R"({"sensitiveBundleDenylist":"a"})", R"({"sensitiveBundleDenylist":[1]})"}) {
    json j = json::parse(text);
    j["api"] = endpoint;
    W kept;
    kept.api = endpoint;
    EXPECT_EQ(j.get<W>(), kept) << text;
  }
  // A denylist keeps the names that read.
  EXPECT_EQ(json::parse(R"({"sensitiveBundleDenylist":["my.bank",1,"Vault"]})").get<W>().sensitiveBundleDenylist,
            (std::vector<std::string>{"my.bank", "Vault"}));
  // The tolerance works key by key; a document that is not an object still throws.
  EXPECT_ANY_THROW(json::parse("[]").get<W>());
  // Right type, wrong range: 0 and 99 survive decoding. validated() then raises maxResults to 1,
  // and the picker limit, which may not exceed it, drops from 99 to 1.
  const W replaced = json::parse(R"({"sensitiveBundleDenylist":["a"],"maxResults":0,"pickerLimit":99})").get<W>();
  EXPECT_EQ(replaced.sensitiveBundleDenylist, std::vector<std::string>{"a"});
  EXPECT_EQ(replaced.maxResults, 0);
  EXPECT_EQ(replaced.pickerLimit, 99);
  EXPECT_EQ(replaced.validated().maxResults, 1);
  EXPECT_EQ(replaced.validated().pickerLimit, 1);
}

// Sets every field, so that one forgotten by the encoder or decoder shows up as a difference. A
// field added to the settings should get a value other than its default here, or its loss would go
// unnoticed.
TEST(WindowSearchConfiguration, RoundTripsEveryField) {
  W value;
  value.enabled = true;
  value.describeBackend = W::DescribeBackend::remoteAPI;
  value.captureOnSearch = false;
  value.captureScope = W::CaptureScope::allWindows;
  // Out of alphabetical order on purpose of the check: the list must come back unsorted.
  value.sensitiveBundleDenylist = {"b", "a"};
  value.maxResults = 20;
  value.observability = W::ObservabilityTier::trace;
  value.pickerLimit = 3;
  value.autoPick = W::AutoPickPolicy::whenConfident;
  value.autoPickConfidence = 55;
  value.autoPickMargin = 1.25;
  value.indexTabs = true;
  value.textSearchHotkey = HotKey{KeyCode::space, Modifier::command};
  value.voiceSearchHotkey = HotKey{std::nullopt, Modifier::option | Modifier::rightOption};
  value.vlmModel = "owner/model";
  value.vlmRuntime = W::VlmRuntime::gguf;
  value.vlmMaxTokens = 64;
  value.captureScale = 0.75;
  value.api = {"https://api.example.com/v1", "key", "m"};
  value.describeBlocking = true;
  value.describeMaxWindows = 3;
  value.describeSystemPrompt = "keywords";
  value.describePromptID = "mine";
  value.userPrompts = {PromptEntry{"mine", "Mine", "my text", PromptKind::describe, false, "", {"x"}}};
  // Goes through text rather than just a JSON value, so the printing and parsing of numbers and
  // strings are covered as well.
  const W decoded = json::parse(json(value).dump()).get<W>();
  EXPECT_EQ(decoded, value);
  EXPECT_EQ(std::hash<W>{}(decoded), std::hash<W>{}(value));
  // Unequal values may share a hash in general; this check rules out a hash that ignores the
  // fields.
  EXPECT_NE(std::hash<W>{}(decoded), std::hash<W>{}(W::default_()));
}

TEST(WindowSearchConfiguration, Validation) {
  // Both functions edit a default object: one makes the settings to validate, the other the
  // settings that should come out.
  struct Case {
    const char* name;
    std::function<void(W&)> input;
    std::function<void(W&)> expected;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The picker limit has two ceilings, 12 and the corrected maxResults: 20 with 80 results gives
  // 12 with 50, but 6 with 4 results gives 4. NaN fails every ordered comparison, so a plain clamp
  // would let it through; it must become the lower bound, while infinities go to the nearer end. A
  // prompt of nothing but whitespace returns to the default, yet a usable one keeps its outer
  // spaces. Repeated denylist names are dropped after the first, and "a" and "A" count as
  // different names.
  const std::vector<Case> cases{
      {"picker above results", [](W& w) { w.maxResults = 4; w.pickerLimit = 6; },
       [](W& w) { w.maxResults = 4; w.pickerLimit = 4; }},
      {"both high", [](W& w) { w.maxResults = 80; w.pickerLimit = 20; },
       [](W& w) { w.maxResults = 50; w.pickerLimit = 12; }},
      {"picker negative", [](W& w) { w.pickerLimit = -3; }, [](W& w) { w.pickerLimit = 1; }},
      {"margin low", [](W& w) { w.autoPickMargin = -0.5; }, [](W& w) { w.autoPickMargin = 0; }},
      {"margin high", [](W& w) { w.autoPickMargin = 12.5; }, [](W& w) { w.autoPickMargin = 10; }},
      {"margin NaN", [nan](W& w) { w.autoPickMargin = nan; }, [](W& w) { w.autoPickMargin = 0; }},
      {"margin inf", [inf](W& w) { w.autoPickMargin = inf; }, [](W& w) { w.autoPickMargin = 10; }},
      {"confidence", [](W& w) { w.autoPickConfidence = 0; }, [](W& w) { w.autoPickConfidence = 1; }},
      {"confidence high", [](W& w) { w.autoPickConfidence = 250; }, [](W& w) { w.autoPickConfidence = 100; }},
      {"scale zero", [](W& w) { w.captureScale = 0; }, [](W& w) { w.captureScale = 0.1; }},
      {"scale high", [](W& w) { w.captureScale = 3; }, [](W& w) { w.captureScale = 1.0; }},
      {"scale NaN", [nan](W& w) { w.captureScale = nan; }, [](W& w) { w.captureScale = 0.1; }},
      {"scale -inf", [inf](W& w) { w.captureScale = -inf; }, [](W& w) { w.captureScale = 0.1; }},
      {"tokens", [](W& w) { w.vlmMaxTokens = 8; }, [](W& w) { w.vlmMaxTokens = 16; }},
      {"tokens high", [](W& w) { w.vlmMaxTokens = 4096; }, [](W& w) { w.vlmMaxTokens = 2048; }},
      {"windows", [](W& w) { w.describeMaxWindows = 0; }, [](W& w) { w.describeMaxWindows = 1; }},
      {"windows high", [](W& w) { w.describeMaxWindows = 99; }, [](W& w) { w.describeMaxWindows = 50; }},
      {"blank prompt", [](W& w) { w.describeSystemPrompt = " \n\t "; }, [](W&) {}},
      {"prompt kept", [](W& w) { w.describeSystemPrompt = "  keys \n"; },
       [](W& w) { w.describeSystemPrompt = "  keys \n"; }},
      {"denylist", [](W& w) { w.sensitiveBundleDenylist = {"a", "b", "a", "A", ""}; },
       [](W& w) { w.sensitiveBundleDenylist = {"a", "b", "A", ""}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    W input, expected;
    c.input(input);
    c.expected(expected);
    EXPECT_EQ(input.validated(), expected);
    // Validating twice must change nothing. This also shows that the expected values lie within
    // the accepted ranges themselves.
    EXPECT_EQ(expected.validated(), expected);
  }
}

// Covers what is derived from the settings: the label follows the chosen backend, and the prompt
// follows the selected id and, for the default selection, the model.
TEST(WindowSearchConfiguration, LabelsPromptsAndSensitivity) {
  W w;
  EXPECT_EQ(w.describeModelLabel(), std::nullopt);
  w.describeBackend = W::DescribeBackend::onDeviceVLM;
  EXPECT_EQ(w.describeModelLabel(), "Qwen3-VL-4B-Instruct-MLX-6bit");
  w.describeBackend = W::DescribeBackend::remoteAPI;
  EXPECT_EQ(w.describeModelLabel(), "API");
  // Until a model is named, the API backend shows the general label "API"; afterwards it shows the
  // model's name.
  w.api.model = "gpt-vision";
  EXPECT_EQ(w.describeModelLabel(), "gpt-vision");

  // The default selection defers to the model's preferred prompt.
  const W d;
  // The default id leaves the choice to the model: this one has a preferred prompt,
  // describe.concise, and the unknown one below gets the general default.
  EXPECT_EQ(d.effectiveDescribePrompt("mlx-community/LFM2-VL-450M-8bit"),
            PromptLibrary::entry("describe.concise", PromptKind::describe, {}, std::nullopt)->text);
  EXPECT_EQ(d.effectiveDescribePrompt("unknown/model"), W::defaultDescribePrompt());
  W custom;
  // This id selects the text in describeSystemPrompt, which then wins over the preference of the
  // same model.
  custom.describePromptID = "describe.custom";
  custom.describeSystemPrompt = "my keywords";
  EXPECT_EQ(custom.effectiveDescribePrompt("mlx-community/LFM2-VL-450M-8bit"), "my keywords");
  // An id that no longer names a prompt falls back to the default text. The custom text is still
  // set but is not used, because only its own id selects it.
  custom.describePromptID = "deleted";
  EXPECT_EQ(custom.effectiveDescribePrompt("x"), W::defaultDescribePrompt());

  EXPECT_FALSE(W::isSensitive(std::nullopt, {""}));
  EXPECT_TRUE(W::isSensitive(std::string("com.apple.wallet"), {"com.apple.wallet"}));
  // Names match exactly, letter case included, in keeping with validated(), which treats "a" and
  // "A" as two names.
  EXPECT_FALSE(W::isSensitive(std::string("COM.APPLE.WALLET"), {"com.apple.wallet"}));
}

TEST(AnalysisProvenance, ForOutcome) {
  struct Case {
    W::DescribeBackend backend;
    std::string apiModel;
    bool ready;
    bool produced;
    std::string label;
    std::optional<std::string> model;
  };
  // The label reports what really described the window, not just what was configured. The ready
  // flag matters for the on-device model: false turns it into "OCR only", while the local API
  // keeps its label. If nothing was produced, even a configured remote API is recorded as "OCR
  // only". The ocrOnly row has an API model "m" set, and it must not leak into the record.
  const std::vector<Case> cases{
      {W::DescribeBackend::off, "", true, true, "OCR only", std::nullopt},
      {W::DescribeBackend::ocrOnly, "m", true, true, "OCR only", std::nullopt},
      {W::DescribeBackend::onDeviceVLM, "", true, true, "on-device VLM", "Qwen3-VL-4B-Instruct-MLX-6bit"},
      {W::DescribeBackend::onDeviceVLM, "", false, true, "OCR only", std::nullopt},
      {W::DescribeBackend::localAPI, "llava", false, true, "local API", "llava"},
      {W::DescribeBackend::remoteAPI, "", true, true, "remote API", std::nullopt},
      {W::DescribeBackend::remoteAPI, "m", true, false, "OCR only", std::nullopt},
  };
  for (const auto& c : cases) {
    W w;
    w.describeBackend = c.backend;
    w.api.model = c.apiModel;
    // 512 dimensions are passed in each time, yet the record must not take them up, as no embedder
    // goes with them.
    const auto p = AnalysisProvenance::forOutcome(w, c.ready, c.produced, 512);
    EXPECT_EQ(p.describeBackendLabel, c.label);
    EXPECT_EQ(p.describeModelID, c.model);
    // Linux reads text with Tesseract and has no embedder: no embedder fact is recorded.
    EXPECT_EQ(p.ocrEngine, "Tesseract");
    EXPECT_EQ(p.embedder, std::nullopt);
    EXPECT_EQ(p.embedderDims, std::nullopt);
    EXPECT_EQ(p.embedderText(), std::nullopt);
  }
  AnalysisProvenance p;
  EXPECT_TRUE(p.isEmpty());
  // Absent members leave no keys, so an empty record is an empty object.
  EXPECT_EQ(json(p), json::object());
  p.describeBackendLabel = "on-device VLM";
  p.describeModelID = "Qwen3-VL-4B-Instruct-MLX-6bit";
  // Label and model id are joined by a middle dot, U+00B7.
  EXPECT_EQ(p.describeText(), "on-device VLM \u00b7 Qwen3-VL-4B-Instruct-MLX-6bit");
  EXPECT_EQ(p.shortBadge(), "VLM");
  // The badge depends on the model id as well as the label: once the id is cleared, it falls from
  // "VLM" to "OCR" and the separator goes too.
  p.describeModelID = "";
  EXPECT_EQ(p.describeText(), "on-device VLM");
  EXPECT_EQ(p.shortBadge(), "OCR");
  EXPECT_EQ(json(p).get<AnalysisProvenance>(), p);
  p.embedder = "all-MiniLM-L6-v2";
  p.embedderDims = 512;
  // The dimensions follow the name in parentheses with a "d", so 512 reads as "(512d)".
  EXPECT_EQ(p.embedderText(), "all-MiniLM-L6-v2 (512d)");
}

}  // namespace
}  // namespace kestrova
