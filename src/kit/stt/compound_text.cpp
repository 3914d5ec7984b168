#include "kit/stt/compound_text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <map>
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
    std::string out(16 + 4 * in.size(), '\0');
    char* inAt = input.data();
    char* outAt = out.data();
    std::size_t inLeft = input.size(), outLeft = out.size();
    if (::iconv(handle_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return {};
    out.resize(out.size() - outLeft);
    return out;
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

namespace {

constexpr char32_t kUnknown = 0xfffd;

// A set a designation names, for reading: how many bytes a character takes and the
// encoding whose converter reads them, given with their high bit set (`high`) or as they
// stand in GL (ASCII and JIS X 0201's Roman half); `prefix` goes before them (JIS X 0212
// in EUC-JP). No encoding: a set this reader does not know.
struct ReadSet {
  constexpr ReadSet() = default;
  constexpr ReadSet(const char* encoding, int width = 1, bool high = true, std::string_view prefix = {})
      : encoding(encoding), width(width), high(high), prefix(prefix) {}
  const char* encoding = nullptr;
  int width = 1;
  bool high = true;
  std::string_view prefix;
};

constexpr ReadSet kAscii{"ASCII", 1, false};
constexpr ReadSet kLatin1Right{"ISO-8859-1", 1, true};

// The set a designation names: `kind` is its intermediate bytes ("(" a 94-character set,
// ")" the same into GR, "-" a 96-character set, "$(" and "$)" a 94×94 one) and `final`
// its final byte.
ReadSet setNamed(std::string_view kind, char final) {
  if (kind == "(" || kind == ")") {
    switch (final) {
      case 'B': return kAscii;
      case 'J': return {"JIS_C6220-1969-RO", 1, false};  // JIS X 0201, its Roman half
      case 'I': return {"SHIFT_JIS", 1, true};  // JIS X 0201, its katakana half
      default: return {};
    }
  }
  if (kind == "-") {
    if (final == kLatin1.final) return kLatin1Right;
    if (final == 'T') return {"TIS-620", 1, true};
    for (const CharacterSet& set : kSets) {
      if (!set.twoBytes && set.final == final) return {set.encoding, 1, true};
    }
    return {};
  }
  if (kind == "$(" || kind == "$)" || kind == "$") {
    switch (final) {
      case '@':  // JIS C 6226, JIS X 0208's first edition
      case 'B': return {"EUC-JP", 2, true};
      case 'A': return {"EUC-CN", 2, true};
      case 'C': return {"EUC-KR", 2, true};
      case 'D': return {"EUC-JP", 2, true, "\x8f"};
      default: return {nullptr, 2};  // unknown, its characters two bytes each
    }
  }
  return {};
}

// The converters from each encoding to UTF-8 this thread has opened.
Converter& readerOf(const std::string& encoding) {
  thread_local std::map<std::string, Converter, std::less<>> readers;
  return readers[encoding];
}

// `bytes` in `encoding` as UTF-8; empty when they do not convert.
std::string readAs(const std::string& encoding, std::string_view bytes) {
  return readerOf(encoding).convert("UTF-8", encoding.c_str(), bytes);
}

// Valid UTF-8 for any bytes, each byte that is none read as U+FFFD.
void appendCleanUtf8(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) appendUtf8(out, decodeUtf8(bytes, i));
}

// The encoding an extended segment names as the C library calls it, tried as named and
// without the X11 registry's "-0" ending ("big5-0" is BIG5).
std::string readExtended(std::string name, std::string_view data, int bytesPerCharacter) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "utf-8" || name == "utf8" || (name == "iso10646-1" && bytesPerCharacter == 0)) {
    std::string out;
    appendCleanUtf8(out, data);
    return out;
  }
  if (name == "iso10646-1") name = bytesPerCharacter == 4 ? "UCS-4BE" : "UCS-2BE";
  std::string text = readAs(name, data);
  if (text.empty() && name.ends_with("-0")) text = readAs(name.substr(0, name.size() - 2), data);
  if (text.empty() && !data.empty()) return "\uFFFD";
  std::string out;
  appendCleanUtf8(out, text);
  return out;
}

}  // namespace

std::string textOfCompoundText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  ReadSet left = kAscii, right = kLatin1Right;
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  // One character of `set` starting at `i`, whose bytes are all in the same half.
  const auto readCharacter = [&](const ReadSet& set, std::size_t& i) {
    const bool inRight = byteAt(i) >= 0x80;
    const auto width = static_cast<std::size_t>(set.width);
    bool whole = i + width <= bytes.size();
    for (std::size_t k = 1; whole && k < width; ++k) {
      const std::uint8_t next = byteAt(i + k);
      whole = (next >= 0x80) == inRight && (next & 0x7f) > 0x20 && (next & 0x7f) < 0x7f;
    }
    if (whole && width == 1 && set.encoding != nullptr) {
      // The two sets of the starting state, read as they stand.
      const std::string_view encoding = set.encoding;
      if (encoding == kAscii.encoding && !set.high) {
        out += static_cast<char>(byteAt(i++) & 0x7f);
        return;
      }
      if (encoding == kLatin1Right.encoding && set.high) {
        appendUtf8(out, static_cast<char32_t>(byteAt(i++) | 0x80));
        return;
      }
    }
    if (!whole || set.encoding == nullptr) {
      appendUtf8(out, kUnknown);
      i += whole ? width : 1;
      return;
    }
    std::string character(set.prefix);
    for (std::size_t k = 0; k < width; ++k) {
      const std::uint8_t b = byteAt(i + k);
      character += static_cast<char>(set.high ? (b | 0x80) : (b & 0x7f));
    }
    i += width;
    const std::string text = readAs(set.encoding, character);
    if (text.empty()) {
      appendUtf8(out, kUnknown);
    } else {
      appendCleanUtf8(out, text);
    }
  };

  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = byteAt(i);
    if (b == kEscape) {
      // ESC, intermediate bytes, a final byte.
      std::size_t at = i + 1;
      while (at < bytes.size() && byteAt(at) >= 0x20 && byteAt(at) <= 0x2f) ++at;
      if (at >= bytes.size()) break;  // cut off: nothing more to read
      const std::string_view kind = bytes.substr(i + 1, at - i - 1);
      const char final = bytes[at];
      i = at + 1;
      if (kind == "%/" && final >= '0' && final <= '4') {
        // An extended segment: two bytes of length, the encoding's name up to STX, its bytes.
        if (i + 2 > bytes.size()) break;
        const std::size_t length = (byteAt(i) & 0x7fu) * 128u + (byteAt(i + 1) & 0x7fu);
        const std::string_view segment = bytes.substr(i + 2, length);
        i += 2 + segment.size();
        const std::size_t stx = segment.find('\x02');
        if (stx == std::string_view::npos) continue;
        out += readExtended(std::string(segment.substr(0, stx)), segment.substr(stx + 1), final - '0');
      } else if (kind == "%" && final == 'G') {
        // UTF-8 until ESC % @.
        const std::size_t end = bytes.find("\x1b%@", i);
        appendCleanUtf8(out, bytes.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        i = end == std::string_view::npos ? bytes.size() : end + 3;
      } else if (kind == "%/" && (final == 'G' || final == 'H' || final == 'I')) {
        appendCleanUtf8(out, bytes.substr(i));  // UTF-8 to the end, with no way back
        i = bytes.size();
      } else if (kind == "(" || kind == "$(" || (kind == "$" && final >= '@' && final <= 'B')) {
        left = setNamed(kind, final);
      } else if (kind == ")" || kind == "-" || kind == "$)") {
        right = setNamed(kind, final);
      }
      continue;
    }
    if (b == 0x9b) {
      // A control sequence (a direction mark): parameters, intermediates, a final byte.
      ++i;
      while (i < bytes.size() && byteAt(i) >= 0x20 && byteAt(i) <= 0x3f) ++i;
      ++i;
      continue;
    }
    if (b == '\t' || b == '\n' || b == ' ') {
      out += static_cast<char>(b);
      ++i;
    } else if (b > 0x20 && b < 0x7f) {
      readCharacter(left, i);
    } else if (b >= 0xa0 && !(right.width == 2 && (b == 0xa0 || b == 0xff))) {
      readCharacter(right, i);
    } else {
      ++i;  // a control character
    }
  }
  return out;
}

}  // namespace kestrova
