// The words a person reads are this desktop's: no text of the program (a string literal
// under src/) names a macOS key, place or identifier, and every character of one is drawn
// by the font the program depends on, so none shows as a missing-glyph box. The few
// literals that must keep such a word or character (a stored value, a parser's accepted
// spelling) are listed below with the reason.
#include <QGuiApplication>
#include <QRawFont>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// What no text may contain, as whole words where they are words: the key names that are
// also English words as written, the rest in any letter case ("Menu Bar", "CMD+S").
const std::regex& macKeyWords() {
  static const std::regex words("\\bOption\\b|\\bCommand\\b|\\bSpaces\\b");
  return words;
}
const std::regex& macWords() {
  static const std::regex words(
      "\u2318|\u2325|\u2303|\u21E7|\\bcmd\\+|fn \\(globe\\)|\\bfinder\\b|menu bar|com\\.apple|screen recording",
      std::regex::icase);
  return words;
}

struct Exception {
  const char* file;     // relative to the tree
  const char* literal;  // a piece of the literal as written in the source
  const char* reason;
};

const Exception kExceptions[] = {
    {"src/kit/keys/modifier.cpp", "\\u2303", "the stored chord's description and the tokens the parser accepts"},
    {"src/kit/keys/modifier.cpp", "\\u2325", "the stored chord's description and the tokens the parser accepts"},
    {"src/kit/keys/modifier.cpp", "\\u21e7", "the stored chord's description and the tokens the parser accepts"},
    {"src/kit/keys/modifier.cpp", "\\u2318", "the stored chord's description and the tokens the parser accepts"},
    {"src/kit/keys/modifier.cpp", "\\u2303\\u2325\\u21e7\\u2318 glyphs",
     "the parser's error names the spellings it accepts"},
    {"src/kit/agent_actions/agent_action.cpp", "\\u2303",
     "the action's chord label, kept for the audit and the model; a person reads it through agentNoteText"},
    {"src/kit/agent_actions/agent_action.cpp", "\\u2325",
     "the action's chord label, kept for the audit and the model; a person reads it through agentNoteText"},
    {"src/kit/agent_actions/agent_action.cpp", "\\u21E7",
     "the action's chord label, kept for the audit and the model; a person reads it through agentNoteText"},
    {"src/kit/agent_actions/agent_action.cpp", "\\u2318",
     "the action's chord label, kept for the audit and the model; a person reads it through agentNoteText"},
    {"src/kit/agent_actions/agent_action.cpp", "cmd+",
     "the standard hotkeys' chord texts, in the tool descriptions and previews the model reads; a person reads "
     "them through agentNoteText"},
    {"src/kit/agent_runtime/confirmation_text.cpp", "\\u2303", "read to turn a chord label into Linux key names"},
    {"src/kit/agent_runtime/confirmation_text.cpp", "\\u2325", "read to turn a chord label into Linux key names"},
    {"src/kit/agent_runtime/confirmation_text.cpp", "\\u21E7", "read to turn a chord label into Linux key names"},
    {"src/kit/agent_runtime/confirmation_text.cpp", "\\u2318", "read to turn a chord label into Linux key names"},
    {"src/kit/agent/agent_tool_catalog.cpp", "cmd+s", "a tool description, sent to the model"},
    {"src/kit/models/planner_prompt_texts.cpp", "cmd+s", "the planner's prompt, sent to the model"},
    {"src/app/shell/agent_goal_prompt.cpp", "screen recording", "matched in a run's last note, never shown"},
    {"src/kit/window_search/window_search_configuration.cpp", "com.apple.Passwords",
     "the built-in denylist's stored default"},
    {"src/kit/window_search/window_search_configuration.cpp", "com.apple.wallet",
     "the built-in denylist's stored default"},
    {"src/kit/settings/spoken_command_grammar.cpp", "Command words", "a spoken command, not a key"},
};

struct Literal {
  int line;
  std::string text;  // as written between the quotes
};

// The string literals of a C++ source, comments and character literals skipped.
std::vector<Literal> literals(const std::string& source) {
  std::vector<Literal> out;
  std::size_t i = 0;
  int line = 1;
  const auto count = [&](std::size_t from, std::size_t to) {
    line += static_cast<int>(std::count(source.begin() + from, source.begin() + to, '\n'));
  };
  while (i < source.size()) {
    if (source.compare(i, 2, "//") == 0) {
      i = std::min(source.find('\n', i), source.size());
      continue;
    }
    if (source.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(source.find("*/", i + 2), source.size());
      count(i, end);
      i = end + 2;
      continue;
    }
    const char c = source[i];
    if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"' &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(source[i - 1])) || source[i - 1] == '_') ||
         source[i - 1] == '8' || source[i - 1] == 'u' || source[i - 1] == 'U' || source[i - 1] == 'L')) {
      const std::size_t open = source.find('(', i + 2);
      const std::string closing = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = std::min(source.find(closing, open), source.size());
      out.push_back({line, source.substr(open + 1, end - open - 1)});
      count(i, end);
      i = end + closing.size();
      continue;
    }
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < source.size() && source[j] != '"' && source[j] != '\n') j += source[j] == '\\' ? 2 : 1;
      out.push_back({line, source.substr(i + 1, j - i - 1)});
      i = j + 1;
      continue;
    }
    // A character literal ('"', '\''), not a digit separator (52'428'800).
    if (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
      std::size_t j = i + 1;
      while (j < source.size() && j < i + 12 && source[j] != '\'') j += source[j] == '\\' ? 2 : 1;
      i = j < source.size() && source[j] == '\'' ? j + 1 : i + 1;
      continue;
    }
    if (c == '\n') ++line;
    ++i;
  }
  return out;
}

// A literal as it reads: the escapes of the modifier glyphs written out.
std::string readable(std::string text) {
  static const std::pair<std::string, std::string> kGlyphs[] = {
      {"\\u2318", "\u2318"}, {"\\u2325", "\u2325"}, {"\\u2303", "\u2303"}, {"\\u21E7", "\u21E7"},
      {"\\u21e7", "\u21E7"}, {"\\U00002318", "\u2318"}, {"\\U00002325", "\u2325"}, {"\\U00002303", "\u2303"},
      {"\\U000021E7", "\u21E7"}, {"\\U000021e7", "\u21E7"}};
  for (const auto& [escape, glyph] : kGlyphs) {
    for (std::size_t at; (at = text.find(escape)) != std::string::npos;) text.replace(at, escape.size(), glyph);
  }
  return text;
}

struct Finding {
  std::string file;
  Literal literal;
};

std::vector<Finding> findings(const std::string& file, const std::string& source) {
  std::vector<Finding> out;
  for (const Literal& literal : literals(source)) {
    const std::string text = readable(literal.text);
    if (std::regex_search(text, macKeyWords()) || std::regex_search(text, macWords())) out.push_back({file, literal});
  }
  return out;
}

bool excepted(const Finding& finding) {
  return std::any_of(std::begin(kExceptions), std::end(kExceptions), [&](const Exception& e) {
    return finding.file == e.file && finding.literal.text.find(e.literal) != std::string::npos;
  });
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Calls `each(file, source)` for every C++ source of the program, `file` relative to the tree.
template <class Each>
void forEachSource(Each each) {
  const fs::path root = KESTROVA_SOURCE_DIR "";
  ASSERT_TRUE(fs::is_directory(root / "src"));
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    each(fs::relative(entry.path(), root).generic_string(), readFile(entry.path()));
  }
}

TEST(ProgramTexts, NoTextNamesAMacKeyPlaceOrIdentifier) {
  std::vector<Finding> all;
  forEachSource([&](const std::string& file, const std::string& source) {
    for (auto& finding : findings(file, source)) all.push_back(std::move(finding));
  });
  std::string unexpected;
  for (const Finding& finding : all) {
    if (!excepted(finding)) unexpected += finding.file + ":" + std::to_string(finding.literal.line) + ": \"" +
                                          finding.literal.text + "\"\n";
  }
  EXPECT_EQ(unexpected, "") << "texts a Linux user would read with macOS words in them";
  // Every exception still stands for a literal: a stale one would let a new text through.
  for (const Exception& e : kExceptions) {
    const bool used = std::any_of(all.begin(), all.end(), [&](const Finding& f) {
      return f.file == e.file && f.literal.text.find(e.literal) != std::string::npos;
    });
    EXPECT_TRUE(used) << e.file << ": \"" << e.literal << "\" is no longer there; remove its exception";
  }
}

TEST(ProgramTexts, TheCheckFindsAnAddedMacWordAndOnlyInTexts) {
  const struct {
    const char* source;
    std::size_t found;
  } cases[] = {
      {"button->setText(\"\u2318 Save\");", 1},
      {"button->setText(\"\\u2318S\");", 1},
      {"label(\"Hold Option to move\"); label(\"Reveal in Finder\");", 2},
      {"text(\"check Screen Recording permission\"); text(\"Screen capture\");", 1},
      {"const char* raw = R\"(the menu bar)\";", 1},
      {"auto id = \"com.apple.Safari\";", 1},
      {"text(\"key \\u2303\\u21E7key#1\"); text(\"hotkey save (cmd+s)\"); text(\"\u21e7\");", 3},
      {"text(\"Click the Menu Bar\"); text(\"CMD+V\"); text(\"Show in FINDER\");", 3},
      {"text(\"a voice command\"); text(\"cmdline\"); text(\"an option\");", 0},
      {"// \u2318 in a comment\n/* Option, Finder */ text(\"Alt\");", 0},
      {"text(\"Options\"); text(\"Commands\"); text(\"spaces\");", 0},
      {"auto c = '\"'; auto n = 52'428'800; text(\"Super+Space\");", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(findings("x.cpp", c.source).size(), c.found) << c.source;
  // An exception covers only its own file.
  EXPECT_FALSE(excepted(findings("src/app/x.cpp", "text(\"com.apple.wallet\");").at(0)));
  EXPECT_TRUE(excepted(findings("src/kit/window_search/window_search_configuration.cpp", "\"com.apple.wallet\"").at(0)));
}

// Characters no font of the program's needs to draw: they are read, never shown.
const Exception kUndrawn[] = {
    {"src/kit/keys/modifier.cpp", "\\U0001F310", "a spelling of fn the chord parser accepts"},
};

// The characters beyond ASCII of a literal as written, its \\u and \\U escapes read.
std::vector<char32_t> characters(const std::string& literal) {
  std::string utf8;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 >= literal.size()) {
      utf8 += literal[i];
      continue;
    }
    const char kind = literal[i + 1];
    const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits && i + 2 + digits <= literal.size()) {
      const char32_t code = static_cast<char32_t>(std::stoul(literal.substr(i + 2, digits), nullptr, 16));
      utf8 += QString::fromUcs4(&code, 1).toStdString();
      i += 1 + digits;
    } else {
      ++i;  // another escape: ASCII
    }
  }
  std::vector<char32_t> out;
  for (const char32_t c : QString::fromStdString(utf8).toUcs4()) {
    if (c > 0x7f) out.push_back(c);
  }
  return out;
}

// The program's own font (the sans of fonts-dejavu-core), loaded from its file.
const QRawFont& programFont() {
  static int argc = 1;
  static char name[] = "program_texts";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
  (void)application;
  static const QRawFont font(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 12);
  return font;
}

TEST(ProgramTexts, EveryCharacterOfATextIsInTheProgramsFont) {
  const QRawFont& font = programFont();
  ASSERT_TRUE(font.isValid()) << "fonts-dejavu-core is installed (scripts/install-deps)";
  // The check itself: a glyph the font lacks is found, escaped or written out.
  EXPECT_FALSE(font.supportsCharacter(static_cast<uint>(characters("\\u2913 not downloaded").at(0))));
  EXPECT_EQ(characters("a \\u2014 b \\U0001F512 \\\\u2014 \u2713"), (std::vector<char32_t>{0x2014, 0x1F512, 0x2713}));

  std::string missing;
  forEachSource([&](const std::string& file, const std::string& source) {
    for (const Literal& literal : literals(source)) {
      const bool undrawn = std::any_of(std::begin(kUndrawn), std::end(kUndrawn), [&](const Exception& e) {
        return file == e.file && literal.text.find(e.literal) != std::string::npos;
      });
      if (undrawn) continue;
      for (const char32_t c : characters(literal.text)) {
        if (font.supportsCharacter(static_cast<uint>(c))) continue;
        missing += file + ":" + std::to_string(literal.line) + ": U+" +
                   QString::number(static_cast<uint>(c), 16).toUpper().toStdString() + " in \"" + literal.text +
                   "\"\n";
      }
    }
  });
  EXPECT_EQ(missing, "") << "characters the installed fonts would draw as boxes";
}

}  // namespace
}  // namespace kestrova
