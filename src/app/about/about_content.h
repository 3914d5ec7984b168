#pragma once
// What the About panel shows and copies: identity, build details, the edition's notices,
// the facts of this computer, and the support text built around the live report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/diagnostics/build_info.h"
#include "kit/diagnostics/notice_catalog.h"

namespace kestrova::app {

// The operating system and hardware facts of the support header, read from uname,
// /etc/os-release and the system's memory and processor counts. (Linux reports no
// system-wide low-power mode or thermal state: the header names neither.)
struct SystemFacts {
  std::string osName;         // "Debian GNU/Linux 12 (bookworm)"; the kernel name and release without os-release
  std::string osBuild;        // the kernel's full version text: name, release and build
  std::string architecture;   // the processor model and the machine, "… · x86_64"
  std::uint64_t memoryBytes = 0;
  long processors = 0;        // processors online

  static SystemFacts current();
  // The os-release value of PRETTY_NAME, else NAME and VERSION; none without either.
  static std::optional<std::string> osReleaseName(const std::string& osReleaseText);
  // The first "model name" of /proc/cpuinfo, trimmed.
  static std::optional<std::string> cpuModel(const std::string& cpuinfoText);
};

struct AboutDetail {
  std::string label;
  std::string value;
  bool operator==(const AboutDetail&) const = default;
};

struct AboutContent {
  static constexpr const char* kHomepage = "https://kestrova.org";
  static constexpr const char* kFallbackCopyright = "Copyright \u00A9 Kestrova contributors. All rights reserved.";
  static constexpr const char* kPrivacyNote =
      "Privacy: excludes recordings, transcripts, prompts, credentials, service addresses, personal paths, device "
      "identifiers, and raw logs. Nothing is sent automatically.";
  static constexpr const char* kCopyHelp =
      "Copy build, system, settings, and numeric diagnostics. No recordings, transcripts, credentials, or personal "
      "paths.";
  static constexpr const char* kSupportNote =
      "Support copies include settings and performance summaries and hardware details only.";
  static constexpr const char* kWebsiteLabel = "Website & updates";
  static constexpr const char* kNoNotices = "This edition has no bundled third-party libraries.";

  std::string displayName;
  std::string version;
  std::optional<std::string> buildNumber;
  AppBuildInfo build;
  std::vector<ThirdPartyLicense> licenses;
  std::string homepage = kHomepage;
  std::optional<std::string> copyright;
  SystemFacts system;

  // The running program's content, read now.
  static AboutContent current();

  // The rows under "Build details", in order; "Build number" only when it differs from
  // the version.
  std::vector<AboutDetail> details() const;
  std::string copyrightLine() const;
  // The header, the live report and the privacy note.
  std::string reportText(const std::string& liveReport) const;
};

}  // namespace kestrova::app
