// What the denylist editor's menu offers of the running applications, and the names of
// its rows.
#include <gtest/gtest.h>

#include "kit/settings/desktop_applications.h"

namespace kestrova {
namespace {

// Identity comes first here, while the expected AddableApplication rows put the name first:
// app("firefox", "Firefox Nightly") comes back as {"Firefox Nightly", "firefox"}. Either text may
// be nullopt.
RunningApplication app(std::optional<std::string> identity, std::optional<std::string> name, bool regular = true) {
  return {std::move(identity), std::move(name), regular};
}

struct AddableCase {
  const char* what;
  std::vector<RunningApplication> running;
  std::vector<std::string> denylist;
  std::vector<AddableApplication> expected;
};

TEST(AddableApplications, OfferEachRegularUnlistedApplicationOnceSortedByName) {
  const AddableCase cases[] = {
      {"listed identities are left out, exactly and case-sensitively",
       {app("Firefox", "Firefox"), app("firefox", "Firefox Nightly"), app("KeePassXC", "KeePassXC")},
       {"Firefox", "KeePassXC"},
       {{"Firefox Nightly", "firefox"}}},
      {"two running instances give one item, the first one's name",
       {app("Gimp", "GIMP"), app("Gimp", "GIMP 2"), app("Zed", "Zed")},
       {},
       {{"GIMP", "Gimp"}, {"Zed", "Zed"}}},
      {"without a name an application goes by its identity, sorted by it",
       {app("zathura", std::nullopt), app("Alacritty", "Alacritty"), app("mpv", std::nullopt)},
       {},
       {{"Alacritty", "Alacritty"}, {"mpv", "mpv"}, {"zathura", "zathura"}}},
      {"case does not order: names equal but for case keep the desktop's order",
       {app("b.two", "editor"), app("a.one", "Editor"), app("c.three", "EDITOR"), app("d", "apple")},
       {},
       {{"apple", "d"}, {"editor", "b.two"}, {"Editor", "a.one"}, {"EDITOR", "c.three"}}},
      {"panels, helpers and windows without an identity are never offered",
       {app("Panel", "Panel", false), app(std::nullopt, "Untitled"), app("Term", "Term")},
       {},
       {{"Term", "Term"}}},
      {"an application listed first as a helper is still offered by its regular window",
       {app("Mail", "Mail", false), app("Mail", "Mail")},
       {},
       {{"Mail", "Mail"}}},
  };
  // Whole vectors are compared, so order and duplicates count as much as content. In the
  // case-insensitive row "apple" moves from last to first, while editor, Editor and EDITOR tie and
  // stay in input order. A tie broken by identity would wrongly put a.one before b.two.
  for (const AddableCase& c : cases) {
    EXPECT_EQ(addableApplications(c.running, c.denylist), c.expected) << c.what;
  }
}

TEST(AddableApplications, MenuTitleJoinsNameAndIdentityWithAMiddleDot) {
  // Two spaces stand on each side of the dot, and the ampersand passes through as it is, neither
  // doubled nor escaped.
  EXPECT_EQ(menuTitle({"Tom & Jerry", "org.toons"}), "Tom & Jerry  \u00b7  org.toons");
}

TEST(ApplicationDisplayName, IsTheInstalledNameElseTheIdentity) {
  // No installedName lookup is assigned here, so the function has to cope with its absence and
  // fall back to the identity.
  DesktopApplications none;
  EXPECT_EQ(applicationDisplayName(none, "com.acme.app"), "com.acme.app");
  DesktopApplications installed;
  // A lookup that is present but answers nullopt must lead to the same fallback, which the second
  // identity below exercises.
  installed.installedName = [](std::string_view identity) -> std::optional<std::string> {
    if (identity == "org.keepassxc.keepassxc") return "KeePassXC";
    return std::nullopt;
  };
  EXPECT_EQ(applicationDisplayName(installed, "org.keepassxc.keepassxc"), "KeePassXC");
  EXPECT_EQ(applicationDisplayName(installed, "com.acme.app"), "com.acme.app");
}

}  // namespace
}  // namespace kestrova
