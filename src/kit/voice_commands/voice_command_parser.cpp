/*
 * Matches a transcript word by word against the configured phrases and builds the command that
 * fits first. Text is cut into normalized tokens that remember their byte positions: comparisons
 * use the normalized form, while queries and goals are cut from the original text and so keep
 * their casing and inner punctuation. After an optional or required prefix, parse() tries the
 * command lists in a fixed order, skips filler words and reads the argument. "Command, find the
 * Budget sheet." passes the prefix, "find" and "the", and yields a window search for "Budget
 * sheet".
 */
#include "kit/voice_commands/voice_command_parser.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "kit/geometry/snap_zone.h"
#include "kit/grounding/screen_inventory_addressing.h"
#include "kit/support/text.h"

namespace kestrova::VoiceCommandParser {
namespace {

using Tokens = std::vector<Token>;
using Phrases = VoiceCommandConfiguration::Phrases;

constexpr std::string_view kTokenPunctuation = ".,:;!?\"'()[]{}";
// Narrower than the token set: quotes and brackets are left out, so an argument such as "notes
// (draft)." loses its full stop but keeps the closing bracket.
constexpr std::string_view kTerminalVoicePunctuation = ".,:;!?";

bool isTokenPunctuation(char c) { return kTokenPunctuation.find(c) != std::string_view::npos; }

// Rows shorter than three words leave the remaining views empty; count says how many to compare
// and must equal the number of words given.
struct ZoneAlias {
  std::array<std::string_view, 3> words;
  std::size_t count;
  SnapZone zone;
};

// Spoken zone names, tried in this order; the longest matching row wins.
constexpr ZoneAlias kZoneAliases[] = {
    {{"left", "half"}, 2, SnapZone::leftHalf},
    {{"left", "side"}, 2, SnapZone::leftHalf},
    {{"left"}, 1, SnapZone::leftHalf},
    {{"right", "half"}, 2, SnapZone::rightHalf},
    {{"right", "side"}, 2, SnapZone::rightHalf},
    {{"right"}, 1, SnapZone::rightHalf},
    {{"top", "half"}, 2, SnapZone::topHalf},
    {{"upper", "half"}, 2, SnapZone::topHalf},
    {{"top"}, 1, SnapZone::topHalf},
    {{"bottom", "half"}, 2, SnapZone::bottomHalf},
    {{"lower", "half"}, 2, SnapZone::bottomHalf},
    {{"bottom"}, 1, SnapZone::bottomHalf},
    {{"top", "left", "quarter"}, 3, SnapZone::topLeft},
    {{"upper", "left"}, 2, SnapZone::topLeft},
    {{"top", "left"}, 2, SnapZone::topLeft},
    {{"top", "right", "quarter"}, 3, SnapZone::topRight},
    {{"upper", "right"}, 2, SnapZone::topRight},
    {{"top", "right"}, 2, SnapZone::topRight},
    {{"bottom", "left", "quarter"}, 3, SnapZone::bottomLeft},
    {{"lower", "left"}, 2, SnapZone::bottomLeft},
    {{"bottom", "left"}, 2, SnapZone::bottomLeft},
    {{"bottom", "right", "quarter"}, 3, SnapZone::bottomRight},
    {{"lower", "right"}, 2, SnapZone::bottomRight},
    {{"bottom", "right"}, 2, SnapZone::bottomRight},
    {{"center"}, 1, SnapZone::center},
    {{"middle"}, 1, SnapZone::center},
    {{"maximize"}, 1, SnapZone::maximize},
    {{"max"}, 1, SnapZone::maximize},
    {{"full"}, 1, SnapZone::maximize},
    {{"full", "screen"}, 2, SnapZone::maximize},
    {{"fullscreen"}, 1, SnapZone::maximize},
};

// The first `limit` tokens of a text (all with npos).
std::vector<Token> tokenizePrefix(std::string_view text, std::size_t limit) {
  std::vector<Token> tokens;
  std::size_t offset = 0;
  // The limit counts kept tokens, so a word made only of punctuation does not use it up. Each pass
  // moves offset past at least one character, which ends the loop even when nothing is kept.
  while (offset < text.size() && tokens.size() < limit) {
    // One white-space separated word.
    std::size_t wordStart = offset;
    while (wordStart < text.size()) {
      std::size_t next = wordStart;
      if (!isUnicodeWhitespace(decodeUtf8(text, next))) break;
      wordStart = next;
    }
    std::size_t wordEnd = wordStart;
    while (wordEnd < text.size()) {
      std::size_t next = wordEnd;
      if (isUnicodeWhitespace(decodeUtf8(text, next))) break;
      wordEnd = next;
    }
    offset = wordEnd;
    std::size_t begin = wordStart;
    // Trimming byte by byte cannot cut a character in half: the punctuation is all ASCII, and no
    // byte of a multi-byte UTF-8 sequence has an ASCII value.
    std::size_t end = wordEnd;
    while (begin < end && isTokenPunctuation(text[begin])) ++begin;
    while (end > begin && isTokenPunctuation(text[end - 1])) --end;
    if (begin == end) continue;
    std::string normalized = foldedForComparison(text.substr(begin, end - begin));
    if (normalized.empty()) continue;
    tokens.push_back(Token{std::move(normalized), begin, end});
  }
  return tokens;
}

// The index just after the longest phrase of the list that the tokens continue with at
// `start` (the earlier phrase on equal lengths), or none.
std::optional<std::size_t> bestPhraseMatch(const Phrases& phrases, const Tokens& tokens, std::size_t start) {
  std::size_t bestLength = 0;
  for (const std::string& phrase : phrases) {
    // Phrases go through the same tokenizer as the transcript, so case and outer punctuation do
    // not matter on either side. A phrase with no words left can never match.
    const Tokens words = tokenize(phrase);
    const std::size_t n = words.size();
    // Skipping equal lengths is what lets the earlier phrase win a tie. The last test keeps the
    // comparison below inside the tokens, and also makes a start at the very end yield no match.
    if (n == 0 || n <= bestLength || start + n > tokens.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < n && matches; ++i) matches = words[i].normalized == tokens[start + i].normalized;
    if (matches) bestLength = n;
  }
  if (bestLength == 0) return std::nullopt;
  return start + bestLength;
}

// Returns tokens.size() when only fillers remain, so callers must check the index before reading a
// token.
std::size_t skipFillers(const Tokens& tokens, std::size_t from, const std::unordered_set<std::string>& fillers) {
  std::size_t index = from;
  while (index < tokens.size() && fillers.count(tokens[index].normalized) != 0) ++index;
  return index;
}

// Requires at < tokens.size(), since the fallback reads that token. For "top left quarter" the row
// "top" matches first and is then replaced by the three-word row; words after the matched row are
// ignored. If no row fits, the single word is offered to snapZoneFromToken.
std::optional<SnapZone> zone(const Tokens& tokens, std::size_t at) {
  const ZoneAlias* best = nullptr;
  for (const ZoneAlias& alias : kZoneAliases) {
    if (at + alias.count > tokens.size() || (best != nullptr && alias.count <= best->count)) continue;
    bool matches = true;
    for (std::size_t i = 0; i < alias.count && matches; ++i) matches = alias.words[i] == tokens[at + i].normalized;
    if (matches) best = &alias;
  }
  if (best != nullptr) return best->zone;
  return snapZoneFromToken(tokens[at].normalized);
}

// The range test must come before the narrowing cast: U+012E cut down to one byte would be 0x2E, a
// full stop, and a letter would be trimmed.
bool isTailTrimmed(char32_t c) {
  return isUnicodeWhitespace(c) || (c < 0x80 && kTerminalVoicePunctuation.find(static_cast<char>(c)) != std::string_view::npos);
}

// The text from the token at `from` to the end, without white space and terminal
// punctuation at either end; none when no token is left.
std::optional<std::string> tail(std::string_view text, const Tokens& tokens, std::size_t from) {
  // The tokens must come from this same text, because their byte offsets are used to cut it.
  if (from >= tokens.size()) return std::nullopt;
  const std::string_view rest = text.substr(tokens[from].begin);
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t next = start;
    if (!isTailTrimmed(decodeUtf8(rest, next))) break;
    start = next;
  }
  std::size_t end = start;
  // Runs forward because UTF-8 is decoded from the front, and moves end past each character worth
  // keeping. In "notes, v2." the comma stays, since later characters follow it, and the final stop
  // is left behind.
  for (std::size_t offset = start; offset < rest.size();) {
    if (!isTailTrimmed(decodeUtf8(rest, offset))) end = offset;
  }
  return std::string(rest.substr(start, end - start));
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return tokenizePrefix(text, std::string_view::npos); }

std::optional<VoiceCommand> parse(std::string_view transcript, const VoiceCommandConfiguration& configuration) {
  // This local copy must outlive the matching below, because the routes table holds pointers to
  // its lists.
  const VoiceCommandConfiguration config = configuration.validated();
  if (!config.enabled) return std::nullopt;
  if (config.requirePrefix) {
    // Most dictation is no command: look at no more words than the longest prefix has
    // before reading the whole transcript.
    std::size_t longestPrefix = 0;
    for (const std::string& prefix : config.prefixes) longestPrefix = std::max(longestPrefix, tokenize(prefix).size());
    // The shortened token list gives the same answer as the full one, as no prefix needs more
    // words than the longest. With an empty prefix list nothing matches, so a required prefix then
    // rules out every transcript.
    if (!bestPhraseMatch(config.prefixes, tokenizePrefix(transcript, longestPrefix), 0)) return std::nullopt;
  }
  const Tokens tokens = tokenize(transcript);
  if (tokens.empty()) return std::nullopt;

  std::size_t start = 0;
  // A prefix is skipped even when it is optional, so "command find notes" and "find notes" give
  // the same search. After a prefix with nothing behind it, start equals the token count and no
  // list matches.
  if (const auto afterPrefix = bestPhraseMatch(config.prefixes, tokens, 0)) {
    start = *afterPrefix;
  } else if (config.requirePrefix) {
    return std::nullopt;
  }

  // Entries are broken into single words, so each word of a multi-word filler is skipped by itself
  // and in any order.
  std::unordered_set<std::string> fillers;
  for (const std::string& entry : config.leadingFillers) {
    for (Token& word : tokenize(entry)) fillers.insert(std::move(word.normalized));
  }

  // These two take no argument, so any words after the phrase are ignored.
  if (bestPhraseMatch(config.maximizeWindowPhrases, tokens, start)) return VoiceCommand::maximizeWindow();
  if (bestPhraseMatch(config.minimizeWindowPhrases, tokens, start)) return VoiceCommand::minimizeWindow();
  // Without a recognized zone after the phrase, control falls through and the later lists still
  // get a chance.
  if (const auto after = bestPhraseMatch(config.snapWindowPhrases, tokens, start)) {
    const std::size_t at = skipFillers(tokens, *after, fillers);
    if (at < tokens.size()) {
      if (const auto found = zone(tokens, at)) return VoiceCommand::snapWindow(*found);
    }
  }
  if (bestPhraseMatch(config.inventoryShowPhrases, tokens, start)) return VoiceCommand::showScreenInventory();

  const std::pair<const Phrases*, ScreenInventoryActionKind> routes[] = {
      {&config.inventoryDoubleClickPhrases, ScreenInventoryActionKind::doubleClick},
      {&config.inventoryRightClickPhrases, ScreenInventoryActionKind::rightClick},
      {&config.inventoryClickPhrases, ScreenInventoryActionKind::click},
      {&config.inventoryMovePhrases, ScreenInventoryActionKind::move},
  };
  // A route counts only when its phrase is followed by something that parses as an item number;
  // otherwise the next route is tried, and after them the text commands.
  for (const auto& [phrases, action] : routes) {
    const auto after = bestPhraseMatch(*phrases, tokens, start);
    if (!after) continue;
    const auto rest = tail(transcript, tokens, skipFillers(tokens, *after, fillers));
    if (!rest) continue;
    if (const auto number = ScreenInventoryAddressing::parseItemNumber(*rest)) {
      return VoiceCommand::screenInventory(ScreenInventoryCommand{*number, action});
    }
  }

  // Gives the argument behind a matched phrase, or none when only fillers follow: "find the"
  // produces no search, and the next list is tried.
  const auto textCommand = [&](const Phrases& phrases) -> std::optional<std::string> {
    const auto after = bestPhraseMatch(phrases, tokens, start);
    if (!after) return std::nullopt;
    auto rest = tail(transcript, tokens, skipFillers(tokens, *after, fillers));
    if (!rest || rest->empty()) return std::nullopt;
    return rest;
  };
  if (auto query = textCommand(config.searchPhrases)) return VoiceCommand::searchWindows(std::move(*query));
  if (auto query = textCommand(config.raiseWindowPhrases)) return VoiceCommand::raiseWindow(std::move(*query));
  if (auto goal = textCommand(config.agentPhrases)) return VoiceCommand::agentRequest(std::move(*goal));
  // Reached also when a prefix matched but no command did; the caller then gets the same empty
  // result as for plain dictation.
  return std::nullopt;
}

}  // namespace kestrova::VoiceCommandParser
