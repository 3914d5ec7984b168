#include "kit/stt/known_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

constexpr KnownWindows::Window kEditor = 0x200001;

// What a window is called, read after read: its title, else its application's name, and
// never the application in place of a title once one was seen (a late answer, a window
// closed since).
TEST(KnownWindows, AWindowKeepsTheTitleItWasSeenWithWhenALaterReadHasNone) {
  struct Read {
    std::optional<std::string> title, application;
    std::optional<std::string> named;
  };
  const std::vector<Read> reads = {
      {std::nullopt, std::nullopt, std::nullopt},  // nothing read, nothing known
      {std::nullopt, "XTerm", "XTerm"},             // no title yet: its application
      {"notes.txt", std::nullopt, "notes.txt"},
      {std::nullopt, "XTerm", "notes.txt"},         // late (or closed): the title seen before
      {"todo.txt", std::nullopt, "todo.txt"},
  };
  KnownWindows known;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(known.name(kEditor, reads[i].title, reads[i].application), reads[i].named);
  }
  EXPECT_EQ(known.known(kEditor), "todo.txt");
  EXPECT_TRUE(known.knowsTitle(kEditor));
}

// A long title (a whole document path) names the window by its first 40 characters as the
// user sees them; at most 16 windows are remembered, the oldest forgotten first.
TEST(KnownWindows, LongTitlesAreCutAndTheOldestWindowIsForgotten) {
  KnownWindows known;
  const std::string path = "/home/user/projects/kestrova/docs/a-very-long-file-name.md - Mousepad";
  const std::string cut = KnownWindows::shortened(path);
  EXPECT_EQ(cut, path.substr(0, 40) + "\u2026");
  EXPECT_EQ(KnownWindows::shortened("e\u0301t\u00e9"), "e\u0301t\u00e9") << "short titles stay whole";
  EXPECT_EQ(KnownWindows::quoted("notes.txt"), "\u201cnotes.txt\u201d");
  EXPECT_EQ(known.name(kEditor, path, std::nullopt), cut);
  for (KnownWindows::Window w = 1; w <= KnownWindows::kRemembered; ++w) known.name(w, "w" + std::to_string(w), {});
  EXPECT_EQ(known.known(kEditor), std::nullopt);
  EXPECT_EQ(known.known(1), "w1");
}

}  // namespace
}  // namespace kestrova
