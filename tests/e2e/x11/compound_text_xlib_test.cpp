// Compound Text as an Xt or Motif client reads it: every character the program encodes
// decodes with Xlib to itself, and what it cannot carry arrives as "?", never as nothing
// or as another character. And as such a client writes it (a title, a paste): the program
// reads what Xlib wrote back as the characters written.
#include "kit/stt/compound_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "kit/support/text.h"
#include "x_harness.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrova {
namespace {

class CompoundTextXlib : public ::testing::Test {
 protected:
  void SetUp() override {
    // Xlib decodes into the locale's encoding: a UTF-8 one, as a desktop session has.
    std::setlocale(LC_ALL, "C.UTF-8");
    display_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(display_, nullptr);
    compoundText_ = XInternAtom(display_, "COMPOUND_TEXT", False);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    std::setlocale(LC_ALL, "C");
  }

  // The bytes as Xlib reads them (Xutf8TextPropertyToTextList); "(refused)" when it
  // refuses them or leaves characters out.
  std::string decoded(const ClipboardBytes& bytes) {
    XTextProperty property{const_cast<unsigned char*>(bytes.data()), compoundText_, 8,
                           static_cast<unsigned long>(bytes.size())};
    char** list = nullptr;
    int count = 0;
    const int status = Xutf8TextPropertyToTextList(display_, &property, &list, &count);
    std::string text;
    for (int i = 0; i < count; ++i) text += list[i];
    if (list) XFreeStringList(list);
    return status == Success ? text : "(refused)";
  }

  // The text as Xlib writes it in Compound Text (Xutf8TextListToTextProperty), as an Xt
  // client's title or paste; empty when Xlib refuses it.
  std::string written(const std::string& utf8) {
    char* list[] = {const_cast<char*>(utf8.c_str())};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(display_, list, 1, XCompoundTextStyle, &property) < Success) return {};
    std::string bytes(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return bytes;
  }

  testing::XvfbServer server_;
  Display* display_ = nullptr;
  Atom compoundText_ = None;
};

TEST_F(CompoundTextXlib, WhatTheProgramWritesXlibReadsBackAndWhatItCannotCarryIsAQuestionMark) {
  const struct {
    std::string utf8;
    std::string read;
  } cases[] = {
      {"€ 5", "€ 5"},
      {"日本語のテキスト①②", "日本語のテキスト①②"},  // the circled digits in GB 2312, not a vendor row
      {"～〜‖−￠", "～〜‖−￠"},                        // tilde-like and full-width signs keep their own forms
      {"Łódź, Да, Ωμ, ₯ͺ", "Łódź, Да, Ωμ, ??"},      // the 2003 additions to Greek are no set's
      {"한국어 ₩ ㉾", "한국어 ? ?"},
      {"ok 😀", "ok ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(compoundText(c.utf8)), c.read) << c.utf8;
}

// Every character of the Basic Multilingual Plane: Xlib reads back either the character
// or the "?" it became.
TEST_F(CompoundTextXlib, EveryCharacterOfTheBasicPlaneIsReadBackAsItselfOrAsAQuestionMark) {
  int changed = 0, carried = 0;
  std::string firstChanged;
  for (char32_t c = 0xa0; c <= 0xfffd; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    std::string utf8;
    appendUtf8(utf8, c);
    const ClipboardBytes bytes = compoundText(utf8);
    if (bytes.text() == "?") continue;
    ++carried;
    const std::string read = decoded(bytes);
    if (read == utf8) continue;
    if (++changed == 1) firstChanged = utf8 + " read as " + read;
  }
  EXPECT_EQ(changed, 0) << "first: " << firstChanged;
  EXPECT_GT(carried, 13000) << "JIS X 0208, GB 2312 and KS C 5601 are carried";
}

// Every character of the Basic Multilingual Plane, as Xlib writes it into a title in
// Compound Text, is read back as itself.
TEST_F(CompoundTextXlib, EveryCharacterXlibWritesIsReadBackAsItself) {
  int misread = 0, read = 0;
  std::string firstMisread;
  for (char32_t c = 0x20; c <= 0xfffd; ++c) {
    if ((c >= 0x7f && c < 0xa0) || (c >= 0xd800 && c <= 0xdfff)) continue;
    std::string utf8;
    appendUtf8(utf8, c);
    const std::string bytes = written(utf8);
    if (bytes.empty()) continue;
    ++read;
    const std::string back = textOfCompoundText(bytes);
    if (back == utf8) continue;
    if (++misread == 1) firstMisread = utf8 + " read as " + back;
  }
  EXPECT_EQ(misread, 0) << "first: " << firstMisread;
  EXPECT_GT(read, 60000) << "Xlib writes every character, in a set or in UTF-8";
  EXPECT_EQ(textOfCompoundText(written("Бухгалтерия отчёт 会計報告 straße 😀")), "Бухгалтерия отчёт 会計報告 straße 😀");
}

}  // namespace
}  // namespace kestrova
