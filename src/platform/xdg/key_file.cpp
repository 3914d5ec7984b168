/*
 * Reads key files into a map of groups and answers lookups from it. read loads a file within a
 * size limit and hands the text to parse, which gives up on the whole text at the first malformed
 * line, leaving no partial result. Values are stored unresolved: string resolves escapes on each
 * call, while boolean compares the raw text. localeString tries several keys through string, and
 * messagesLocale supplies a locale for it from the environment.
 */
#include "platform/xdg/key_file.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace kestrova::xdg {

namespace {

std::string_view trimmed(std::string_view text) {
  // Counting '\r' as a blank lets files with CRLF line ends parse, as lines are split at '\n'
  // alone.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      length = 2;
      point = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      point = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and points past the last one.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // `least` is indexed by sequence length. E2 82 AC builds 0x2, 0x82, then 0x20AC, which is at
    // least 0x800 and passes; C0 80 builds 0, below 0x80, and is refused.
    if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::optional<KeyFile> KeyFile::parse(std::string_view text) {
  if (!validUtf8(text)) return std::nullopt;
  KeyFile file;
  std::map<std::string, std::string, std::less<>>* group = nullptr;
  std::size_t start = 0;
  // The `<=` gives a last line without a newline its turn; `start` then becomes size + 1 and ends
  // the loop. Empty text yields a KeyFile with no groups, not a failure.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return std::nullopt;
      // A header that appears again continues the same group. The pointer stays valid while more
      // groups are added, because std::map does not move its elements.
      group = &file.groups_[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    // Only the first '=' splits, so "Exec=env A=b" keeps "env A=b" as its value.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0 || group == nullptr) return std::nullopt;
    (*group)[std::string(trimmed(line.substr(0, equals)))] = std::string(trimmed(line.substr(equals + 1)));
  }
  return file;
}

std::optional<KeyFile> KeyFile::read(const std::filesystem::path& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  std::vector<char> chunk(8192);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    // Tested after each chunk, so at most 8192 bytes beyond the limit are held; a file of exactly
    // maxBytes passes.
    if (text.size() > maxBytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return parse(text);
}

std::optional<std::string> KeyFile::raw(std::string_view group, std::string_view key) const {
  const auto g = groups_.find(group);
  if (g == groups_.end()) return std::nullopt;
  const auto k = g->second.find(key);
  if (k == g->second.end()) return std::nullopt;
  return k->second;
}

std::optional<std::string> KeyFile::string(std::string_view group, std::string_view key) const {
  auto value = raw(group, key);
  if (!value) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const char c = (*value)[i];
    if (c != '\\' || i + 1 == value->size()) {
      out += c;
      continue;
    }
    // Both characters of an escape are consumed together, so two backslashes followed by 's' give
    // a backslash and an 's', not a space. An unknown escape keeps its backslash.
    switch ((*value)[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += (*value)[i];
    }
  }
  return out;
}

std::optional<bool> KeyFile::boolean(std::string_view group, std::string_view key) const {
  const auto value = raw(group, key);
  // An absent value equals neither text, so it ends as none, just like "1" or "True".
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

std::optional<std::string> KeyFile::localeString(std::string_view group, std::string_view key,
                                                 std::string_view locale) const {
  std::string_view rest = locale;
  std::string_view modifier;
  // Cut from the right: "sr_RS.UTF-8@latin" loses "latin", then ".UTF-8", and splits into "sr" and
  // "RS". For Name the order is Name[sr_RS@latin], Name[sr_RS], Name[sr@latin], Name[sr], Name.
  if (const auto at = rest.find('@'); at != std::string_view::npos) {
    modifier = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  if (const auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  std::string_view lang = rest;
  std::string_view country;
  if (const auto underscore = rest.find('_'); underscore != std::string_view::npos) {
    lang = rest.substr(0, underscore);
    country = rest.substr(underscore + 1);
  }
  std::vector<std::string> candidates;
  if (!lang.empty()) {
    const std::string base(key);
    const std::string withCountry = std::string(lang) + "_" + std::string(country);
    if (!country.empty() && !modifier.empty()) candidates.push_back(withCountry + "@" + std::string(modifier));
    if (!country.empty()) candidates.push_back(withCountry);
    if (!modifier.empty()) candidates.push_back(std::string(lang) + "@" + std::string(modifier));
    candidates.push_back(std::string(lang));
    for (std::string& candidate : candidates) candidate = base + "[" + candidate + "]";
  }
  candidates.emplace_back(key);
  for (const std::string& candidate : candidates) {
    // A key that is present with an empty value still wins over the later candidates.
    if (auto value = string(group, candidate)) return value;
  }
  return std::nullopt;
}

std::string messagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    const std::string_view locale(value);
    // The first variable that is not empty decides, even here: LC_ALL=C hides LANG=de_DE, and the
    // empty result makes localeString use the bare key.
    if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
    return std::string(locale);
  }
  return {};
}

}  // namespace kestrova::xdg
