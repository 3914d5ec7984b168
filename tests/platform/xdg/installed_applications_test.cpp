// Desktop entries as the program reads them: the key-file format, localized names and
// which installed application an identity names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/xdg/installed_applications.h"
#include "platform/xdg/key_file.h"
#include "test_support.h"

namespace kestrova {
namespace {

// A file may hold several groups, and the same key in two of them stays separate: Name is "Files"
// under Desktop Entry and "New Window" under Desktop Action new. Blanks around the equals sign are
// dropped, as "Name = Files" shows.
TEST(KeyFile, ParsesGroupsLocalizedKeysAndEscapes) {
  const auto file = xdg::KeyFile::parse(
      "# comment\n"
      "[Desktop Entry]\n"
      "Name = Files\n"
      "Name[de]=Dateien\n"
      "Name[de_AT]=Dateien (AT)\n"
      "Name[sr@latin]=Datoteke\n"
      "Comment=a\\sb\\nc\\\\d\\q\n"
      "[Desktop Action new]\n"
      "Name=New Window\n");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->string("Desktop Entry", "Comment"), "a b\nc\\d\\q");
  EXPECT_EQ(file->string("Desktop Action new", "Name"), "New Window");
  // No key matches de_DE exactly, so the lookup ignores the codeset and the country and ends at
  // Name[de]. For sr_RS@latin the country goes but the modifier stays, which leads to
  // Name[sr@latin]. A locale with no translation gets the plain Name.
  const std::pair<const char*, const char*> locales[] = {
      {"", "Files"},          {"de_DE.UTF-8", "Dateien"}, {"de_AT.UTF-8", "Dateien (AT)"},
      {"sr_RS@latin", "Datoteke"}, {"fr_FR", "Files"},
  };
  for (const auto& [locale, name] : locales) {
    EXPECT_EQ(file->localeString("Desktop Entry", "Name", locale), name) << locale;
  }
}

TEST(KeyFile, RefusesWhatIsNotAKeyFile) {
  // One bad line makes the whole text fail, even below a valid group header. The last text is well
  // formed except for bytes that are not valid UTF-8.
  for (const char* text : {"Name=outside a group\n", "[Desktop Entry]\njust words\n", "[Desktop Entry\nName=x\n",
                           "[Desktop Entry]\nName=\xff\xfe\n"}) {
    EXPECT_FALSE(xdg::KeyFile::parse(text)) << text;
  }
}

struct Applications {
  testing::TempDir dir;
  void entry(const std::string& folder, const std::string& relative, const std::string& text) {
    // The relative path may have folders of its own, such as kde/okular.desktop, so the parent is
    // created before the file is written.
    const auto path = dir / (folder + "/" + relative);
    std::filesystem::create_directories(path.parent_path());
    testing::writeFile(path, text);
  }
  xdg::InstalledApplications read(const char* locale = "") {
    return xdg::InstalledApplications::read({dir / "home", dir / "system"}, locale);
  }
};

TEST(InstalledApplications, NameTheApplicationOfAnIdentity) {
  Applications a;
  a.entry("system", "org.gnome.Nautilus.desktop",
          "[Desktop Entry]\nType=Application\nName=Files\nName[de]=Dateien\nStartupWMClass=Org.gnome.Nautilus\n");
  a.entry("system", "firefox.desktop", "[Desktop Entry]\nType=Application\nName=Firefox\n");
  a.entry("system", "kde/okular.desktop", "[Desktop Entry]\nType=Application\nName=Okular\n");
  a.entry("system", "old.desktop", "[Desktop Entry]\nType=Application\nName=Old (system)\n");
  a.entry("home", "old.desktop", "[Desktop Entry]\nType=Application\nName=Old (mine)\n");
  // A hidden entry still claims its id: "gone" gets no name at all, not "Gone (system)" from the
  // other folder. The broken entry below claims nothing, so the system's file of the same id shows
  // through.
  a.entry("home", "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
  a.entry("system", "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone (system)\n");
  a.entry("home", "broken.desktop", "not a desktop entry\n");
  a.entry("system", "broken.desktop", "[Desktop Entry]\nType=Application\nName=Mended\n");
  a.entry("system", "link.desktop", "[Desktop Entry]\nType=Link\nName=A link\nURL=https://example.com\n");
  const auto applications = a.read("de_DE.UTF-8");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Org.gnome.Nautilus", "Dateien"},  // by StartupWMClass, localized
      {"org.gnome.Nautilus", "Dateien"},  // by file id
      {"Firefox", "Firefox"},             // a class differing in case only
      {"kde-okular", "Okular"},           // a file id below a sub-folder
      {"old", "Old (mine)"},              // the user's own entry wins
      {"gone", std::nullopt},             // hidden by the user
      {"broken", "Mended"},               // an unreadable entry is skipped
      {"link", std::nullopt},             // not an application
      {"com.acme.app", std::nullopt},
  };
  for (const auto& [identity, name] : cases) EXPECT_EQ(applications.name(identity), name) << identity;
}

}  // namespace
}  // namespace kestrova
