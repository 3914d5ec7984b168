// What the readers of outside input cost as their input grows: config.json and
// preferences.json, a vocabulary file, the rewrite preset catalog, a desktop entry, a
// chat-completion reply and an error body, a streamed reply arriving one byte at a time,
// a hub listing and instance-socket frames. Each runs at 64 KiB, 256 KiB and 1 MiB; the
// fitted complexity (and the time at 1 MiB, which must stay well under a second) shows
// whether the time grows with the input or faster.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/config/configuration_store.h"
#include "kit/http/fake_http_transport.h"
#include "kit/http/line_splitter.h"
#include "kit/http/openai_client_error.h"
#include "kit/http/openai_sse_parser.h"
#include "kit/http/openai_wire_types.h"
#include "kit/model_hub/hugging_face_text_model_discovery.h"
#include "kit/support/log.h"
#include "kit/support/preferences_store.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "kit/transcript/transcript_vocabulary_document.h"
#include "platform/xdg/instance_channel.h"
#include "platform/xdg/key_file.h"

namespace {

using namespace kestrova;
namespace fs = std::filesystem;
using nlohmann::json;

// The benchmarks' own folder, removed at the end.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp writes the unique name over the six X's in place, so it needs this writable string;
    // runs side by side get separate folders.
    std::string pattern = (fs::temp_directory_path() / "kestrova-readers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    // With an error code the removal reports failure without throwing, which in a destructor would
    // end the process.
    std::error_code error;
    fs::remove_all(path, error);
  }
};

const fs::path& folder() {
  // Made on the first call and destroyed at normal exit, so the returned reference holds for as
  // long as the benchmarks run.
  static const Folder value;
  return value.path;
}

fs::path written(const std::string& name, const std::string& bytes) {
  const fs::path path = folder() / name;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before
  // anyone gets the path. A later size writes over the same name.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Repeats `piece(i)` until the text holds at least `bytes`, between a head and a tail.
template <class Piece>
std::string grown(std::size_t bytes, const std::string& head, Piece piece, const std::string& tail,
                  const std::string& separator = ",") {
  std::string text = head;
  // The head counts toward `bytes` but the tail does not, and the last piece is never cut, so the
  // result overshoots. With 10 bytes, head "[", pieces "abcd" and tail "]", the text goes from 1
  // to 5 to 10 and ends at 11. The separator precedes each piece but the first, which keeps JSON
  // lists free of a trailing comma.
  for (int i = 0; text.size() < bytes; ++i) text += (i > 0 ? separator : "") + piece(i);
  return text + tail;
}

template <class Body>
void perByte(benchmark::State& state, const std::string& input, Body body) {
  for (auto _ : state) body(input);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
  // The fit uses the real length and not the requested size, as the inputs overshoot or fall short
  // of it a little.
  state.SetComplexityN(static_cast<int64_t>(input.size()));
}

void quietLog() {
  // The initialiser runs on the first call only, so repeated calls keep the same sink.
  static const auto sink = [] {
    auto value = std::make_shared<CapturingLogSink>(LogLevel::fault);
    setLogSink(value);
    return value;
  }();
  (void)sink;
}

std::string preset(int i) {
  return json{{"id", "user." + std::to_string(i)}, {"name", "Preset " + std::to_string(i)}, {"summary", "s"},
              {"category", "custom"}, {"systemPrompt", std::string(200, 'p')}, {"userPromptTemplate", "{{transcript}}"}}
      .dump();
}

void BM_ConfigurationFile(benchmark::State& state) {
  quietLog();
  const std::string text = grown(state.range(0), R"({"speechToText":{"transcriptProcessing":{"userPromptPresets":[)",
                                 preset, "]}}}");
  FileConfigurationStore store(written("config.json", text));
  // The input reaches the store through the file written above; here the text serves only for its
  // size, and the body ignores it.
  perByte(state, text, [&](const std::string&) { benchmark::DoNotOptimize(store.load()); });
}

void BM_PreferencesFile(benchmark::State& state) {
  const std::string text =
      grown(state.range(0), "{", [](int i) { return "\"key." + std::to_string(i) + "\":" + std::to_string(i); },
            R"(,"com.tarq.kestrova.transcriptChooser.collapseMaxPhrase":4})");
  // The store is built once, outside the timed loop. What is timed is the lookup of a key that
  // stands after all the generated ones.
  const PreferencesStore store(written("preferences.json", text));
  perByte(state, text, [&](const std::string&) {
    benchmark::DoNotOptimize(store.integer("com.tarq.kestrova.transcriptChooser.collapseMaxPhrase"));
  });
}

void BM_VocabularyFile(benchmark::State& state) {
  // Each trigger carries its index, so no two replacements are alike.
  const std::string text = grown(
      state.range(0), R"({"version":1,"configuration":{"replacements":[)",
      [](int i) { return R"({"trigger":"word )" + std::to_string(i) + R"(","replacement":"Word"})"; }, "]}}");
  perByte(state, text, [](const std::string& input) { benchmark::DoNotOptimize(TranscriptVocabularyDocument::read(input)); });
}

void BM_PresetCatalog(benchmark::State& state) {
  const auto entry = [](int i) {
    // Only the first entry takes the fixed id; the rest count up from rewrite.p1, so ids stay
    // unique.
    return json{{"id", i == 0 ? std::string("rewrite.faithful-cleanup") : "rewrite.p" + std::to_string(i)},
                {"name", "Preset " + std::to_string(i)}, {"summary", "s"}, {"category", "cleanup"},
                {"intensity", "light"}, {"systemPrompt", "Fix it."}, {"userPromptTemplate", "{{transcript}}"},
                {"examples", json::array({{{"before", "a"}, {"after", "b"}}, {{"before", "c"}, {"after", "d"}}})}}
        .dump();
  };
  const std::string text = grown(state.range(0), R"({"schemaVersion":2,"presets":[)", entry, "]}");
  perByte(state, text, [](const std::string& input) {
    benchmark::DoNotOptimize(TranscriptRewritePresetLibrary::decodeBundledCatalog(input));
  });
}

void BM_DesktopEntry(benchmark::State& state) {
  const std::string text = grown(
      state.range(0), "[Desktop Entry]\nType=Application\n",
      [](int i) { return "Name[l" + std::to_string(i) + "]=Name with\\sescapes\\n " + std::to_string(i); }, "\n", "\n");
  perByte(state, text, [](const std::string& input) {
    const auto file = xdg::KeyFile::parse(input);
    // The file has only names such as Name[l7], so by the desktop entry rules this locale has to
    // fall back to its bare language, l7. The value found also holds escapes to undo.
    benchmark::DoNotOptimize(file->localeString("Desktop Entry", "Name", "l7_XX.UTF-8@mod"));
  });
}

void BM_ChatCompletionReply(benchmark::State& state) {
  // The reply grows by whole choices, each with its own text and tool call, and not by one longer
  // string.
  const std::string text = grown(
      state.range(0), R"({"choices":[)",
      [](int i) {
        return R"({"message":{"content":"part )" + std::to_string(i) +
               R"(","tool_calls":[{"function":{"name":"computer","arguments":"{}"}}]}})";
      },
      "]}");
  perByte(state, text, [](const std::string& input) { benchmark::DoNotOptimize(decodeChatCompletionResponse(input)); });
}

void BM_ErrorBody(benchmark::State& state) {
  // Here a single string grows while the structure stays the same: 24 bytes of JSON surround it,
  // so 64 KiB gives 65560 bytes.
  const std::string text = R"({"error":{"message":")" + std::string(state.range(0), 'x') + "\"}}";
  perByte(state, text, [](const std::string& input) { benchmark::DoNotOptimize(OpenAIClientError::serverMessage(input)); });
}

// A streamed reply whose bytes arrive one at a time, through the line splitter and the
// event parser as a client reads it, and straight into the event parser.
void BM_StreamedReplyByteByByte(benchmark::State& state) {
  // One line just under the longest the line splitter takes.
  const std::string text = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(state.range(0) - 64, 'x') +
                           "\"}}]}\n\ndata: [DONE]\n";
  // The first line is 39 bytes of opening, the filler and 5 of closing, which makes it 20 bytes
  // shorter than the requested size. Splitter and parsers are made anew for each pass, so no
  // partial line carries over.
  perByte(state, text, [](const std::string& input) {
    LineSplitter splitter;
    OpenAISSEParser lines, bytes;
    for (const char c : input) {
      // The newline is put back because the splitter hands out lines without it. The time covers
      // both routes, this one and the direct one below.
      for (auto& line : splitter.feed(std::string_view(&c, 1))) benchmark::DoNotOptimize(lines.feed(line + "\n"));
      benchmark::DoNotOptimize(bytes.feed(std::string_view(&c, 1)));
    }
  });
}

void BM_HubListing(benchmark::State& state) {
  const std::string text = grown(
      state.range(0), "[",
      [](int i) {
        return R"({"id":"owner/model-)" + std::to_string(i) +
               R"(","pipeline_tag":"text-generation","tags":["mlx"],"config":{"model_type":"qwen2"},)"
               R"("usedStorage":1000,"siblings":[{"rfilename":"config.json","size":10},)"
               R"({"rfilename":"model.safetensors","size":100},{"rfilename":"tokenizer.json","size":5}]})";
      },
      "]");
  // The transport is given the whole listing up front. The host ends in .invalid, a reserved name
  // that does not resolve, so no real hub can be involved.
  auto transport = std::make_shared<FakeHTTPTransport>(text, 200);
  const HuggingFaceTextModelDiscovery discovery(transport, "https://hub.invalid");
  perByte(state, text, [&](const std::string&) {
    benchmark::DoNotOptimize(discovery.search("model", HuggingFaceTextModelSort::mostLiked, 100));
  });
}

// Frames of the largest size the protocol takes, arriving one byte at a time.
void BM_InstanceFramesByteByByte(benchmark::State& state) {
  // The JSON around the filler takes 55 bytes, so the payload ends 5 bytes under kMaxFrame.
  const std::string one = xdg::instance_wire::frame(
      R"({"action":"openURL","argument":"kestrova://mm/use?id=)" + std::string(xdg::instance_wire::kMaxFrame - 60, 'a') +
      "\"}");
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += one;
  perByte(state, text, [&](const std::string& input) {
    // The text is whole copies of one frame, so steps of its size land on frame starts and the
    // inner loop stays within the input. Each frame gets a fresh reader, whose payload is taken
    // after the last byte.
    for (std::size_t at = 0; at < input.size(); at += one.size()) {
      xdg::instance_wire::FrameReader reader;
      for (std::size_t i = at; i < at + one.size(); ++i) reader.feed(std::string_view(&input[i], 1));
      benchmark::DoNotOptimize(xdg::instance_wire::decodeRequest(reader.payload()));
    }
  });
}

// The multiplier of 4 gives exactly three sizes: 65536, 262144 and 1048576. oN fixes the fitted
// curve to a straight line, so faster growth shows as a large RMS error and not as another
// complexity class.
#define READER_BENCHMARK(name) \
  BENCHMARK(name)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)

READER_BENCHMARK(BM_ConfigurationFile);
READER_BENCHMARK(BM_PreferencesFile);
READER_BENCHMARK(BM_VocabularyFile);
READER_BENCHMARK(BM_PresetCatalog);
READER_BENCHMARK(BM_DesktopEntry);
READER_BENCHMARK(BM_ChatCompletionReply);
READER_BENCHMARK(BM_ErrorBody);
READER_BENCHMARK(BM_StreamedReplyByteByByte);
READER_BENCHMARK(BM_HubListing);
READER_BENCHMARK(BM_InstanceFramesByteByByte);

}  // namespace
