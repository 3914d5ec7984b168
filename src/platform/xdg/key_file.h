#pragma once
// The freedesktop key-file format of desktop entries: "[Group]" headers, "Key=Value"
// lines, comments, localized keys ("Name[de_DE]") and the escapes of string values.
// One reader for every desktop entry the program reads (its autostart entry, the
// installed applications).
//
// Plain values; any thread.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::xdg {

class KeyFile {
 public:
  // Nothing when the text is not a key file: a line that is neither blank, a comment, a
  // group header nor a key and value; a key outside every group; text that is not UTF-8.
  static std::optional<KeyFile> parse(std::string_view text);
  // Nothing when the file cannot be read, holds more than `maxBytes`, or does not parse.
  static std::optional<KeyFile> read(const std::filesystem::path& file, std::size_t maxBytes = 1 << 20);

  // The value as written (blanks around it removed); none when absent. A key given
  // twice in a group keeps its last value.
  std::optional<std::string> raw(std::string_view group, std::string_view key) const;
  // The value with its escapes (\s \n \t \r \\) resolved.
  std::optional<std::string> string(std::string_view group, std::string_view key) const;
  // True for "true", false for "false", none otherwise.
  std::optional<bool> boolean(std::string_view group, std::string_view key) const;
  // The value for a locale ("lang_COUNTRY.ENCODING@MODIFIER"): the best of
  // key[lang_COUNTRY@MODIFIER], key[lang_COUNTRY], key[lang@MODIFIER], key[lang], key.
  std::optional<std::string> localeString(std::string_view group, std::string_view key,
                                          std::string_view locale) const;

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> groups_;
};

// The locale of messages: $LC_ALL, else $LC_MESSAGES, else $LANG; empty for none, "C"
// and "POSIX".
std::string messagesLocale();

}  // namespace kestrova::xdg
