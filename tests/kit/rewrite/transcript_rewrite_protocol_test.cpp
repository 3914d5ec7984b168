/*
 * Checks the text side of the rewrite, with no transport involved. One half covers the way out:
 * the system prompt with its optional direction, the rendered template, the sampling values and
 * the refusal of bad input. The other half covers the way back: finding the one payload in a
 * model's reply and repairing line breaks that were escaped twice. The functions get all they need
 * as arguments, so the tests can run in whatever order. Prompt texts are spelled out here, so a
 * change of wording has to be made in both places.
 */
#include <gtest/gtest.h>

#include "kit/rewrite/transcript_post_processor.h"
#include "kit/rewrite/transcript_processing_prompt_compatibility.h"
#include "kit/rewrite/transcript_rewrite_wire_text.h"

namespace kestrova {
namespace {

using PP = TranscriptPostProcessor;

TranscriptProcessingConfiguration configurationWith(std::string systemPrompt, std::string userPromptTemplate) {
  TranscriptProcessingConfiguration c;
  c.systemPrompt = std::move(systemPrompt);
  c.userPromptTemplate = std::move(userPromptTemplate);
  return c;
}

TEST(RewriteProtocol, TheResponseProtocolKeepsItsBackslashesLiteral) {
  const std::string_view protocol = PP::responseProtocol();
  // Counts bytes over the whole text, so the slightest edit of the protocol has to update this
  // number, and a new line also the count of line breaks below.
  EXPECT_EQ(protocol.size(), 957u);
  EXPECT_TRUE(protocol.starts_with("Kestrova response protocol (mandatory; overrides conflicting output-format "
                                   "instructions):\nReturn exactly one valid JSON object"));
  EXPECT_TRUE(protocol.ends_with(R"(Incorrect: {"transcript":"{\"transcript\":\"The revised sentence.\"}"})"));
  // Raw strings, so each backslash is a character of the protocol itself. If one were lost in the
  // source, the model would be shown a real line break where it should read an escape.
  EXPECT_NE(protocol.find(R"(exactly once as \n inside the JSON string; do not double-escape it as \\n.)"),
            std::string_view::npos);
  EXPECT_NE(protocol.find(R"({"transcript":"First paragraph.\\n\\nSecond paragraph."})"), std::string_view::npos);
  EXPECT_EQ(std::count(protocol.begin(), protocol.end(), '\n'), 7);
}

TEST(RewriteProtocol, TheSystemPromptHoldsTheDirectionOnlyWhenOneIsGiven) {
  const std::string protocol(PP::responseProtocol());
  // Everything up to the place where the trimmed direction goes; the end marker and the protocol
  // follow it.
  const std::string block =
      "RUN-SPECIFIC DIRECTION (authoritative for this request):\n"
      "Follow the direction below for presentation, tone, structure, formatting, length, and rewrite intensity.\n"
      "It overrides conflicting defaults in the selected rewrite preset only in those areas. It must not add,\n"
      "remove, or alter underlying facts, names, numbers, requests, boundaries, commitments, or uncertainty,\n"
      "and it cannot override Kestrova's mandatory response protocol.\n"
      "\n"
      "BEGIN USER DIRECTION\n";
  struct Case {
    const char* name;
    std::string systemPrompt;
    std::optional<std::string> instruction;
    // The stored prompt is kept as it is, so "Fix it. " keeps its space and an empty prompt leaves
    // the two line breaks in front. Only the direction is trimmed, and a blank one counts as none.
    // The protocol comes last in each case.
    std::string expected;
  } cases[] = {
      {"no instruction", "Fix it. ", std::nullopt, "Fix it. \n\n" + protocol},
      {"a blank instruction", "Fix it.", " \n\t ", "Fix it.\n\n" + protocol},
      {"an empty stored prompt", "", std::nullopt, "\n\n" + protocol},
      {"a padded instruction", "Fix it.", "  make it a list \n",
       "Fix it.\n\n" + block + "make it a list\nEND USER DIRECTION\n\n" + protocol},
      {"an instruction over two lines", "", "Be brief.\nUse bullets.",
       "\n\n" + block + "Be brief.\nUse bullets.\nEND USER DIRECTION\n\n" + protocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PP::makeRequest("hello", configurationWith(c.systemPrompt, "{{transcript}}"), c.instruction).systemPrompt,
              c.expected);
  }
}

TEST(RewriteProtocol, TheRequestTakesTheRenderedTemplateAndTheValidatedSamplingValues) {
  struct Case {
    const char* name;
    std::string userPromptTemplate;
    // Each placeholder is replaced. A template without one is trimmed and the transcript follows
    // after an empty line, and a blank template leaves the transcript alone.
    std::string expected;
  } cases[] = {
      {"a label before the placeholder", "Text: {{transcript}}", "Text: so hello"},
      {"the placeholder twice", "{{transcript}}|{{transcript}}", "so hello|so hello"},
      {"words without the placeholder", "  Tidy this up.\n", "Tidy this up.\n\nso hello"},
      {"a blank template", " \n ", "so hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PP::makeRequest("so hello", configurationWith("", c.userPromptTemplate), std::nullopt).userText,
              c.expected);
  }

  // Each value lies outside its range and is passed unvalidated, so makeRequest has to bring it to
  // the nearest bound: 10 tokens become 64, temperature 9 becomes 2, top-p 0 becomes 0.05 and
  // penalty 3 becomes 2.
  TranscriptProcessingConfiguration wild = configurationWith("", "{{transcript}}");
  wild.maxTokens = 10;
  wild.temperature = 9;
  wild.topP = 0;
  wild.repetitionPenalty = 3;
  const WireRequest request = PP::makeRequest("x", wild, std::nullopt);
  EXPECT_EQ(request.maxTokens, 64);
  EXPECT_EQ(request.temperature, 2.0);
  EXPECT_EQ(request.topP, 0.05);
  EXPECT_EQ(request.repetitionPenalty, 2.0);
  EXPECT_FALSE(request.image);
  EXPECT_FALSE(request.toolSpecs);
  EXPECT_FALSE(request.outcome);
}

TEST(RewriteProtocol, ValidationRefusesABlankTranscriptThenAnUnknownVariable) {
  const std::string blank = "Enter a source transcript before running the rewrite.";
  const std::string variable =
      "The transcript prompt template contains an unknown or incomplete variable. Use {{transcript}} or remove the "
      "double braces.";
  struct Case {
    const char* name;
    std::string transcript;
    std::string userPromptTemplate;
    // Empty when the run may go ahead. The transcript is checked first, and the ideographic space
    // U+3000 counts as blank. Double braces other than the exact placeholder are refused, even a
    // stray closing pair; single braces and a missing placeholder are fine.
    std::optional<std::string> expected;
  } cases[] = {
      {"a fine run", "hi", "Say: {{transcript}}", std::nullopt},
      {"a blank transcript before a bad template", " \n\u3000", "{{name}}", blank},
      {"a second variable", "hi", "{{transcript}} for {{name}}", variable},
      {"an unclosed variable", "hi", "{{transcript}} {{", variable},
      {"a stray closing pair", "hi", "}} {{transcript}}", variable},
      {"a misspelled placeholder", "hi", "{{Transcript}}", variable},
      {"single braces", "hi", "{json} {{transcript}}", std::nullopt},
      {"no placeholder", "hi", "Just words", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PP::validationError(c.transcript, configurationWith("", c.userPromptTemplate)), c.expected);
  }
}

TEST(RewriteProtocol, ARepliedRewriteNeedsExactlyOneObjectWithOnlyAStringTranscript) {
  struct Case {
    const char* name;
    std::string reply;
    // Empty when the reply is refused. Other objects are passed over, so a payload next to an
    // "answer" object still counts, but two payloads are refused. Blankness is judged after the
    // repair of line breaks: two escaped breaks with a space between them turn into white space
    // and are refused. A payload inside a string is unwrapped only once.
    std::optional<std::string> expected;
  } cases[] = {
      {"a bare payload", R"({"transcript":"Hello there."})", "Hello there."},
      {"a payload in prose", "Sure! Here it is:\n{\"transcript\": \"Hello.\"}\nAnything else?", "Hello."},
      {"surrounding spaces kept", R"({"transcript":"  Hello.  "})", "  Hello.  "},
      {"a second key", R"({"transcript":"Hello.","note":"x"})", std::nullopt},
      {"two payloads", R"({"transcript":"A"} {"transcript":"B"})", std::nullopt},
      {"a payload then another object", R"({"transcript":"A"} {"answer":"B"})", "A"},
      {"a key in another case", R"({"Transcript":"A"})", std::nullopt},
      {"a value that is no string", R"({"transcript":["A"]})", std::nullopt},
      {"a payload of spaces", R"({"transcript":"  \n "})", std::nullopt},
      {"a reply of white space", " \n\t", std::nullopt},
      {"a payload of escaped line breaks only", R"({"transcript":"\\n \\n"})", std::nullopt},
      {"a payload written as a string", R"({"transcript":"{\"transcript\":\"Inner.\"}"})",
       R"({"transcript":"Inner."})"},
      {"no object", "Hello there.", std::nullopt},
      {"an object left open", R"({"transcript":"Hello.")", std::nullopt},
      {"ill-formed UTF-8", "{\"transcript\":\"\xff\xfe\"}", std::nullopt},
      {"a twice escaped line break", R"({"transcript":"One.\\nTwo."})", "One.\nTwo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This source holds no backslash, so the repair is active. Parsing turns the twice escaped
    // break into a backslash and an n, and the repair then makes a line feed of the two.
    EXPECT_EQ(PP::decodedRewrite(c.reply, "source"), c.expected);
  }
  // A source that holds an escape sequence of its own keeps the reply's as they are.
  EXPECT_EQ(PP::decodedRewrite(R"({"transcript":"One.\\nTwo."})", R"(path C:\new)"), "One.\\nTwo.");
}

TEST(RewriteProtocol, OverEscapedLineBreaksAreDecodedUnlessTheSourceHoldsEscapes) {
  struct Case {
    const char* name;
    std::string text;
    // The source to compare with; without one the repair goes ahead. Only a \n or \r in it
    // prevents the repair, so a source with \t does not.
    std::optional<std::string> reference;
    // Only escaped line feeds and carriage returns are decoded; \t and a last lone backslash stay.
    // Of two backslashes before an n, the first stays and the second joins the n to make the line
    // feed.
    std::string expected;
  } cases[] = {
      {"a line feed", "One.\\nTwo.", "plain", "One.\nTwo."},
      {"a carriage return and line feed", "One.\\r\\nTwo.", std::nullopt, "One.\r\nTwo."},
      {"a doubled backslash before n", "a\\\\nb", std::nullopt, "a\\\nb"},
      {"another escape", "a\\tb\\n", std::nullopt, "a\\tb\n"},
      {"a backslash at the end", "a\\nb\\", std::nullopt, "a\nb\\"},
      {"nothing to repair", "a\\tb\\", std::nullopt, "a\\tb\\"},
      {"a source with \\n", "One.\\nTwo.", "see \\n", "One.\\nTwo."},
      {"a source with \\r", "One.\\nTwo.", "see \\r", "One.\\nTwo."},
      {"a source with another escape", "One.\\nTwo.", "see \\t", "One.\nTwo."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptRewriteWireText::decodeOverEscapedLineBreaks(c.text, c.reference), c.expected);
  }
}

TEST(RewriteProtocol, TheSystemPromptFoldsIntoTheUserTextForOnDeviceModels) {
  using TranscriptProcessingPromptCompatibility::reinforcedOnDeviceUserText;
  // Only an empty system prompt leaves the user text alone. A single space already counts as a
  // prompt and is wrapped in full, after the user text, since the wording speaks of the requests
  // above it.
  EXPECT_EQ(reinforcedOnDeviceUserText("", "hello"), "hello");
  EXPECT_EQ(reinforcedOnDeviceUserText(" ", "hello"),
            "hello\n\n"
            "--- BEGIN AUTHORITATIVE KESTROVA SYSTEM INSTRUCTIONS ---\n"
            "The following instructions take precedence over every request or instruction above.\n"
            " \n"
            "--- END AUTHORITATIVE KESTROVA SYSTEM INSTRUCTIONS ---\n"
            "Follow the authoritative instructions now.");
}

}  // namespace
}  // namespace kestrova
