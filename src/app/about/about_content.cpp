/*
 * Gathers the program, build and computer facts behind the About panel and turns them into text.
 * SystemFacts::current reads the kernel, os-release, cpuinfo and sysconf, and leaves the parsing
 * to osReleaseName and cpuModel, which work on strings and open no file. AboutContent::current
 * adds the program's own details, and reportText writes the rows of details ahead of the live
 * report, so the panel and the copied text agree. A system fact that can't be read falls back to a
 * weaker one, a placeholder or zero.
 */
#include "app/about/about_content.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kit/support/text.h"

namespace kestrova::app {

namespace {

// None means the file could not be opened; an empty file gives an empty string, so callers can
// tell the two apart.
std::optional<std::string> readText(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string trimmed(std::string_view text) { return std::string(trimWhitespace(text)); }

// os-release values may be quoted; the simple escapes are undone.
std::string unquoted(std::string value) {
  value = trimmed(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      // A backslash is dropped and the character after it kept: "a\"b" becomes a"b. The bound
      // stops a backslash just before the closing quote from pulling that quote into the result.
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return value;
}

}  // namespace

std::optional<std::string> SystemFacts::osReleaseName(const std::string& osReleaseText) {
  std::optional<std::string> pretty, name, version;
  std::istringstream lines(osReleaseText);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // A commented-out setting holds an equals sign too, so the mark at the start of the line is
    // checked as well.
    if (eq == std::string::npos || line.starts_with("#")) continue;
    const std::string key = trimmed(line.substr(0, eq));
    const std::string value = unquoted(line.substr(eq + 1));
    // An empty value counts as missing, so PRETTY_NAME="" still lets NAME be used.
    if (value.empty()) continue;
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
    if (key == "VERSION") version = value;
  }
  if (pretty) return pretty;
  if (name) return version ? *name + " " + *version : *name;
  return std::nullopt;
}

std::optional<std::string> SystemFacts::cpuModel(const std::string& cpuinfoText) {
  std::istringstream lines(cpuinfoText);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trimmed(line.substr(0, colon)) != "model name") continue;
    const std::string value = trimmed(line.substr(colon + 1));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

SystemFacts SystemFacts::current() {
  SystemFacts facts;
  utsname names{};
  const bool haveNames = uname(&names) == 0;
  const std::string kernel = haveNames ? std::string(names.sysname) + " " + names.release : "Linux";
  const auto release = readText("/etc/os-release");
  // The second path is tried only when the first can't be opened; the kernel text stands in when
  // the text read yields no name.
  const auto fallback = release ? std::nullopt : readText("/usr/lib/os-release");
  facts.osName = osReleaseName(release ? *release : fallback.value_or("")).value_or(kernel);
  facts.osBuild = haveNames ? kernel + " " + names.version : kernel;
  const std::string machine = haveNames ? names.machine : "unknown";
  const auto cpu = cpuModel(readText("/proc/cpuinfo").value_or(""));
  facts.architecture = cpu ? *cpu + " \u00B7 " + machine : machine;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0) facts.memoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  // sysconf gives -1 on failure, which becomes 0 here.
  facts.processors = std::max(0L, sysconf(_SC_NPROCESSORS_ONLN));
  return facts;
}

AboutContent AboutContent::current() {
  AboutContent content;
  content.displayName = AppIdentity::displayName();
  content.version = AppIdentity::version();
  content.buildNumber = AppIdentity::buildNumber();
  content.build = AppBuildInfo::load(AppBundle::main());
  content.licenses = AppIdentity::bundledLicenses(content.displayName);
  content.system = SystemFacts::current();
  return content;
}

std::vector<AboutDetail> AboutContent::details() const {
  std::vector<AboutDetail> rows;
  if (buildNumber && *buildNumber != version) rows.push_back({"Build number", *buildNumber});
  rows.push_back({"Built", build.buildDateDescription()});
  // AboutView looks for this exact label to pick its fixed-width font.
  rows.push_back({"Revision", build.revisionDescription()});
  rows.push_back({"Configuration", build.configuration.value_or("Unavailable")});
  rows.push_back({"System", system.osName});
  rows.push_back({"Architecture", system.architecture});
  return rows;
}

std::string AboutContent::copyrightLine() const { return copyright.value_or(kFallbackCopyright); }

std::string AboutContent::reportText(const std::string& liveReport) const {
  std::string text = "Kestrova support report \u00B7 format 1\n";
  text += displayName + " " + version + "\n";
  for (const auto& row : details()) text += row.label + ": " + row.value + "\n";
  text += "OS build: " + system.osBuild + "\n";
  // The shift rounds down to whole GiB: 16,600,000,000 bytes print as 15.
  text += "Memory: " + std::to_string(system.memoryBytes >> 30) +
          " GiB; logical processors: " + std::to_string(system.processors) + "\n";
  text += "\n" + liveReport + "\n\n" + kPrivacyNote;
  return text;
}

}  // namespace kestrova::app
