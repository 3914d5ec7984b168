/*
 * Finds out which build is running and which identity it presents. One process-wide bundle,
 * guarded by a mutex, holds the identity values and the folders searched for resources;
 * installMain swaps it and main hands out copies. The build description goes from a resource
 * lookup through a whole-file read into decode, where a failure ends in the empty value, and two
 * methods turn the result into display text. The identity functions ask the bundle anew on each
 * call, so installed values show only after installMain has run.
 */
#include "kit/diagnostics/build_info.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace kestrova {
namespace fs = std::filesystem;

namespace {

std::mutex& bundleMutex() {
  static std::mutex mutex;
  return mutex;
}

// The caller holds bundleMutex() while it uses the reference, since installMain replaces the
// object in place.
AppBundle& bundleSlot() {
  static AppBundle bundle{std::nullopt, std::nullopt, std::nullopt, AppBundle::defaultResourceDirectories()};
  return bundle;
}

std::optional<std::string> readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file sets the fail bit on `out`, not the bad bit on `in`, so it comes back as an
  // empty string, which decode then rejects as malformed JSON.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// Reads one optional key: absent or null is none; a value of another type fails.
template <class T>
bool readKey(const nlohmann::json& object, const char* key, std::optional<T>& field) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // get<T>() throws on a type mismatch, so the type is checked first and a mismatch becomes a
  // plain false.
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  field = it->template get<T>();
  return true;
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<fs::path> AppBundle::resource(std::string_view name, std::string_view extension) const {
  const std::string file = std::string(name) + "." + std::string(extension);
  for (const auto& directory : resourceDirectories) {
    // With an error_code, a folder that is missing or cannot be searched does not throw; the loop
    // goes on to the next one.
    std::error_code ec;
    const fs::path candidate = directory / file;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<fs::path> AppBundle::defaultResourceDirectories() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  const fs::path folder = self.parent_path();
  // A program in /opt/k/bin gives /opt/k/share/kestrova. The ".." is folded as text, without a
  // look at the disk, so the folder need not exist.
  const fs::path shared = (folder / ".." / "share" / "kestrova").lexically_normal();
  return {folder, shared / self.filename(), shared};
}

AppBundle AppBundle::main() {
  std::lock_guard lock(bundleMutex());
  // The copy is made before the lock is released, so a later installMain does not change what the
  // caller holds.
  return bundleSlot();
}

AppBundle AppBundle::installMain(AppBundle bundle) {
  std::lock_guard lock(bundleMutex());
  return std::exchange(bundleSlot(), std::move(bundle));
}

AppBuildInfo AppBuildInfo::load(const AppBundle& bundle) {
  const auto path = bundle.resource("build-info", "json");
  if (!path) return {};
  return decode(readWholeFile(*path));
}

AppBuildInfo AppBuildInfo::decode(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  // With exceptions off, malformed text gives a discarded value, whose is_object() is false, so
  // the next check covers both bad JSON and a wrong top level.
  const auto j = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return {};
  AppBuildInfo info;
  if (!readKey(j, "config", info.configuration) || !readKey(j, "git_sha", info.revision) ||
      !readKey(j, "git_dirty", info.modified) || !readKey(j, "built_at", info.builtAt)) {
    // Keys read before the failing one are dropped along with `info`, so the result is never half
    // filled.
    return {};
  }
  return info;
}

std::string AppBuildInfo::revisionDescription() const {
  if (!revision || revision->empty()) return "Unavailable";
  return modified.value_or(false) ? *revision + " \u00B7 modified source" : *revision;
}

std::string AppBuildInfo::buildDateDescription() const {
  if (!builtAt || builtAt->empty()) return "Unavailable";
  if (const auto seconds = parseInternetDateTime(*builtAt)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
      // `j` asks for the locale's preferred hour cycle, so the pattern has 12 or 24 hours as the
      // user's region writes them.
      const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMdjmmssz"), status);
      icu::SimpleDateFormat format(pattern, locale, status);
      if (U_SUCCESS(status)) {
        // The format takes ownership of the zone. UDate counts milliseconds, so 60 seconds are
        // passed on as 60000.
        format.adoptTimeZone(icu::TimeZone::createDefault());
        icu::UnicodeString text;
        format.format(static_cast<UDate>(*seconds) * 1000.0, text);
        return toUtf8(text);
      }
    }
  }
  // Reached when the stamp does not parse or ICU reports an error: "2031-02-03T04:05:06" becomes
  // "2031-02-03 04:05:06 (build local time)".
  std::string text = *builtAt;
  for (char& c : text) {
    if (c == 'T') c = ' ';
  }
  return text + " (build local time)";
}

std::string AppIdentity::displayName() { return AppBundle::main().name.value_or("Kestrova"); }

std::string AppIdentity::version() { return AppBundle::main().shortVersion.value_or("dev"); }

std::optional<std::string> AppIdentity::buildNumber() { return AppBundle::main().buildNumber; }

std::vector<ThirdPartyLicense> AppIdentity::bundledLicenses() { return bundledLicenses(displayName()); }

std::vector<ThirdPartyLicense> AppIdentity::bundledLicenses(std::string_view name) {
  // Tested first, so this marker wins over the others when a name holds several.
  if (name.find("(Window)") != std::string_view::npos) return {};
  if (name.find("(+ASR)") != std::string_view::npos || name.find("(+OCR)") != std::string_view::npos) {
    return ThirdPartyLicenseCatalog::asr();
  }
  // `all` is a separate copy, so appending to it leaves the catalog's own list unchanged.
  auto all = ThirdPartyLicenseCatalog::asr();
  const auto& inference = ThirdPartyLicenseCatalog::onDeviceInference();
  all.insert(all.end(), inference.begin(), inference.end());
  return all;
}

}  // namespace kestrova
