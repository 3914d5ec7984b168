#pragma once
// Reads and changes single settings of the Configuration by dotted key
// ("agent.vlmPlanner.maxTokens"), with values given and returned as text. A fixed table of
// the editable settings of the three features; every change revalidates the whole value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/config/configuration.h"

namespace kestrova {

struct ConfigField {
  std::string keyPath;
  std::string summary;
  std::function<std::string(const Configuration&)> read;
  // False when the text is not acceptable; the configuration is then untouched.
  std::function<bool(Configuration&, std::string_view)> apply;

  std::string value(const Configuration& in) const { return read(in); }
};

struct ConfigFieldRegistry {
  struct SetOutcome {
    enum class Case { set, unknownKeyPath, invalidValue };
    Case kind = Case::unknownKeyPath;
    std::string before;  // set only: the field before the change
    std::string after;   // set only: the field after validation

    static SetOutcome set(std::string before, std::string after) {
      return {Case::set, std::move(before), std::move(after)};
    }
    static SetOutcome unknownKeyPath() { return {Case::unknownKeyPath, {}, {}}; }
    static SetOutcome invalidValue() { return {Case::invalidValue, {}, {}}; }
    friend bool operator==(const SetOutcome&, const SetOutcome&) = default;
  };

  struct SetResult {
    Configuration config;
    SetOutcome outcome;
  };

  // The table, in its fixed order.
  static const std::vector<ConfigField>& fields();
  // The row with exactly this key (case-sensitive, no trimming).
  static std::optional<ConfigField> field(std::string_view keyPath);
  // Every key, sorted by plain byte order.
  static std::vector<std::string> keyPaths();

  // Applies the text to the key and validates the whole configuration. An unknown key or a
  // refused text gives back the configuration as it was passed in.
  static SetResult set(const Configuration& config, std::string_view keyPath, std::string_view value);

  // "true", "1", "on", "yes" / "false", "0", "off", "no", in any letter case; nothing
  // else (no trimming).
  static std::optional<bool> parseBool(std::string_view text);
  // Pieces between commas, trimmed, blanks dropped, order and repeats kept.
  static std::vector<std::string> parseList(std::string_view text);
  // Optional sign and ASCII digits only, within the 64-bit range.
  static std::optional<std::int64_t> parseInteger(std::string_view text);
  // A finite decimal number read in the C locale, the whole text consumed, no leading
  // white space; "inf" and "nan" are refused.
  static std::optional<double> parseDecimal(std::string_view text);
};

}  // namespace kestrova
