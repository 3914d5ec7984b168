// Automation URLs: what a URL carries, which actions pass without the development switch,
// and that each URL of a request is handled on its own.
#include "app/shell/automation_urls.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova::app {
namespace {

using Parameters = std::map<std::string, std::string>;

// Scheme and host must match exactly, case included. Of a repeated key the last value wins, so
// "id=a&id=b" gives b, and a key without "=" gets an empty value. Escapes are decoded but a plus
// stays a plus. A broken escape in the query costs only its parameter, whereas one in the path, as
// in "op%2", refuses the whole URL.
TEST(AutomationURLs, AURLCarriesItsTrimmedActionAndDecodedParameters) {
  struct Row {
    const char* url;
    std::optional<AutomationRequest> expected;
  };
  const Row rows[] = {
      {"kestrova://mm/open", AutomationRequest{"open", {}}},
      {"kestrova://mm//open/", AutomationRequest{"open", {}}},
      {"kestrova://mm/category?modality=vision&category=mlx",
       AutomationRequest{"category", {{"modality", "vision"}, {"category", "mlx"}}}},
      {"kestrova://mm/use?id=a&id=b", AutomationRequest{"use", {{"id", "b"}}}},
      {"kestrova://mm/use?id", AutomationRequest{"use", {{"id", ""}}}},
      {"kestrova://mm/use?id=org%2Fmodel+q4%20k", AutomationRequest{"use", {{"id", "org/model+q4 k"}}}},
      {"kestrova://mm/use?id=%zz", AutomationRequest{"use", {}}},
      {"kestrova://mm", AutomationRequest{"", {}}},
      {"kestrova://other/open", std::nullopt},
      {"another-scheme://mm/open", std::nullopt},
      {"Kestrova://mm/open", std::nullopt},
      {"kestrova://MM/open", std::nullopt},
      {"kestrova:mm/open", std::nullopt},
      {"kestrova://mm/op%2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(AutomationURLs::parse(row.url), row.expected);
  }
}

// The switch changes between rows of one process, so a value cached at first use would fail the
// last row. Only "1" turns it on; "true" is treated like unset.
TEST(AutomationURLs, OnlyOpenAndRefreshPassWithoutTheSwitchReadAtEachUse) {
  using Calls = std::vector<std::pair<std::string, Parameters>>;
  struct Row {
    const char* switchValue;  // null: unset
    Calls expected;
    bool refusalLogged;
  };
  // The foreign URL stands in the middle to show that it neither reaches the handler nor stops the
  // URL after it.
  const std::vector<std::string> urls = {"kestrova://mm/open", "another-scheme://mm/open",
                                         "kestrova://mm/category?modality=vision&category=mlx"};
  const Row rows[] = {
      {nullptr, {{"open", {}}}, true},
      {"true", {{"open", {}}}, true},
      {"1", {{"open", {}}, {"category", {{"modality", "vision"}, {"category", "mlx"}}}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.switchValue ? row.switchValue : "unset");
    testing::ScopedEnvironment env("KESTROVA_ENABLE_URL_CONTROL", row.switchValue);
    testing::ScopedLogCapture log;
    Calls calls;
    AutomationURLs::handle(urls, [&](const std::string& action, const Parameters& parameters) {
      calls.emplace_back(action, parameters);
    });
    EXPECT_EQ(calls, row.expected);
    // The log line for an accepted action comes first, in the order of the URLs.
    EXPECT_EQ(log->messages("app").front(), "drive: mm/open");
    EXPECT_EQ(log->contains("drive: ignoring mm/category \u2014 config-mutating URL actions are disabled (set "
                            "KESTROVA_ENABLE_URL_CONTROL=1 for dev automation)"),
              row.refusalLogged);
    // Two lines in every row, one for each URL of the scheme, so the foreign URL leaves no trace
    // in this log.
    EXPECT_EQ(log->messages("app").size(), 2u);
  }
}

TEST(AutomationURLs, OnlyArgumentsOfTheSchemeAreHandedOn) {
  for (const auto& [argument, handedOn] : std::vector<std::pair<const char*, bool>>{
           {"kestrova://mm/open", true}, {"kestrova:", true}, {"--check", false}, {"kestrovax://mm", false}}) {
    EXPECT_EQ(AutomationURLs::isURLArgument(argument), handedOn) << argument;
  }
}

}  // namespace
}  // namespace kestrova::app
