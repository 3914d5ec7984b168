#pragma once
// Automation URLs of the form kestrova://mm/<action>?<name>=<value>&…, through which
// scripts drive the model manager. "open" and "refresh" are always accepted; every other
// action changes the configuration and is accepted only while the handling process's
// environment has KESTROVA_ENABLE_URL_CONTROL set to exactly "1" (read at each use).
// Foreign and unreadable URLs are skipped without a word; refusals are logged.
//
// Pure apart from the environment and the log; main thread for handle().
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct AutomationRequest {
  std::string action;
  std::map<std::string, std::string> parameters;

  bool operator==(const AutomationRequest&) const = default;
};

struct AutomationURLs {
  AutomationURLs() = delete;

  static constexpr std::string_view kScheme = "kestrova";
  static constexpr std::string_view kHost = "mm";

  // The request a URL carries: scheme and host compared exactly as written; the action is
  // the percent-decoded path without leading or trailing "/"; parameters are the query's
  // percent-decoded items ("+" stays "+", an item without "=" gives "", a later item of
  // the same name wins; a query with a broken escape gives no parameters). None for a
  // foreign URL or one whose path does not decode.
  static std::optional<AutomationRequest> parse(std::string_view url);

  // Whether the process environment has KESTROVA_ENABLE_URL_CONTROL exactly "1".
  static bool urlControlEnabled();

  // Whether an action is accepted now.
  static bool accepts(std::string_view action);

  // Handles each URL on its own, in order: an accepted request is logged and handed to
  // `control` (which may be empty before launch has made the settings window's
  // controller); a refused one is only logged.
  using Control = std::function<void(const std::string& action, const std::map<std::string, std::string>& parameters)>;
  static void handle(const std::vector<std::string>& urls, const Control& control);

  // Whether a command-line argument is one of these URLs to hand on ("kestrova:…").
  static bool isURLArgument(std::string_view argument);
};

}  // namespace kestrova::app
