#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/dictation_audio_recovery_buffer.h"
#include "kit/stt/transcript_recovery_buffer.h"

namespace kestrova {
namespace {

using Strategy = SpeechToTextConfiguration::InjectStrategy;
using std::chrono::milliseconds;
using std::chrono::seconds;

const TimePoint t0 = TimePoint(std::chrono::hours(3));
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TranscriptDelivery deliveryOf(std::string accepted) {
  TranscriptDelivery delivery;
  delivery.sanitizedText = "raw";
  delivery.acceptedText = std::move(accepted);
  delivery.inputInterruptionCount = 1;
  return delivery;
}

CapturedAudio audioOf(std::size_t samples, double duration = 1.0) {
  return CapturedAudio(std::vector<float>(samples, 0.25f), CapturedAudio::canonicalSampleRate, duration);
}

// How long a record with the given window keeps its entry, or nothing when it keeps none.
// Probed through both buffers, which share the rule.
struct WindowCase {
  double window;
  std::optional<Duration> held;
};
const WindowCase windowCases[] = {
    {10, seconds(10)},   {1000, seconds(300)}, {300, seconds(300)}, {0.001, milliseconds(1)},
    {0, std::nullopt},   {-5, std::nullopt},   {nan, std::nullopt}, {-inf, std::nullopt},
    {inf, seconds(300)},
};

TEST(RecoveryBuffers, WindowsAreClampedAndExpireAtTheirInstant) {
  for (const WindowCase& c : windowCases) {
    SCOPED_TRACE(c.window);
    TranscriptRecoveryBuffer text;
    DictationAudioRecoveryBuffer audio;
    // An older entry is replaced, or dropped when the new one cannot be held.
    text.record("older", t0 - seconds(1), 60, 7, Strategy::pasteAndRestore);
    audio.record(audioOf(10), t0 - seconds(1), 60, 7, SpeechToTextConfiguration{});
    text.record("hello", t0, c.window, 42, Strategy::clipboardOnly);
    audio.record(audioOf(16), t0, c.window, 42, SpeechToTextConfiguration{});
    if (!c.held) {
      EXPECT_EQ(text.entry(t0), std::nullopt);
      EXPECT_EQ(audio.entry(t0), std::nullopt);
      continue;
    }
    const TimePoint expiry = t0 + *c.held;
    ASSERT_TRUE(text.entry(expiry - Duration(1)));
    EXPECT_EQ(text.entry(expiry - Duration(1))->text, "hello");
    EXPECT_EQ(text.entry(expiry - Duration(1))->expiresAt, expiry);
    ASSERT_TRUE(audio.entry(expiry - Duration(1)));
    EXPECT_EQ(audio.entry(expiry - Duration(1))->audio, audioOf(16));
    EXPECT_EQ(audio.entry(expiry - Duration(1))->expiresAt, expiry);
    ASSERT_NE(audio.held(expiry - Duration(1)), nullptr);
    EXPECT_EQ(*audio.held(expiry - Duration(1)), *audio.entry(expiry - Duration(1)));

    text.clearExpired(expiry - Duration(1));
    audio.clearExpired(expiry - Duration(1));
    EXPECT_TRUE(text.entry(expiry - Duration(1)));
    EXPECT_TRUE(audio.entry(expiry - Duration(1)));

    EXPECT_EQ(text.entry(expiry), std::nullopt);
    EXPECT_EQ(audio.held(expiry), nullptr);
    // Expiry removed the entries: an earlier time does not bring them back.
    EXPECT_EQ(text.entry(t0), std::nullopt);
    EXPECT_EQ(audio.entry(t0), std::nullopt);
  }
}

TEST(TranscriptRecoveryBuffer, KeepsTheTextAsOfferedAndBlankTextEmptiesIt) {
  TranscriptRecoveryBuffer buffer;
  buffer.record(" Dear Sam,\n", t0, 30, std::nullopt, Strategy::accessibility);
  const TranscriptRecoveryBuffer::Entry expected{" Dear Sam,\n", t0 + seconds(30), std::nullopt,
                                                 Strategy::accessibility, std::nullopt};
  EXPECT_EQ(buffer.entry(t0), expected);

  for (const char* blank : {"", " \n\t", "\u2003\u00A0"}) {
    TranscriptRecoveryBuffer held = buffer;
    held.record(blank, t0, 30, 1, Strategy::pasteAndRestore);
    EXPECT_EQ(held.entry(t0), std::nullopt) << blank;
  }
  buffer.clear();
  EXPECT_EQ(buffer.entry(t0), std::nullopt);
}

TEST(TranscriptRecoveryBuffer, AttachesOnlyTheDeliveryOfItsExactText) {
  TranscriptRecoveryBuffer buffer;
  buffer.record("ship it", t0, 10, 99, Strategy::pasteAndRestore);

  buffer.attach(deliveryOf("ship it "), t0);  // a trailing space is another text
  EXPECT_EQ(buffer.entry(t0)->delivery, std::nullopt);

  buffer.attach(deliveryOf("ship it"), t0 + seconds(1));
  EXPECT_EQ(buffer.entry(t0)->delivery, deliveryOf("ship it"));

  TranscriptDelivery later = deliveryOf("ship it");
  later.transformedText = "Ship it.";
  buffer.attach(later, t0 + seconds(2));
  EXPECT_EQ(buffer.entry(t0)->delivery, later);

  // A new record replaces the entry with its delivery.
  buffer.record("ship it", t0 + seconds(3), 10, 99, Strategy::pasteAndRestore);
  EXPECT_EQ(buffer.entry(t0 + seconds(3))->delivery, std::nullopt);

  // After expiry nothing is attached and the entry is gone.
  buffer.attach(deliveryOf("ship it"), t0 + seconds(13));
  EXPECT_EQ(buffer.entry(t0), std::nullopt);
}

TEST(DictationAudioRecoveryBuffer, HoldsOnlyRecordingsItCanReplay) {
  const std::size_t most = DictationAudioRecoveryBuffer::maximumSampleCount;
  const struct {
    const char* name;
    std::size_t samples;
    double duration;
    bool held;
  } cases[] = {
      {"one sample", 1, 0.0001, true},
      {"the most samples", most, 300, true},
      {"an infinite duration", 16, inf, true},
      {"no samples", 0, 1, false},
      {"one sample too many", most + 1, 300, false},
      {"a zero duration", 16, 0, false},
      {"a negative duration", 16, -1, false},
      {"a NaN duration", 16, nan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationAudioRecoveryBuffer buffer;
    buffer.record(audioOf(8), t0, 30, std::nullopt, SpeechToTextConfiguration{});
    buffer.record(audioOf(c.samples, c.duration), t0, 30, 5, SpeechToTextConfiguration{});
    const auto entry = buffer.entry(t0);
    ASSERT_EQ(entry.has_value(), c.held);
    if (entry) {
      EXPECT_EQ(entry->audio.samples.size(), c.samples);
      EXPECT_EQ(entry->sourceWindow, 5);
      EXPECT_EQ(entry->expiresAt, t0 + seconds(30));
    }
  }
}

TEST(DictationAudioRecoveryBuffer, EntriesCompareTheWholeConfiguration) {
  SpeechToTextConfiguration configuration;
  DictationAudioRecoveryBuffer first;
  first.record(audioOf(16), t0, 30, 3, configuration);
  DictationAudioRecoveryBuffer second = first;
  EXPECT_EQ(first, second);

  configuration.transcriptProcessing.temperature = 0.5;
  second.record(audioOf(16), t0, 30, 3, configuration);
  EXPECT_NE(first.entry(t0), second.entry(t0));

  // Two records in a row leave only the second.
  second.record(audioOf(32), t0 + seconds(1), 30, std::nullopt, configuration);
  EXPECT_EQ(second.entry(t0 + seconds(1))->audio.samples.size(), 32u);
  EXPECT_EQ(second.entry(t0 + seconds(1))->sourceWindow, std::nullopt);
}

// Take 1 fails behind take 2, which went in: Reprocess takes take 1's recording, in take 1's
// window, until a retry puts its text in; take 3 then replaces only take 2's. Whether take 1
// had ended or only its failure was told when take 2's recording came, take 1's stays, and
// it stays past its own window for as long as its failure is told.
TEST(DictationAudioRecoveryBuffer, AFailedTakesRecordingOutlivesNewerTakesUntilItIsRetried) {
  SpeechToTextConfiguration configuration;
  configuration.audioRecoveryWindow = 30;
  for (const bool endedFirst : {true, false}) {
    SCOPED_TRACE(endedFirst ? "take 1 ended before take 2 was recorded" : "take 1's failure alone was told");
    DictationAudioRecoveryBuffer buffer;
    ASSERT_TRUE(buffer.record(audioOf(10), t0, 300, 7, configuration, 1));
    if (endedFirst) {
      buffer.transcriptionEnded(1, t0 + seconds(2), true);
    } else {
      buffer.markFailed(1, true);
    }
    ASSERT_TRUE(buffer.record(audioOf(20), t0 + seconds(2), 300, 8, configuration, 2));
    if (!endedFirst) buffer.transcriptionEnded(1, t0 + seconds(2), false);
    buffer.transcriptionEnded(2, t0 + seconds(4), false);

    ASSERT_TRUE(buffer.held(t0 + seconds(5)));
    EXPECT_EQ(buffer.held(t0 + seconds(5))->take, 1u);
    EXPECT_EQ(buffer.newest(t0 + seconds(5))->take, 2u);
    EXPECT_EQ(buffer.held(t0 + seconds(5))->sourceWindow, 7);
    ASSERT_TRUE(buffer.heldTake(2, t0 + seconds(5)));
    EXPECT_EQ(buffer.heldTake(2, t0 + seconds(5))->audio, audioOf(20));
    EXPECT_EQ(buffer.nextExpiry(), t0 + seconds(34)) << "take 2's; take 1's does not expire";

    // Past take 2's window and its own, take 1 is still there to retry.
    EXPECT_EQ(buffer.heldTake(2, t0 + seconds(34)), nullptr);
    ASSERT_TRUE(buffer.held(t0 + seconds(3600)));
    EXPECT_EQ(buffer.held(t0 + seconds(3600))->take, 1u);
    EXPECT_EQ(buffer.nextExpiry(), std::nullopt);

    ASSERT_TRUE(buffer.record(audioOf(30), t0 + seconds(3600), 300, 8, configuration, 3));
    buffer.transcriptionEnded(3, t0 + seconds(3601), false);
    buffer.markFailed(1, false);  // retried: its text is in; its own window is long over
    EXPECT_EQ(buffer.held(t0 + seconds(3602))->take, 3u) << "the newest again";

    buffer.markFailed(3, true);  // failed again
    // A recording too long to hold replaces the newest, never a failed one.
    EXPECT_FALSE(buffer.record(audioOf(DictationAudioRecoveryBuffer::maximumSampleCount + 1, 301),
                               t0 + seconds(3603), 300, 9, configuration, 4));
    EXPECT_EQ(buffer.held(t0 + seconds(3603))->take, 3u);
    buffer.clearDelivered();
    EXPECT_EQ(buffer.held(t0 + seconds(3603))->take, 3u);
    // Dismissed: its own window, from its end, counts again.
    buffer.markFailed(3, false);
    EXPECT_EQ(buffer.held(t0 + seconds(3631)), nullptr);
  }
}

// A take with no audio hold set (0 s) is not held to begin with; one whose transcription
// began with a hold and failed stays held while it is told, and goes once it is not.
TEST(DictationAudioRecoveryBuffer, AFailedTakeIsHeldWhateverItsOwnWindow) {
  SpeechToTextConfiguration noHold;
  noHold.audioRecoveryWindow = 0;
  DictationAudioRecoveryBuffer buffer;
  EXPECT_FALSE(buffer.record(audioOf(10), t0, 0, 7, noHold, 1));
  EXPECT_TRUE(buffer.record(audioOf(10), t0, 300, 7, noHold, 2));
  EXPECT_TRUE(buffer.transcriptionEnded(2, t0 + seconds(1), true).empty());
  EXPECT_EQ(buffer.failedTakes(t0 + seconds(600)), (std::vector<std::uint64_t>{2}));
  buffer.markFailed(2, false);
  EXPECT_EQ(buffer.held(t0 + seconds(600)), nullptr);
}

// A transcription may take minutes on a loaded machine: the recording is held while it
// runs however long, a newer take's recording beside it, and for its own window from its end.
TEST(DictationAudioRecoveryBuffer, ARecordingIsHeldWhileItIsTranscribedHoweverLong) {
  SpeechToTextConfiguration configuration;
  configuration.audioRecoveryWindow = 30;
  DictationAudioRecoveryBuffer buffer;
  ASSERT_TRUE(buffer.record(audioOf(10), t0, 30, 7, configuration, 1, true));
  EXPECT_EQ(buffer.nextExpiry(), std::nullopt);
  ASSERT_TRUE(buffer.record(audioOf(20), t0 + seconds(400), 30, 8, configuration, 2, true));
  ASSERT_TRUE(buffer.heldTake(1, t0 + seconds(600)));
  buffer.transcriptionEnded(1, t0 + seconds(600), true);  // failed after ten minutes: still there to retry
  EXPECT_EQ(buffer.held(t0 + seconds(900))->take, 1u);
  buffer.transcriptionEnded(2, t0 + seconds(610), false);
  EXPECT_EQ(buffer.nextExpiry(), t0 + seconds(640));
  EXPECT_TRUE(buffer.heldTake(2, t0 + seconds(639)));
  EXPECT_EQ(buffer.heldTake(2, t0 + seconds(640)), nullptr);
}

// The failed takes' recordings are held up to a bound in all: a new failure lets the
// oldest go (answered, so that the caller tells it), never the newest failed one, and
// never the newest recording that did not fail.
TEST(DictationAudioRecoveryBuffer, TheFailedTakesRecordingsAreHeldUpToABound) {
  const std::size_t most = DictationAudioRecoveryBuffer::maximumSampleCount;
  SpeechToTextConfiguration configuration;
  configuration.audioRecoveryWindow = 30;
  DictationAudioRecoveryBuffer buffer;
  const std::size_t sizes[] = {most / 2, most, most / 2, most};  // takes 1 to 4
  std::vector<std::vector<std::uint64_t>> dropped;
  for (std::uint64_t take = 1; take <= 4; ++take) {
    ASSERT_TRUE(buffer.record(audioOf(sizes[take - 1], 1), t0, 300, 7, configuration, take));
    dropped.push_back(buffer.transcriptionEnded(take, t0 + seconds(1), true));
  }
  // 1 + 2 + 3 fill the bound exactly; 4 lets 1 and 2 go.
  EXPECT_EQ(dropped, (std::vector<std::vector<std::uint64_t>>{{}, {}, {}, {1, 2}}));
  EXPECT_EQ(buffer.failedTakes(t0 + seconds(2)), (std::vector<std::uint64_t>{3, 4}));

  // A take that did not fail is held beside them as the newest.
  ASSERT_TRUE(buffer.record(audioOf(most, 1), t0 + seconds(3), 300, 7, configuration, 5));
  EXPECT_TRUE(buffer.transcriptionEnded(5, t0 + seconds(4), false).empty());
  EXPECT_TRUE(buffer.heldTake(5, t0 + seconds(4)));
  // One recording longer than the bound alone is still held when it is the only failed one.
  DictationAudioRecoveryBuffer alone;
  ASSERT_TRUE(alone.record(audioOf(most, 1), t0, 300, 7, configuration, 1));
  EXPECT_TRUE(alone.markFailed(1, true).empty());
  EXPECT_TRUE(alone.heldTake(1, t0 + seconds(3600)));
}

}  // namespace
}  // namespace kestrova
