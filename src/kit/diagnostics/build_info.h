#pragma once
// Which build is running: the build description the build writes beside the program
// (build-info.json), and the identity the application presents (name, version, the
// notices of its edition).
//
// The counterpart of an application bundle is AppBundle: the identity the executable
// compiled in and the folders its resource files are found in. Nothing here is cached;
// every value is read from the bundle when asked.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/diagnostics/notice_catalog.h"
#include "kit/support/internet_date_time.h"

namespace kestrova {

struct AppBundle {
  // The application's name, user-facing version and build number; absent when the
  // executable did not provide them.
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> shortVersion = std::nullopt;
  std::optional<std::string> buildNumber = std::nullopt;
  // Searched in order for resource files.
  std::vector<std::filesystem::path> resourceDirectories = {};

  // The first existing regular file "<name>.<extension>" in the resource folders.
  std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) const;

  // The executable's folder (the build tree keeps resources beside the program), then
  // the install's <executable folder>/../share/kestrova/<executable name> (what belongs
  // to one edition, such as its build-info.json) and <executable folder>/../share/kestrova
  // (what the editions share); empty when the executable's path cannot be read.
  static std::vector<std::filesystem::path> defaultResourceDirectories();

  // The process's bundle. Until installMain is called it has no identity values and the
  // default resource folders.
  static AppBundle main();
  // Replaces the process's bundle; the program calls it once at start, before any
  // other thread runs. Returns the previous bundle (tests restore it).
  static AppBundle installMain(AppBundle bundle);
};

struct AppBuildInfo {
  std::optional<std::string> configuration;  // "config"
  std::optional<std::string> revision;       // "git_sha"
  std::optional<bool> modified;              // "git_dirty"
  std::optional<std::string> builtAt;        // "built_at", ISO 8601

  // The file build-info.json of the bundle; the empty value when it is missing,
  // unreadable or does not decode. Failures are not logged.
  static AppBuildInfo load(const AppBundle& bundle);
  // Decodes one JSON object with the keys above. Absent bytes, malformed JSON, a top
  // level that is not an object or a key of the wrong type give the empty value; a key
  // holding null counts as absent; other keys are ignored.
  static AppBuildInfo decode(const std::optional<std::string>& bytes);

  // "Unavailable" without a revision; else the revision, plus " · modified source"
  // when the tree was modified.
  std::string revisionDescription() const;
  // "Unavailable" without a time stamp. A stamp with a date, "T", a time and a zone
  // designator is shown as a date and time in the user's locale and time zone (year,
  // abbreviated month, day, hour, minutes, seconds, zone); any other stamp is shown as
  // stored with each "T" replaced by a blank and " (build local time)" appended.
  std::string buildDateDescription() const;

  bool operator==(const AppBuildInfo&) const = default;
};

struct AppIdentity {
  AppIdentity() = delete;

  // The bundle's name, else "Kestrova".
  static std::string displayName();
  // The bundle's short version, else "dev".
  static std::string version();
  // The bundle's build number, else none.
  static std::optional<std::string> buildNumber();

  // The notices of the edition named by displayName().
  static std::vector<ThirdPartyLicense> bundledLicenses();
  // By the first marker found, in this order: "(Window)" none; "(+ASR)" or "(+OCR)"
  // the speech list; any other name the speech list followed by the inference list.
  static std::vector<ThirdPartyLicense> bundledLicenses(std::string_view displayName);
};

}  // namespace kestrova
