#include "kit/stt/compound_text.h"

#include <unicode/ucnv.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kit/support/text.h"

namespace kestrova {
namespace {

constexpr std::uint8_t kEscape = 0x1b;

// A character set a character may be designated into GR (the bytes with their high bit
// set): a 96-character set (one byte) or a 94×94 one (two bytes).
struct CharacterSet {
  const char* converter;  // ICU's name of an encoding that holds it in GR
  char final;             // its ISO 2022 final byte
  bool twoBytes;
};
constexpr CharacterSet kSets[] = {
    {"ISO-8859-2", 'B', false}, {"ISO-8859-3", 'C', false}, {"ISO-8859-4", 'D', false},
    {"ISO-8859-5", 'L', false}, {"ISO-8859-7", 'F', false}, {"ISO-8859-6", 'G', false},
    {"ISO-8859-8", 'H', false}, {"ISO-8859-9", 'M', false}, {"EUC-JP", 'B', true},
    {"GB2312", 'A', true},      {"EUC-KR", 'C', true},
};
constexpr CharacterSet kLatin1{"ISO-8859-1", 'A', false};

struct CloseConverter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

using Converter = std::unique_ptr<UConverter, CloseConverter>;

// The character's bytes in `set`, in GR; empty when the set does not hold it. `converter`
// is the set's, opened at its first use.
std::string inSet(const CharacterSet& set, Converter& converter, char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  if (!converter) {
    converter.reset(ucnv_open(set.converter, &status));
    if (U_FAILURE(status)) return {};
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFallback(converter.get(), false);
  }
  if (!converter) return {};
  ucnv_reset(converter.get());
  UChar units[2];
  int32_t length = 0;
  if (c > 0xffff) {
    units[length++] = static_cast<UChar>(0xd7c0 + (c >> 10));
    units[length++] = static_cast<UChar>(0xdc00 | (c & 0x3ff));
  } else {
    units[length++] = static_cast<UChar>(c);
  }
  char bytes[8];
  const int32_t written = ucnv_fromUChars(converter.get(), bytes, sizeof bytes, units, length, &status);
  if (U_FAILURE(status) || written != (set.twoBytes ? 2 : 1)) return {};
  for (int32_t i = 0; i < written; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte < (set.twoBytes ? 0xa1 : 0xa0) || byte == 0xff) return {};
  }
  return std::string(bytes, static_cast<std::size_t>(written));
}

}  // namespace

ClipboardBytes compoundText(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  // The initial state: ASCII in GL, the right half of ISO 8859-1 in GR.
  const CharacterSet* right = &kLatin1;
  Converter converters[std::size(kSets)];
  const auto designate = [&](const CharacterSet& set) {
    if (right == &set) return;
    right = &set;
    out.push_back(kEscape);
    if (set.twoBytes) out.push_back('$');
    out.push_back(set.twoBytes ? ')' : '-');
    out.push_back(static_cast<std::uint8_t>(set.final));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = decodeUtf8(utf8, i);
    if (c == U'\r') {
      // A line break is one line feed.
      if (i < utf8.size() && utf8[i] == '\n') continue;
      out.push_back('\n');
    } else if (c == U'\t' || c == U'\n' || (c >= 0x20 && c < 0x7f)) {
      out.push_back(static_cast<std::uint8_t>(c));
    } else if (c < 0xa0) {
      continue;  // a control character
    } else if (c <= 0xff) {
      designate(kLatin1);
      out.push_back(static_cast<std::uint8_t>(c));
    } else {
      bool carried = false;
      for (std::size_t k = 0; k < std::size(kSets) && !carried; ++k) {
        const CharacterSet& set = kSets[k];
        const std::string bytes = inSet(set, converters[k], c);
        if (bytes.empty()) continue;
        designate(set);
        out.insert(out.end(), bytes.begin(), bytes.end());
        carried = true;
      }
      if (!carried) out.push_back('?');
    }
  }
  return ClipboardBytes(std::move(out));
}

}  // namespace kestrova
