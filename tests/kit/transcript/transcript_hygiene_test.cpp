/*
 * Pins the hygiene functions to fixed inputs with hand-written results, mostly in tables walked by
 * a loop. The cases cover removing sound markers and stock phrases, merging repeated words,
 * dropping hesitation words and reducing text to a comparable form. The functions are called
 * without shared state, so the tests can run in any order, and a new case is usually one more
 * table row.
 */
#include "kit/transcript/transcript_hygiene.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// An expected nullopt means that nothing worth keeping is left, which differs from an empty
// string.
struct SanitizeCase {
  const char* input;
  bool dropFillerPhrases;
  std::optional<std::string> expected;
};

TEST(TranscriptHygiene, Sanitized) {
  const SanitizeCase cases[] = {
      {"[BLANK_AUDIO]", false, std::nullopt},
      {"(Music) Hello there \u266A music \u266A", false, "Hello there"},
      {"Hello [ noise ] world", false, "Hello world"},
      {"Hello\n[silence]\nworld", false, "Hello\n\nworld"},
      {"[Laughter]", false, "[Laughter]"},
      {"...", false, std::nullopt},
      {"\u266A \u266A", false, std::nullopt},
      {"Thank you.", true, std::nullopt},
      {"Thank you.", false, "Thank you."},
      {"Bye!", true, std::nullopt},
      {"You", true, std::nullopt},
      {"You", false, "You"},
      {"Thank you so much", true, "Thank you so much"},
      {"  <inaudible>[typing]  (pause) okay", false, "okay"},
      {"left [BLANK_AUDIO] [music] right", false, "left right"},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptHygiene::sanitized(c.input, c.dropFillerPhrases), c.expected) << c.input;
    // Ties the two functions together: a text counts as an artifact exactly when sanitizing leaves
    // nothing.
    EXPECT_EQ(TranscriptHygiene::isNonSpeechArtifact(c.input, c.dropFillerPhrases), !c.expected.has_value());
  }
}

TEST(TranscriptHygiene, CollapseRepeatedWords) {
  // The limit is the longest repeated phrase in words: "going to going to" merges at 3 but not at
  // 1. Single words still merge at 0.
  const struct {
    const char* input;
    int limit;
    const char* expected;
  } cases[] = {
      {"I I think so", 3, "I think so"},
      {"go go go", 3, "go"},
      {"the end. the end", 3, "the end. the end"},
      {"Hello, hello", 3, "Hello,"},
      {"going to going to", 3, "going to"},
      {"going to going to", 1, "going to going to"},
      {"no no.", 3, "no"},
      {"  single  ", 3, "  single  "},
      {"", 3, ""},
      {"a   b", 3, "a b"},
      {"we we\n\nthey they", 0, "we\n\nthey"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptHygiene::collapseRepeatedWords(c.input, c.limit), c.expected) << c.input;
  }
}

TEST(TranscriptHygiene, RemoveSpeakingFillers) {
  const auto& fillers = TranscriptHygiene::defaultSpeakingFillers();
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"Um, so, uh, yes", "so, yes"},
      {"Hmmmm okay", "okay"},
      {"Uh-huh", "Uh-huh"},
      {"Err", ""},
      {"M", "M"},
      {"um uh erm", ""},
      {"uhm\nwell", "\nwell"},
      {"Mm-hmm 42", "Mm-hmm 42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptHygiene::removeSpeakingFillers(c.input, fillers), c.expected) << c.input;
  }
  // Changing the default list means updating this count.
  EXPECT_EQ(fillers.size(), 12u);
}

TEST(TranscriptHygiene, Normalize) {
  EXPECT_EQ(TranscriptHygiene::normalize("Don't stop!"), "don t stop");
  EXPECT_EQ(TranscriptHygiene::normalize("Thank you!"), "thank you");
  // Letters outside ASCII survive, while punctuation goes and runs of spaces shrink to one.
  EXPECT_EQ(TranscriptHygiene::normalize("  Ça   va?  "), "ça va");
}

}  // namespace
}  // namespace kestrova
