/*
 * Checks how a list of failed and cut-short takes is put into words and kept up to date. Takes go
 * in through add(), and line() then sums up the list; the static functions sentence(),
 * completion() and notRetried() work on values passed in, without a list. Table-driven cases
 * compare exact text, so a change of wording, dash or quotation mark in the messages has to be
 * made here too. The last tests call add(), setRetry(), remove() and clear() in sequence on one
 * list, so each expectation there depends on the calls before it.
 */
#include "kit/stt/failed_takes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using Take = FailedTakes::Take;
using Outcome = FailedTakes::Outcome;
using Retry = FailedTakes::Retry;

// Fixes the outcome to failed, so cut-short takes are spelled out as Take{...} in the tables. The
// retry state defaults to held, the one that makes the sentence offer Reprocess Previous Audio.
Take failed(std::uint64_t take, std::optional<std::string> window, std::string reason, Retry retry = Retry::held) {
  return Take{take, Outcome::failed, std::move(window), std::move(reason), retry};
}

TEST(FailedTakes, OneTakeIsToldInAWholeSentence) {
  // Between them the cases cover a take with and without a window name, both outcomes and each way
  // the sentence can end. Retry::none adds no ending at all: the sentence stops after the reason.
  const struct {
    Take take;
    const char* said;
  } cases[] = {
      {failed(1, "notes.txt", "server error 500"),
       "Transcription failed for the take in “notes.txt”: server error 500 — Reprocess Previous Audio can retry it"},
      {Take{2, Outcome::cutShort, std::nullopt, "no answer within 46 s", Retry::gone},
       "Transcription cut short: no answer within 46 s — the audio is gone"},
      {failed(3, "Inbox", "no answer within 300 s", Retry::tooLong),
       "Transcription failed for the take in “Inbox”: no answer within 300 s — its recording is longer than the 5 "
       "minutes Reprocess Previous Audio holds"},
      {failed(4, std::nullopt, "PocketSphinx has no model for de-DE", Retry::none),
       "Transcription failed: PocketSphinx has no model for de-DE"},
      {failed(5, "X", "server error 500", Retry::notKept),
       "Transcription failed for the take in “X”: server error 500 — its recording was not kept: Reprocess audio is "
       "set to 0 seconds"},
      {failed(6, "X", "server error 500", Retry::dropped),
       "Transcription failed for the take in “X”: server error 500 — its recording was let go to make room: failed "
       "takes' recordings are held up to 10 minutes in all"},
  };
  for (const auto& c : cases) {
    FailedTakes takes;
    takes.add(c.take);
    EXPECT_EQ(takes.line(), c.said);
    // For a list of one, line() must give the same text as sentence(), so both are held to one
    // expected string.
    EXPECT_EQ(FailedTakes::sentence(c.take), c.said);
  }
  // An empty list gives no line, which is different from an empty string.
  EXPECT_EQ(FailedTakes().line(), std::nullopt);
}

// Several takes: how many and how each ended, which windows, the reason once when they
// share it (after the program's own words: a server's message has brackets and full
// stops of its own), and what Reprocess Previous Audio can still do.
TEST(FailedTakes, SeveralTakesAreCountedByWindowWithWhatReprocessCanStillDo) {
  const std::string overloaded = "server error 500 \u201cThe model is overloaded (test server).\u201d";
  // The first case shares one reason, so it is quoted once. In the second the reasons differ and
  // are left out, and one held plus one dropped take gives "retry 1 of them". In the third the
  // retry states differ (gone, tooLong, gone), so the ending falls back to the general "not held";
  // when they agree, as with notKept twice, the specific cause is given. A single window is named
  // without a count.
  const struct {
    std::vector<Take> takes;
    std::string said;
  } cases[] = {
      {{failed(1, "X", overloaded), failed(3, "Y", overloaded)},
       "2 takes failed: 1 for “X”, 1 for “Y”; server error 500 “The model is overloaded (test server).” — "
       "Reprocess Previous Audio can retry them, oldest first"},
      {{failed(1, "X", "server error 500"), failed(2, "X", "no answer within 36 s", Retry::dropped)},
       "2 takes failed for “X” — Reprocess Previous Audio can retry 1 of them, oldest first"},
      {{failed(1, "X", "a", Retry::gone), Take{2, Outcome::cutShort, "Y", "b", Retry::tooLong},
        Take{3, Outcome::cutShort, std::nullopt, "b", Retry::gone}},
       "1 take failed and 2 were cut short: 1 for “X”, 1 for “Y”, 1 for a window without a name — their "
       "recordings are not held"},
      {{failed(1, "X", "a", Retry::notKept), failed(2, "X", "b", Retry::notKept)},
       "2 takes failed for “X” — their recordings were not kept: Reprocess audio is set to 0 seconds"},
      {{failed(1, "X", "no model", Retry::none), failed(2, "X", "no model", Retry::none)},
       "2 takes failed for “X”: no model"},
  };
  for (const auto& c : cases) {
    FailedTakes takes;
    for (const Take& t : c.takes) takes.add(t);
    EXPECT_EQ(takes.line(), c.said);
  }
}

// A retry of a take cut short puts in only the words after those already in, when its text
// begins with them; otherwise the whole text, said so.
TEST(FailedTakes, ARetryOfATakeCutShortCompletesItOrGoesInWhole) {
  // Words are matched without regard to case, punctuation, spacing or accents: "send the" matches
  // the start of "Send, the  quarterly report." and leaves "quarterly report.", with the retry's
  // own punctuation kept. A retry equal to the kept text leaves nothing to add. The flag is true
  // when the whole text goes in although something was kept, as for the shorter retry "send the";
  // with nothing kept it stays false.
  const struct {
    const char* kept;
    const char* retry;
    FailedTakes::Completion completion;
  } cases[] = {
      {"send the quarterly report", "send the quarterly report today know by friday",
       {"today know by friday", false}},
      {"send the", "Send, the  quarterly report.", {"quarterly report.", false}},
      {"café", "Cafe au lait", {"au lait", false}},
      {"send the quarterly report", "send the quarterly report", {"", false}},
      {"send the quarterly report", "or did they know by friday", {"or did they know by friday", true}},
      {"send the quarterly report", "send the", {"send the", true}},
      {"", "send the report", {"send the report", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kept) + " | " + c.retry);
    EXPECT_EQ(FailedTakes::completion(c.kept, c.retry), c.completion);
  }
}

// Reprocess Previous Audio retries a failed take before any other recording: the takes a
// retry could help, oldest first; when none of them is held, it says why and sends nothing.
TEST(FailedTakes, WhatReprocessRetriesAndWhyItCannot) {
  // Take 1 is left out because Retry::none means a retry would not help. Take 2 stays in although
  // its recording was dropped: the list says which takes a retry could help, not which can be
  // retried now. Take 3 shows that cut-short takes count as well.
  FailedTakes takes;
  takes.add(failed(1, "X", "no model", Retry::none));
  takes.add(failed(2, "X", "server error 500", Retry::dropped));
  takes.add(Take{3, Outcome::cutShort, "Y", "no answer within 46 s", Retry::held});
  std::vector<std::uint64_t> retryable;
  for (const Take& t : takes.retryable()) retryable.push_back(t.take);
  EXPECT_EQ(retryable, (std::vector<std::uint64_t>{2, 3}));

  // As in the summary line, a cause shared by all takes is named, while gone together with dropped
  // becomes "not held". One take is described by its outcome and window, several by their number.
  const struct {
    std::vector<Take> takes;
    const char* said;
  } cases[] = {
      {{failed(1, "notes.txt", "a", Retry::gone)},
       "The failed take for “notes.txt” cannot be retried: the audio is gone — Dismiss Failed Takes lets it go"},
      {{Take{1, Outcome::cutShort, std::nullopt, "a", Retry::notKept}},
       "The take cut short cannot be retried: its recording was not kept: Reprocess audio is set to 0 seconds — "
       "Dismiss Failed Takes lets it go"},
      {{failed(1, "X", "a", Retry::tooLong), failed(2, "Y", "a", Retry::tooLong)},
       "None of the 2 failed takes can be retried: their recordings are longer than the 5 minutes Reprocess Previous "
       "Audio holds — Dismiss Failed Takes lets them go"},
      {{failed(1, "X", "a", Retry::gone), failed(2, "Y", "a", Retry::dropped)},
       "None of the 2 failed takes can be retried: their recordings are not held — Dismiss Failed Takes lets them go"},
  };
  for (const auto& c : cases) EXPECT_EQ(FailedTakes::notRetried(c.takes), c.said);
}

TEST(FailedTakes, ATakeToldAgainReplacesItsEntryAndOnlyTheUserOrItsTextEndsIt) {
  FailedTakes takes;
  takes.add(failed(1, "X", "server error 500"));
  takes.add(failed(2, "Y", "server error 500"));
  // Take number 1 is already listed, so its entry is replaced where it stands: the count stays 2
  // and the entry is still in front.
  takes.add(Take{1, Outcome::cutShort, "X", "no answer within 46 s", Retry::held});  // reprocessed, cut short
  ASSERT_EQ(takes.count(), 2u);
  EXPECT_EQ(takes.takes().front().outcome, Outcome::cutShort);
  takes.add(failed(0, "Z", "a"));  // takes without a number are each their own
  takes.add(failed(0, "Z", "a"));
  EXPECT_EQ(takes.count(), 4u);
  // Zero stands for "no number", so it cannot pick out an entry, even with two such takes in the
  // list.
  EXPECT_FALSE(takes.remove(0));

  EXPECT_TRUE(takes.setRetry(2, Retry::gone));
  EXPECT_FALSE(takes.setRetry(2, Retry::gone)) << "nothing changed";
  EXPECT_TRUE(takes.remove(1));
  EXPECT_FALSE(takes.remove(1));
  // clear() hands back what it removed: the four entries less take 1, which remove() has already
  // taken out.
  EXPECT_EQ(takes.clear().size(), 3u);
  EXPECT_TRUE(takes.empty());
}

// A server down for hours: the oldest takes are only counted, and still told.
TEST(FailedTakes, BeyondTheBoundTheOldestAreCounted) {
  FailedTakes takes;
  // Two more than the bound, so takes 1 and 2 fall out of the list and take 3 becomes the front.
  for (std::uint64_t i = 1; i <= FailedTakes::maximumCount + 2; ++i) takes.add(failed(i, "X", "server error 500"));
  EXPECT_EQ(takes.takes().size(), FailedTakes::maximumCount);
  EXPECT_EQ(takes.takes().front().take, 3u);
  // count() includes the takes that fell out, while takes() holds only those still listed.
  EXPECT_EQ(takes.count(), FailedTakes::maximumCount + 2);
  // The literal 66 and 64 tie this sentence to a maximumCount of 64; changing the bound means
  // changing the text. The two older takes are counted in the total but not among those that can
  // be retried.
  EXPECT_EQ(takes.line(), "66 takes failed: 64 for “X”, 2 older — Reprocess Previous Audio can retry 64 of them, "
                          "oldest first");
  takes.clear();
  // Clearing must also forget the older takes that were only counted, or there would still be
  // something to tell.
  EXPECT_EQ(takes.line(), std::nullopt);
}

}  // namespace
}  // namespace kestrova
