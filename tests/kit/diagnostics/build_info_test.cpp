// Build description decoding and texts, application identity and edition notices.
#include "kit/diagnostics/build_info.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

#include "test_support.h"

namespace kestrova {
namespace {

using testing::TempDir;
using testing::writeFile;

// Installs a bundle for one test and puts the previous one back.
class ScopedBundle {
 public:
  // installMain hands back the bundle it replaces, so this one initializer installs the new bundle
  // and keeps the old one for the destructor. Restoring by scope also covers a test that leaves
  // early through an ASSERT.
  explicit ScopedBundle(AppBundle bundle) : previous_(AppBundle::installMain(std::move(bundle))) {}
  ~ScopedBundle() { AppBundle::installMain(previous_); }

 private:
  AppBundle previous_;
};

// Unknown keys and null values are tolerated field by field, but a known key of the wrong type, a
// root that is not an object, or broken JSON gives a value with no field set. Returning partial
// data for such input would break the cases below.
TEST(AppBuildInfoTest, DecodesTheFileOrGivesTheEmptyValueForAnyFault) {
  const AppBuildInfo full{"RelWithDebInfo", "4f2c9e1", true, "2026-03-01T12:34:56Z"};
  // An absent optional in bytes stands for a file that could not be read, as opposed to an empty
  // one. Both decode to the empty value.
  const struct {
    std::optional<std::string> bytes;
    AppBuildInfo expected;
  } cases[] = {
      {R"({"config":"RelWithDebInfo","git_sha":"4f2c9e1","git_dirty":true,"built_at":"2026-03-01T12:34:56Z"})",
       full},
      {R"({"git_sha":"abc","extra":[1,2],"config":null})", {std::nullopt, "abc", std::nullopt, std::nullopt}},
      {R"({})", {}},
      {R"({"git_sha":"abc","git_dirty":"true"})", {}},  // a wrong type spoils the whole file
      {R"({"git_sha":7})", {}},
      {R"(["git_sha"])", {}},
      {R"({"git_sha":"abc")", {}},
      {"", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppBuildInfo::decode(c.bytes), c.expected) << c.bytes.value_or("<absent>");
  }
}

// The suffix needs both a non-empty revision and a modified flag that is true. An unknown flag
// reads like false, and without a revision the flag is ignored, so the text is "Unavailable" even
// when modified is true.
TEST(AppBuildInfoTest, RevisionText) {
  const struct {
    std::optional<std::string> revision;
    std::optional<bool> modified;
    std::string expected;
  } cases[] = {
      {"4f2c9e1", true, "4f2c9e1 \u00B7 modified source"},
      {"4f2c9e1", false, "4f2c9e1"},
      {"4f2c9e1", std::nullopt, "4f2c9e1"},
      {"", true, "Unavailable"},
      {std::nullopt, true, "Unavailable"},
  };
  for (const auto& c : cases) {
    AppBuildInfo info;
    info.revision = c.revision;
    info.modified = c.modified;
    EXPECT_EQ(info.revisionDescription(), c.expected);
  }
}

// The expected texts depend on ICU's process-wide default locale and time zone. The test pins both
// before formatting and must put them back, or later tests in the same process would format
// differently.
TEST(AppBuildInfoTest, BuildTimeIsLocalizedWithAZoneAndShownAsStoredWithout) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale previousLocale = icu::Locale::getDefault();
  // createDefault returns a copy owned by the caller. The unique_ptr keeps it alive until it is
  // handed back to ICU at the end.
  std::unique_ptr<icu::TimeZone> previousZone(icu::TimeZone::createDefault());
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));

  // A time with an offset is converted to the default zone, so 14:34:56+02:00 shows as 12:34:56
  // UTC. Without a zone, or with a day its month does not have, the stored text is shown with the
  // T replaced by a blank; the impossible day keeps its Z.
  const struct {
    std::optional<std::string> builtAt;
    std::string expected;
  } cases[] = {
      {"2026-03-01T12:34:56Z", "Mar 1, 2026, 12:34:56\u202FPM UTC"},
      {"2026-03-01T14:34:56+02:00", "Mar 1, 2026, 12:34:56\u202FPM UTC"},
      {"2026-03-01T12:34:56", "2026-03-01 12:34:56 (build local time)"},
      {"2026-02-30T12:34:56Z", "2026-02-30 12:34:56Z (build local time)"},
      {"", "Unavailable"},
      {std::nullopt, "Unavailable"},
  };
  for (const auto& c : cases) {
    AppBuildInfo info;
    info.builtAt = c.builtAt;
    std::string got = info.buildDateDescription();
    // Older ICU data separates the time from AM/PM with a plain blank.
    std::string expected = c.expected;
    // The narrow no-break space U+202F takes three bytes in UTF-8, which is why three bytes are
    // replaced by one blank. The expected text is adapted only when the result has no such
    // character, so output that uses it is still compared exactly.
    if (got.find("\u202F") == std::string::npos) {
      if (auto at = expected.find("\u202F"); at != std::string::npos) expected.replace(at, 3, " ");
    }
    EXPECT_EQ(got, expected) << c.builtAt.value_or("<absent>");
  }

  // The loop uses EXPECT rather than ASSERT, so a failed comparison still reaches this
  // restoration.
  icu::Locale::setDefault(previousLocale, status);
  // adoptDefault takes ownership of the zone, so the unique_ptr must release it to avoid a double
  // delete.
  icu::TimeZone::adoptDefault(previousZone.release());
}

// The result is seconds since the Unix epoch in UTC, so the offset is subtracted from the written
// time. 12:34:56-01:30 is 14:04:56 UTC, 5400 seconds later than the same time with Z, and +0100
// shows that the colon is optional. Lower-case t, a blank separator, hour 24, fractional seconds,
// trailing text and days missing from the calendar give no value.
TEST(AppBuildInfoTest, InternetDateTimeNeedsADateTheLetterTATimeAndAZone) {
  const struct {
    const char* text;
    std::optional<long long> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-03-01T12:34:56Z", 1772368496},
      {"2026-03-01T12:34:56-01:30", 1772368496 + 5400},
      {"2026-03-01T12:34:56+0100", 1772368496 - 3600},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2026-03-01T12:34:56", std::nullopt},
      {"2026-03-01 12:34:56Z", std::nullopt},
      {"2026-03-01t12:34:56Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-03-01T24:00:00Z", std::nullopt},
      {"2026-03-01T12:34:56.5Z", std::nullopt},
      {"2026-03-01T12:34:56Zjunk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInternetDateTime(c.text), c.seconds) << c.text;
}

TEST(AppBuildInfoTest, LoadsTheBundlesFileAndNothingWhenItIsMissing) {
  TempDir empty, first, second;
  writeFile(first / "build-info.json", R"({"git_sha":"aaa"})");
  writeFile(second / "build-info.json", R"({"git_sha":"bbb"})");
  EXPECT_EQ(AppBuildInfo::load(AppBundle{.resourceDirectories = {empty.path()}}), AppBuildInfo{});
  EXPECT_EQ(AppBuildInfo::load(AppBundle{.resourceDirectories = {}}), AppBuildInfo{});
  // Directories are searched in list order and the first one holding the file wins. The empty
  // directory is passed over, then "bbb" is taken before "aaa" is reached.
  EXPECT_EQ(AppBuildInfo::load(AppBundle{.resourceDirectories = {empty.path(), second.path(), first.path()}}).revision,
            "bbb");
}

TEST(AppIdentityTest, NameAndVersionComeFromTheBundleWithFallbacks) {
  {
    // The inner block ends this bundle's lifetime before the next one is installed, so the two
    // never nest. An empty bundle has no name, and the fallback name carries no edition marker,
    // hence the three licenses expected below.
    ScopedBundle bundle(AppBundle{});
    EXPECT_EQ(AppIdentity::displayName(), "Kestrova");
    EXPECT_EQ(AppIdentity::version(), "dev");
    EXPECT_EQ(AppIdentity::buildNumber(), std::nullopt);
    EXPECT_EQ(AppIdentity::bundledLicenses(),
              (std::vector<ThirdPartyLicense>{ThirdPartyLicenseCatalog::speechEngine(),
                                              ThirdPartyLicenseCatalog::speechSupport(),
                                              ThirdPartyLicenseCatalog::textRecognizer()}));
  }
  ScopedBundle bundle(AppBundle{"Kestrova (Window)", "0.1.0", "42", {}});
  EXPECT_EQ(AppIdentity::displayName(), "Kestrova (Window)");
  EXPECT_EQ(AppIdentity::version(), "0.1.0");
  EXPECT_EQ(AppIdentity::buildNumber(), "42");
  EXPECT_TRUE(AppIdentity::bundledLicenses().empty());
}

// "First" refers to the order in which markers are checked, not to their place in the name:
// (Window) beside (+ASR) gives an empty list whichever of them comes first. Names with none of the
// recognized markers get the full list.
TEST(AppIdentityTest, EditionNoticesFollowTheFirstMarker) {
  using C = ThirdPartyLicenseCatalog;
  const std::vector<ThirdPartyLicense> speech{C::speechEngine(), C::speechSupport()};
  // The full edition reads windows with Tesseract; no language-model runtime is linked.
  const std::vector<ThirdPartyLicense> everything{C::speechEngine(), C::speechSupport(), C::textRecognizer()};
  const struct {
    const char* name;
    std::vector<ThirdPartyLicense> expected;
  } cases[] = {
      {"Kestrova (Window)", {}},
      {"Kestrova (Window) (+ASR)", {}},
      {"Kestrova (+ASR)", speech},
      {"Kestrova (+OCR)", speech},
      {"Kestrova (+ASR) (Window)", {}},
      {"Kestrova (+VLM)", everything},
      {"Kestrova (+Agent)", everything},
      {"Kestrova", everything},
      {"Kestrova (window)", everything},  // markers are case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(AppIdentity::bundledLicenses(c.name), c.expected) << c.name;
}

// Vector equality makes the order of the entries part of the contract, so the engine must stay
// ahead of its support entry.
TEST(ThirdPartyLicenseCatalogTest, Lists) {
  using C = ThirdPartyLicenseCatalog;
  EXPECT_EQ(C::asr(), (std::vector<ThirdPartyLicense>{C::speechEngine(), C::speechSupport()}));
  EXPECT_EQ(C::onDeviceInference(), std::vector<ThirdPartyLicense>{C::textRecognizer()});
  EXPECT_EQ(C::speechEngine(), (ThirdPartyLicense{"PocketSphinx", "BSD-2-Clause",
                                                   "https://github.com/cmusphinx/pocketsphinx"}));
  EXPECT_EQ(C::speechSupport().license, "BSD-2-Clause");
  EXPECT_EQ(C::textRecognizer(), (ThirdPartyLicense{"Tesseract", "Apache-2.0",
                                                     "https://github.com/tesseract-ocr/tesseract"}));
}

}  // namespace
}  // namespace kestrova
