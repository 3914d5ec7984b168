/*
 * Pins how a transcript becomes its final text. User replacements, snippets and the optional
 * spoken punctuation are matched against the input, with quoted parts left alone, and the style
 * then shapes the result. Inserted text is not matched again. When a limit is exceeded, the input
 * comes back untouched, without even the style. Rule lists are bounded when the pipeline is built,
 * so its configuration can be shorter than the one passed in.
 */
#include "kit/transcript/transcript_transform_pipeline.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Rule = TranscriptTransformConfiguration::Rule;
using Style = TranscriptTransformConfiguration::Style;

Rule rule(std::string trigger, std::string replacement) { return Rule{UUID::random(), std::move(trigger), std::move(replacement)}; }

// The defaults switch everything off, so a row turns on only the stage it tests.
TranscriptTransformConfiguration config(std::vector<Rule> replacements, std::vector<Rule> snippets = {},
                                        bool spoken = false, Style style = Style::preserve) {
  return TranscriptTransformConfiguration{std::move(replacements), std::move(snippets), spoken, style};
}

TEST(TranscriptTransformPipeline, Cases) {
  // For the same trigger a replacement comes before a snippet and a user rule before the built-in
  // punctuation, while a longer trigger beats a shorter one. With a giving "b c" and b giving "x",
  // "a b" becomes "b c x": the inserted b stays and only the original one is replaced. A spoken
  // "literal" is removed and keeps the next command as a plain word. A match that only partly
  // overlaps a quote is dropped whole.
  const struct {
    const char* name;
    TranscriptTransformConfiguration configuration;
    std::string input;
    std::string expected;
  } cases[] = {
      {"default leaves text alone", {}, "Hello, comma world", "Hello, comma world"},
      {"word boundaries", config({rule("cat", "dog")}), "cat, concatenate, cats, cat_1, cat2",
       "dog, concatenate, cats, cat_1, cat2"},
      {"case-insensitive match, stored replacement", config({rule("cat", "dog")}), "CAT and Cat", "dog and dog"},
      {"longest trigger wins", config({rule("new", "N"), rule("new york", "NYC")}), "new york is new", "NYC is N"},
      {"replacement beats snippet", config({rule("sig", "replacement")}, {rule("SIG", "snippet")}), "sig",
       "replacement"},
      {"user rule beats built-in", config({rule("comma", "COMMA")}, {}, true), "a comma b", "a COMMA b"},
      {"no re-expansion", config({rule("a", "b c"), rule("b", "x")}), "a b", "b c x"},
      {"spoken punctuation", config({}, {}, true), "hello comma world period", "hello, world."},
      {"question mark", config({}, {}, true), "yes question mark", "yes?"},
      {"new line eats spaces", config({}, {}, true), "Use my signature new line thanks", "Use my signature\nthanks"},
      {"new paragraph", config({}, {}, true), "one new paragraph two", "one\n\ntwo"},
      {"literal escape", config({}, {}, true), "say literal comma please", "say comma please"},
      {"literal escape in any case", config({}, {}, true), "Literal Comma", "comma"},
      {"spoken punctuation off", config({rule("pause", ",")}), "comma pause here", "comma , here"},
      {"quoted text is kept", config({}, {}, true), "say \"comma\" and `comma` comma", "say \"comma\" and `comma`,"},
      {"unclosed quote protects the rest", config({}, {}, true), "a comma \u201Cb comma c", "a, \u201Cb comma c"},
      {"curly quotes close", config({}, {}, true), "\u201Ccomma\u201D comma", "\u201Ccomma\u201D,"},
      {"partial overlap with a quote", config({rule("a b", "X")}), "a \"b\"", "a \"b\""},
      {"regex characters are literal", config({rule("c++ (x)", "cpp")}), "use c++ (x) now", "use cpp now"},
      {"sentence style", config({}, {}, false, Style::sentence), "hello world", "Hello world."},
      {"sentence style with leading number", config({}, {}, false, Style::sentence), "  42 apples", "  42 Apples."},
      {"sentence style keeps a question", config({}, {}, false, Style::sentence), "ok?", "Ok?"},
      {"sentence style on a digit", config({}, {}, false, Style::sentence), "3", "3."},
      {"sentence style on empty", config({}, {}, false, Style::sentence), "", ""},
      {"inline style", config({}, {}, false, Style::inline_), "first line\n\nsecond line", "first line second line"},
      {"inline keeps blank-looking lines", config({}, {}, false, Style::inline_), "a\n  \nb", "a    b"},
  };
  for (const auto& c : cases) {
    // Inline style skips empty lines and joins the others with one space. A line of two spaces is
    // not empty, so "a", "  " and "b" join with four spaces between the letters. Sentence style
    // raises the first letter, even behind a number, and adds a full stop unless an end mark is
    // there. Empty text stays empty.
    EXPECT_EQ(TranscriptTransformPipeline(c.configuration).apply(c.input), c.expected) << c.name;
  }
}

TEST(TranscriptTransformPipeline, LimitsLeaveTheTextUnchangedWithoutStyle) {
  const auto sentence = config({rule("x", "y")}, {}, false, Style::sentence);
  // One character over the limit. Sentence style would raise the first letter and add a full stop,
  // so equality shows that it was skipped as well.
  const std::string tooLong(TranscriptTransformPipeline::kMaximumInputLength + 1, 'a');
  EXPECT_EQ(TranscriptTransformPipeline(sentence).apply(tooLong), tooLong);

  std::string manyMatches;
  // One match too many leaves all of them unreplaced; the pipeline does not stop halfway through
  // the text.
  for (int i = 0; i < TranscriptTransformPipeline::kMaximumMatches + 1; ++i) manyMatches += "x ";
  EXPECT_EQ(TranscriptTransformPipeline(sentence).apply(manyMatches), manyMatches);
  std::string exactlyAtLimit;
  for (int i = 0; i < TranscriptTransformPipeline::kMaximumMatches; ++i) exactlyAtLimit += "x ";
  // The limit itself is still allowed, so the text must change.
  EXPECT_NE(TranscriptTransformPipeline(sentence).apply(exactlyAtLimit), exactlyAtLimit);

  // The input is short, but each x would grow to 2,048 characters, so here it is the size of the
  // result that makes the pipeline give the text back.
  const auto growing = config({rule("x", std::string(2048, 'z'))});
  const std::string input = "x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x x";
  EXPECT_EQ(TranscriptTransformPipeline(growing).apply(input), input);
}

TEST(TranscriptTransformPipeline, RuleListsAreBounded) {
  std::vector<Rule> replacements;
  replacements.push_back(rule(std::string(129, 'a'), "long"));
  replacements.push_back(rule("   ", "blank"));
  replacements.push_back(rule("  keep  ", std::string(3000, 'r')));
  for (int i = 0; i < 300; ++i) replacements.push_back(rule("w" + std::to_string(i), "W"));
  const TranscriptTransformPipeline pipeline(config(replacements));
  // 303 rules go in and the first 256 are looked at: the three above and w0 to w252. The long and
  // the blank trigger are dropped, which leaves 254.
  EXPECT_EQ(pipeline.configuration().replacements.size(), 254u);
  EXPECT_EQ(pipeline.configuration().replacements[0].trigger, "keep");
  EXPECT_EQ(pipeline.configuration().replacements[0].replacement.size(), 2048u);
  EXPECT_EQ(pipeline.apply("w252"), "W");
  // This rule sits at index 256, just past the last one looked at, so its word is left as it is.
  EXPECT_EQ(pipeline.apply("w253"), "w253");
}

}  // namespace
}  // namespace kestrova
