/*
 * Parses modifier text into bit sets and writes the sets back as tokens, glyphs or JSON. Both
 * parsers end in parseToken, which looks one cleaned-up token up in the alias table; parsing()
 * first cuts free text into such tokens. The writers walk the kinds in a fixed order, so the order
 * in which modifiers were given does not show in the text. Chords are stored as token lists, while
 * a bare Modifier is stored as its number.
 */
#include "kit/keys/modifier.h"

#include <array>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

namespace {

using nlohmann::json;

// One code point of UTF-8 text starting at `pos`; `length` receives its byte count.
// Malformed bytes count as one byte each and never match anything below.
char32_t codePointAt(std::string_view text, std::size_t pos, std::size_t& length) {
  // Callers must keep pos below text.size(), since this byte is read before any bounds check.
  const auto byte = static_cast<unsigned char>(text[pos]);
  // The high bits of the lead byte give the sequence length: 0xe2 has 0xe in its top four bits, so
  // it starts three bytes. A stray continuation byte gives 0 and is treated as malformed.
  std::size_t count = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
  if (count == 0 || pos + count > text.size()) {
    length = 1;
    return 0xfffd;
  }
  // Keeps only the payload bits of the lead byte; each continuation byte then adds six. The bytes
  // e2 8c 98 give 0x2, then 0x8c with 0x0c and 0x98 with 0x18, which makes 0x2318.
  char32_t cp = count == 1 ? byte : count == 2 ? (byte & 0x1f) : count == 3 ? (byte & 0x0f) : (byte & 0x07);
  for (std::size_t i = 1; i < count; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xc0) != 0x80) {
      // A length of 1 moves the caller past the lead byte only, so the byte that broke the
      // sequence is examined again as a possible start.
      length = 1;
      return 0xfffd;
    }
    cp = (cp << 6) | (next & 0x3f);
  }
  length = count;
  return cp;
}

// Tab and the Unicode space separators.
bool isHorizontalSpace(char32_t cp) {
  return cp == 0x09 || cp == 0x20 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) ||
         cp == 0x202f || cp == 0x205f || cp == 0x3000;
}

std::string_view trimHorizontal(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!isHorizontalSpace(codePointAt(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = begin;
  // Scans forward because UTF-8 is decoded from its lead bytes. The end moves up after each
  // non-space, so inner spaces stay and trailing ones are cut; text of only spaces gives an empty
  // view.
  for (std::size_t pos = begin; pos < text.size();) {
    std::size_t length = 0;
    const bool space = isHorizontalSpace(codePointAt(text, pos, length));
    pos += length;
    if (!space) end = pos;
  }
  // The view points into the caller's text and must not outlive it.
  return text.substr(begin, end - begin);
}

std::string lowercasedASCII(std::string_view text) {
  std::string out(text);
  // Bytes outside A to Z are left alone, so the UTF-8 bytes of the glyphs survive and still match
  // the alias table.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keys must be lowercase, because parseToken lowercases its text before the lookup. A sided alias
// carries its kind bit as well as the side bit. The table is built once, on the first call.
const std::unordered_map<std::string, Modifier>& aliases() {
  static const std::unordered_map<std::string, Modifier> table = [] {
    const Modifier control = Modifier::control, option = Modifier::option, shift = Modifier::shift,
                   command = Modifier::command, fn = Modifier::fn;
    return std::unordered_map<std::string, Modifier>{
        {"control", control},
        {"ctrl", control},
        {"ctl", control},
        {"\u2303", control},
        {"option", option},
        {"opt", option},
        {"alt", option},
        {"\u2325", option},
        {"shift", shift},
        {"\u21e7", shift},
        {"command", command},
        {"cmd", command},
        {"\u2318", command},
        {"fn", fn},
        {"function", fn},
        {"globe", fn},
        {"\U0001F310", fn},
        {"lcontrol", control | Modifier::leftControl},
        {"lctrl", control | Modifier::leftControl},
        {"rcontrol", control | Modifier::rightControl},
        {"rctrl", control | Modifier::rightControl},
        {"loption", option | Modifier::leftOption},
        {"lopt", option | Modifier::leftOption},
        {"lalt", option | Modifier::leftOption},
        {"roption", option | Modifier::rightOption},
        {"ropt", option | Modifier::rightOption},
        {"ralt", option | Modifier::rightOption},
        {"lshift", shift | Modifier::leftShift},
        {"rshift", shift | Modifier::rightShift},
        {"lcommand", command | Modifier::leftCommand},
        {"lcmd", command | Modifier::leftCommand},
        {"rcommand", command | Modifier::rightCommand},
        {"rcmd", command | Modifier::rightCommand},
    };
  }();
  return table;
}

struct SidedKind {
  Modifier kind;
  Modifier left;
  Modifier right;
  std::string_view token;
  std::string_view glyph;
};

// The four kinds with side bits, in the order of the text forms.
constexpr std::array<SidedKind, 4> kSidedKinds{{
    {Modifier::control, Modifier::leftControl, Modifier::rightControl, "control", "\u2303"},
    {Modifier::option, Modifier::leftOption, Modifier::rightOption, "option", "\u2325"},
    {Modifier::shift, Modifier::leftShift, Modifier::rightShift, "shift", "\u21e7"},
    {Modifier::command, Modifier::leftCommand, Modifier::rightCommand, "command", "\u2318"},
}};

Modifier parseToken(std::string_view token) {
  std::string text = lowercasedASCII(trimHorizontal(token));
  if (text.empty()) return {};
  std::optional<bool> left;
  if (text.starts_with("left ")) {
    text.erase(0, 5);
    left = true;
  } else if (text.starts_with("right ")) {
    text.erase(0, 6);
    left = false;
  }
  // Trimmed a second time because removing the prefix can leave more spaces: "left   cmd" becomes
  // "  cmd" at this point.
  const auto found = aliases().find(std::string(trimHorizontal(text)));
  // The error carries the token as passed in, not the lowercased and stripped text used for the
  // lookup.
  if (found == aliases().end()) throw Modifier::UnknownTokenError(std::string(token));
  if (!left) return found->second;
  const auto side = Modifier::sideBit(found->second, *left);
  // sideBit accepts only a bare kind, so "left fn" ends here, and so does "left lctrl", whose
  // alias already holds a side bit.
  if (!side) throw Modifier::UnknownTokenError(std::string(token));
  return found->second | *side;
}

bool isSeparator(char32_t cp) { return cp == '+' || cp == '-' || cp == ',' || isHorizontalSpace(cp); }

bool isGlyph(char32_t cp) { return cp == 0x2303 || cp == 0x2325 || cp == 0x21e7 || cp == 0x2318 || cp == 0x1F310; }

}  // namespace

Modifier::UnknownTokenError::UnknownTokenError(std::string token)
    : Error("Unknown modifier \"" + token +
            "\". Valid modifiers: control, option, shift, command, fn "
            "(aliases: ctrl, opt/alt, cmd, globe, and the \u2303\u2325\u21e7\u2318 glyphs)."),
      token_(std::move(token)) {}

const std::vector<std::pair<Modifier, std::string_view>>& Modifier::canonicalOrder() {
  static const std::vector<std::pair<Modifier, std::string_view>> order{
      {Modifier::control, "control"},
      {Modifier::option, "option"},
      {Modifier::shift, "shift"},
      {Modifier::command, "command"},
      {Modifier::fn, "fn"},
  };
  return order;
}

Modifier Modifier::tokens(const std::vector<std::string>& list) {
  Modifier result;
  for (const auto& entry : list) {
    if (trimHorizontal(entry).empty()) continue;
    result.insert(parseToken(trimHorizontal(entry)));
  }
  return result;
}

Modifier Modifier::parsing(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    const char32_t cp = codePointAt(text, pos, length);
    if (isSeparator(cp)) {
      // Empty pieces are never stored, so a run of separators acts as one: "ctrl + shift" gives
      // "ctrl" and "shift".
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next piece is
      // gathered.
      current.clear();
    } else {
      current.append(text.substr(pos, length));
    }
    pos += length;
  }
  if (!current.empty()) pieces.push_back(std::move(current));

  // A single piece may be glyphs written without separators: "⌃⇧" is split into two tokens. One
  // character that is not a glyph keeps the piece whole, so "⌘c" reaches parseToken unsplit and
  // throws.
  if (pieces.size() == 1) {
    const std::string piece = pieces.front();
    std::vector<std::string> glyphs;
    bool allGlyphs = true;
    for (std::size_t pos = 0; pos < piece.size();) {
      std::size_t length = 0;
      if (!isGlyph(codePointAt(piece, pos, length))) {
        allGlyphs = false;
        break;
      }
      glyphs.push_back(piece.substr(pos, length));
      pos += length;
    }
    if (allGlyphs) pieces = std::move(glyphs);
  }

  std::vector<std::string> tokenList;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string lower = lowercasedASCII(pieces[i]);
    // Cutting at spaces has parted a side word from its kind, so the two are joined again:
    // "Right", "cmd" becomes "right cmd". A side word in last place stays alone and parseToken
    // rejects it.
    if ((lower == "left" || lower == "right") && i + 1 < pieces.size()) {
      tokenList.push_back(lower + " " + pieces[i + 1]);
      ++i;
    } else {
      tokenList.push_back(pieces[i]);
    }
  }

  Modifier result;
  for (const auto& token : tokenList) result.insert(parseToken(token));
  return result;
}

std::optional<Modifier> Modifier::sideBit(Modifier forKind, bool left) {
  for (const auto& sided : kSidedKinds)
    if (forKind == sided.kind) return left ? sided.left : sided.right;
  return std::nullopt;
}

std::vector<std::string> Modifier::tokens() const {
  std::vector<std::string> list;
  for (const auto& [kind, token] : canonicalOrder()) {
    // fn has no row in kSidedKinds, so it is skipped here and appended after the loop, which keeps
    // it last.
    if (kind == Modifier::fn || !contains(kind)) continue;
    for (const auto& sided : kSidedKinds) {
      if (sided.kind != kind) continue;
      // Left is tested first, so a kind with both side bits set yields only its left token.
      if (contains(sided.left)) list.push_back("left " + std::string(token));
      else if (contains(sided.right)) list.push_back("right " + std::string(token));
      else list.emplace_back(token);
    }
  }
  if (contains(Modifier::fn)) list.emplace_back("fn");
  return list;
}

std::string Modifier::description() const {
  // Side bits without their kind pass this test but add nothing below, so such a set gives empty
  // text, not "none".
  if ((*this & Modifier::recognized).isEmpty()) return "none";
  std::string text;
  for (const auto& sided : kSidedKinds) {
    if (!contains(sided.kind)) continue;
    if (contains(sided.left)) text += 'L';
    else if (contains(sided.right)) text += 'R';
    text += sided.glyph;
  }
  if (contains(Modifier::fn)) text += "fn";
  return text;
}

std::string_view rawValue(Anchor value) {
  switch (value) {
    case Anchor::bottomRight:
      return "bottomRight";
    case Anchor::nearestCorner:
      return "nearestCorner";
  }
  // Reached only when the value is neither named enumerator.
  return "bottomRight";
}

template <>
std::optional<Anchor> fromRawValue<Anchor>(std::string_view text) {
  if (text == "bottomRight") return Anchor::bottomRight;
  if (text == "nearestCorner") return Anchor::nearestCorner;
  return std::nullopt;
}

void to_json(json& j, const Modifier& value) { j = value.rawValue; }

void from_json(const json& j, Modifier& value) {
  // nlohmann::json parses non-negative integers as unsigned, so this branch keeps the full 64-bit
  // range. The next one takes integers held in another form and rejects negative ones.
  if (j.is_number_unsigned()) {
    value = Modifier(j.get<std::uint64_t>());
  } else if (const auto raw = jsonInteger(j); raw && *raw >= 0) {
    value = Modifier(static_cast<std::uint64_t>(*raw));
  } else {
    throw JSONDecodingError("A modifier set must be a non-negative integer.");
  }
}

void to_json(json& j, const Chord& value) { j = json{{"modifiers", value.modifiers.tokens()}}; }

void from_json(const json& j, Chord& value) {
  if (!j.is_object()) throw JSONDecodingError("A chord must be an object.");
  const auto found = j.find("modifiers");
  // Unlike in a hotkey, a null list is an error here; an empty list is accepted and gives a chord
  // that matches nothing.
  if (found == j.end() || !found->is_array()) throw JSONDecodingError("A chord needs a \"modifiers\" list.");
  std::vector<std::string> list;
  for (const auto& entry : *found) {
    if (!entry.is_string()) throw JSONDecodingError("A chord's \"modifiers\" list holds only strings.");
    list.push_back(entry.get<std::string>());
  }
  // Assigned only after the whole list has parsed, so an unknown token leaves the caller's chord
  // unchanged.
  value = Chord{Modifier::tokens(list)};
}

void to_json(json& j, const Anchor& value) { j = std::string(rawValue(value)); }

void from_json(const json& j, Anchor& value) {
  // The type is checked first because get_ref throws its own error on anything but a string; this
  // way, wrong types and unknown names share the error below.
  const auto parsed = j.is_string() ? fromRawValue<Anchor>(j.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodingError("Unknown resize anchor.");
  value = *parsed;
}

}  // namespace kestrova
