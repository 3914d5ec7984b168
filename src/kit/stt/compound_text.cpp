#include "kit/stt/compound_text.h"

#include <iconv.h>

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "kit/support/text.h"

namespace kestrova {
namespace {

constexpr std::uint8_t kEscape = 0x1b;

// A character set of Compound Text, designated into GR (the bytes with their high bit
// set): a 96-character set (one byte) or a 94×94 one (two bytes). Its characters are
// found through the C library's converter of an encoding that holds the set in GR, less
// what later editions of the set added and an X11 receiver does not know.
struct CharacterSet {
  const char* encoding;  // the converter's name
  char final;            // the ISO 2022 final byte that names the set
  bool twoBytes;
  // Positions (GR bytes, the second byte 0 for one-byte sets) later editions added.
  std::array<std::uint16_t, 3> added{};
};
// In the order a character is looked for. ISO 8859-7 as of 1987 (the 2003 edition added
// the euro and drachma signs and the ypogegrammeni), KS C 5601 as of 1987 (KS X 1001 later
// added the euro and registered signs at 0xA2E6 and 0xA2E7 and the postal code mark at
// 0xA2E8).
constexpr CharacterSet kSets[] = {
    {"ISO-8859-2", 'B', false},
    {"ISO-8859-3", 'C', false},
    {"ISO-8859-4", 'D', false},
    {"ISO-8859-5", 'L', false},
    {"ISO-8859-7", 'F', false, {0xa400, 0xa500, 0xaa00}},
    {"ISO-8859-6", 'G', false},
    {"ISO-8859-8", 'H', false},
    {"ISO-8859-9", 'M', false},
    {"ISO-8859-10", 'V', false},
    {"ISO-8859-13", 'Y', false},
    {"ISO-8859-14", '_', false},
    {"ISO-8859-15", 'b', false},
    {"ISO-8859-16", 'f', false},
    {"EUC-JP", 'B', true},  // JIS X 0208, its two-byte part
    {"EUC-CN", 'A', true},  // GB 2312
    {"EUC-KR", 'C', true, {0xa2e6, 0xa2e7, 0xa2e8}},  // KS C 5601
};
constexpr CharacterSet kLatin1{"ISO-8859-1", 'A', false};

// One direction of a set's converter, opened at its first use.
class Converter {
 public:
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (opened()) ::iconv_close(handle_);
  }

  // `in` converted whole; empty when the set cannot carry it or the converter is missing.
  std::string convert(const char* to, const char* from, std::string_view in) {
    if (!tried_) {
      tried_ = true;
      handle_ = ::iconv_open(to, from);
    }
    if (!opened()) return {};
    ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::string input(in);
    char out[16];
    char* inAt = input.data();
    char* outAt = out;
    std::size_t inLeft = input.size(), outLeft = sizeof out;
    if (::iconv(handle_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return {};
    return std::string(out, static_cast<std::size_t>(outAt - out));
  }

 private:
  bool opened() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  bool tried_ = false;
  iconv_t handle_ = reinterpret_cast<iconv_t>(-1);
};

struct SetConverters {
  Converter from, back;
};

// The character's bytes in `set`, in GR; empty when the set as X11 names it does not hold
// it. A character the converter maps only one way (another character's place) is not
// held.
std::string inSet(const CharacterSet& set, SetConverters& converters, std::string_view utf8) {
  const std::string bytes = converters.from.convert(set.encoding, "UTF-8", utf8);
  if (bytes.size() != (set.twoBytes ? 2u : 1u)) return {};
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < (set.twoBytes ? 0xa1 : 0xa0) || byte == 0xff) return {};
  }
  const auto position = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) << 8 |
                                                   (set.twoBytes ? static_cast<std::uint8_t>(bytes[1]) : 0));
  for (const std::uint16_t added : set.added) {
    if (added != 0 && added == position) return {};
  }
  if (converters.back.convert("UTF-8", set.encoding, bytes) != utf8) return {};
  return bytes;
}

}  // namespace

ClipboardBytes compoundText(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  // The initial state: ASCII in GL, the right half of ISO 8859-1 in GR.
  const CharacterSet* right = &kLatin1;
  // Opened once per thread: a converter is used by one thread at a time.
  thread_local SetConverters converters[std::size(kSets)];
  const auto designate = [&](const CharacterSet& set) {
    if (right == &set) return;
    right = &set;
    out.push_back(kEscape);
    if (set.twoBytes) out.push_back('$');
    out.push_back(set.twoBytes ? ')' : '-');
    out.push_back(static_cast<std::uint8_t>(set.final));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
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
      for (std::size_t k = 0; k < std::size(kSets) && !carried && c != 0xfffd; ++k) {
        const std::string bytes = inSet(kSets[k], converters[k], utf8.substr(at, i - at));
        if (bytes.empty()) continue;
        designate(kSets[k]);
        out.insert(out.end(), bytes.begin(), bytes.end());
        carried = true;
      }
      if (!carried) out.push_back('?');
    }
  }
  return ClipboardBytes(std::move(out));
}

}  // namespace kestrova
