// Where long takes are cut: on made-up levels (a frame's energy, 10 ms each) with speech,
// its brief dips and pauses where the test wants them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/pocketsphinx/speech_pauses.h"

namespace kestrova::pocketsphinx {
namespace {

// A stretch of a made-up take: speech with a dip of `dip` frames in every 60 (the
// closure before a "t" or a "p"), or a pause.
struct Stretch {
  bool speech;
  std::size_t frames;
  std::size_t dip = 12;
};
Stretch speech(std::size_t frames, std::size_t dip = 12) { return {true, frames, dip}; }
Stretch pause(std::size_t frames) { return {false, frames}; }

std::vector<float> levelsOf(const std::vector<Stretch>& stretches) {
  static constexpr float kVoiced[] = {58, 63, 66, 61, 55};
  static constexpr float kQuiet[] = {19, 21, 20};
  std::vector<float> levels;
  for (const Stretch& stretch : stretches) {
    for (std::size_t i = 0; i < stretch.frames; ++i) {
      if (!stretch.speech) {
        levels.push_back(kQuiet[levels.size() % 3]);
      } else {
        levels.push_back(i % 60 >= 24 && i % 60 < 24 + stretch.dip ? 25.0f : kVoiced[levels.size() % 5]);
      }
    }
  }
  return levels;
}

using Bounds = std::vector<std::size_t>;

// Where a take heard a second of frames at a time is cut: each utterance at the first
// pause after kShortest frames of it.
constexpr std::size_t kShortest = 300;
Bounds cutsOf(const std::vector<float>& take) {
  Bounds cuts{0};
  HeardLevels heard;
  std::optional<PauseFinder> finder(std::in_place, 0, kShortest);
  for (float level : take) {
    heard.add(level);
    if (heard.size() % 100 != 0) continue;
    if (const auto cut = finder->cut(heard, cuts.back())) {
      cuts.push_back(*cut);
      finder.emplace(*cut, kShortest);
    }
  }
  return cuts;
}

TEST(SpeechPausesTest, ATakeBeingRecordedEndsItsUtteranceAtTheFirstPauseAfterTheShortest) {
  // Pauses at [200, 230), [480, 520) and [1200, 1225).
  const std::vector<float> take = levelsOf({speech(200), pause(30), speech(250), pause(40), speech(680, 19), pause(25)});
  // Frames heard so far, where the utterance began, what is searched: the cut.
  const struct {
    const char* name;
    std::size_t heard, start, from;
    std::optional<std::size_t> cut;
  } cases[] = {
      {"a pause before the shortest does not end it", 480, 0, 0, std::nullopt},
      {"a pause heard only in part is no pause yet", 499, 0, 0, std::nullopt},
      {"the pause after it, 0.1 s in, with 0.1 s of it after the cut", 500, 0, 0, 490},
      {"searched past that: no earlier than the search", 520, 0, 495, 495},
      {"searched too far into the pause for 0.1 s of it to follow", 520, 0, 515, std::nullopt},
      {"dips in speech that runs on are no pause", 1190, 510, 520, std::nullopt},
      {"the pause at the end", 1225, 510, 1100, 1210},
  };
  for (const auto& c : cases) {
    // Heard as the decoding hears it: a second of frames at a time.
    HeardLevels heard;
    PauseFinder finder(c.start, kShortest);
    std::optional<std::size_t> cut;
    for (std::size_t at = 0; at < c.heard; ++at) {
      heard.add(take[at]);
      if (heard.size() % 100 == 0 || at + 1 == c.heard) cut = finder.cut(heard, std::min(c.from, heard.size()));
    }
    EXPECT_EQ(cut, c.cut) << c.name;
  }
  // A cut found stays, whatever is heard after it.
  HeardLevels heard;
  PauseFinder finder(0, kShortest);
  for (std::size_t at = 0; at < 500; ++at) heard.add(take[at]);
  ASSERT_EQ(finder.cut(heard, 0), 490u);
  for (std::size_t at = 500; at < take.size(); ++at) heard.add(take[at]);
  EXPECT_EQ(finder.cut(heard, 495), 490u);
}

TEST(SpeechPausesTest, TheThresholdKeptAsFramesComeIsTheOneOfAllFramesHeard) {
  // Levels in no order, repeats among them, and a take that starts with silence.
  std::vector<float> levels = levelsOf({pause(45), speech(130, 20), pause(33), speech(70)});
  std::uint32_t noise = 7;
  for (float& level : levels) {
    noise = noise * 1664525u + 1013904223u;
    level += static_cast<float>(noise >> 28);
  }
  HeardLevels heard;
  for (std::size_t at = 0; at < levels.size(); ++at) {
    heard.add(levels[at]);
    ASSERT_EQ(heard.threshold(), quietThreshold(std::span<const float>(levels).first(at + 1))) << "frame " << at;
  }
}

TEST(SpeechPausesTest, FindsTheSamePausesAtAnyInputLevelAndWhenClipped) {
  const std::vector<float> take =
      levelsOf({speech(250), pause(30), speech(250), pause(30), speech(450), pause(30), speech(400)});
  const Bounds expected = cutsOf(take);
  ASSERT_EQ(expected, (Bounds{0, 540, 1014}));
  const struct {
    const char* name;
    float (*change)(float);
  } variants[] = {
      {"a tenth of the level", [](float level) { return level - 12.0f; }},
      {"ten times the level", [](float level) { return level + 12.0f; }},
      {"clipped: the speech flattened at the top", [](float level) { return std::min(level, 50.0f); }},
  };
  for (const auto& variant : variants) {
    std::vector<float> changed = take;
    std::transform(changed.begin(), changed.end(), changed.begin(), variant.change);
    EXPECT_EQ(cutsOf(changed), expected) << variant.name;
  }
}

}  // namespace
}  // namespace kestrova::pocketsphinx
