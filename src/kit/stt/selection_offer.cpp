#include "kit/stt/selection_offer.h"

#include <algorithm>
#include <iterator>

#include "kit/stt/compound_text.h"
#include "kit/support/text.h"

namespace kestrova {

bool isTextType(std::string_view name) {
  return name == kUtf8TextTypes[0] || name == kLatin1TextType || name == kTextType || name == kCompoundTextType ||
         name.starts_with("text/");
}

ClipboardBytes latin1(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    bytes.push_back(c <= 0xFF ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
  }
  return ClipboardBytes(std::move(bytes));
}

namespace {

// Whether every character of the UTF-8 text is one of Latin-1.
bool latin1Holds(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (decodeUtf8(text, i) > 0xff) return false;
  }
  return true;
}

// The entry's UTF-8 text; none when it has none.
const ClipboardBytes* utf8Text(const SelectionItem& item) {
  for (std::string_view type : {kUtf8TextTypes[0], kUtf8TextTypes[1]}) {
    const auto entry = std::find_if(item.begin(), item.end(), [&](const auto& e) { return e.first == type; });
    if (entry != item.end()) return &entry->second;
  }
  return nullptr;
}

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (decodeUtf8(text, i) == 0xfffd && text.substr(at, 3) != "\xef\xbf\xbd") return false;
  }
  return true;
}

bool offers(const SelectionItem& item, std::string_view name) {
  return std::any_of(item.begin(), item.end(), [&](const auto& e) { return e.first == name; });
}

}  // namespace

SelectionItem textEntries(std::string_view text) {
  SelectionItem entries;
  const ClipboardBytes bytes(text.begin(), text.end());
  for (std::string_view type : kUtf8TextTypes) entries.emplace_back(std::string(type), bytes);
  const ClipboardBytes string = latin1(text), compound = compoundText(text);
  entries.emplace_back(std::string(kLatin1TextType), string);
  // TEXT shares its bytes with what it is sent as.
  entries.emplace_back(std::string(kTextType), latin1Holds(text) ? string : compound);
  entries.emplace_back(std::string(kCompoundTextType), compound);
  return entries;
}

std::vector<std::string> convertibleTextTypes(const SelectionItem& item) {
  std::vector<std::string> types;
  if (!utf8Text(item)) return types;
  for (std::string_view type : {kTextType, kCompoundTextType}) {
    if (!offers(item, type)) types.emplace_back(type);
  }
  return types;
}

std::optional<std::pair<std::string, ClipboardBytes>> convertedText(const SelectionItem& item, std::string_view name) {
  const ClipboardBytes* text = utf8Text(item);
  if (!text || offers(item, name)) return std::nullopt;
  if (name == kCompoundTextType) return std::pair{std::string(kCompoundTextType), compoundText(text->text())};
  if (name != kTextType) return std::nullopt;
  if (latin1Holds(text->text())) return std::pair{std::string(kLatin1TextType), latin1(text->text())};
  return std::pair{std::string(kCompoundTextType), compoundText(text->text())};
}

std::string propertyType(const SelectionItem& item, std::string_view name, const ClipboardBytes& bytes) {
  if (name != kTextType) return std::string(name);
  const auto sharesWith = [&](std::string_view type) {
    const auto entry = std::find_if(item.begin(), item.end(), [&](const auto& e) { return e.first == type; });
    return entry != item.end() && entry->second.shares(bytes);
  };
  if (sharesWith(kCompoundTextType)) return std::string(kCompoundTextType);
  if (sharesWith(kLatin1TextType)) return std::string(kLatin1TextType);
  // Another owner's TEXT: what its bytes are.
  const std::string_view text = bytes.text();
  if (text.find('\x1b') != std::string_view::npos) return std::string(kCompoundTextType);
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && isUtf8(text)) return std::string(kUtf8TextTypes[0]);
  return std::string(kLatin1TextType);
}

bool SelectionOffer::Claim::over(Instant now) const {
  if (fetched) return lastAsked && now - *lastAsked >= quietTime;
  return pingAnswered && now - *pingAnswered >= pingGrace;
}

std::optional<SelectionOffer::Claim> SelectionOffer::claimFor(const Request& request) const {
  if (!request.requestor) return std::nullopt;
  // Only a claim whose keystroke has gone out has a paste a request could belong to.
  const auto eligible = [&](const Claim& c) {
    return c.keystroke != 0 && !c.over(request.now) && c.target.sameApplication(*request.requestor);
  };
  if (request.time != 0) {
    const Claim* latest = nullptr;
    for (const Claim& c : claims) {
      if (eligible(c) && atOrAfter(request.time, c.keystroke) && (!latest || atOrAfter(c.keystroke, latest->keystroke)))
        latest = &c;
    }
    // Asked at or after the user's own press: the user's paste.
    if (!latest || (latest->userPress != 0 && atOrAfter(request.time, latest->userPress))) return std::nullopt;
    return *latest;
  }
  for (const Claim& c : claims) {
    if (eligible(c) && c.lastAsked && request.now - *c.lastAsked < quietTime) return c;
  }
  for (const Claim& c : claims) {
    if (eligible(c) && !c.fetched) return c;
  }
  return std::nullopt;
}

void SelectionOffer::answered(std::uint64_t staging, bool text, Instant now) {
  for (Claim& c : claims) {
    if (c.staging != staging) continue;
    c.lastAsked = now;
    c.pingAnswered.reset();
    c.fetched = c.fetched || text;
  }
}

void SelectionOffer::keystrokePosting(std::uint64_t staging, std::uint32_t window, std::uint32_t time) {
  for (Claim& c : claims) {
    if (c.staging != staging) continue;
    c.window = window;
    // A server time of 0 is CurrentTime: the keystroke still counts as gone out.
    c.keystroke = time != 0 ? time : 1;
    c.posting = true;
  }
}

void SelectionOffer::keystrokePosted(std::uint64_t staging) {
  for (Claim& c : claims) {
    if (c.staging == staging) c.posting = false;
  }
}

void SelectionOffer::userPressed(std::uint32_t time, const ClientIdentity& focus) {
  for (Claim& c : claims) {
    if (c.keystroke != 0 && !c.posting && c.userPress == 0 && atOrAfter(time, c.keystroke) &&
        c.target.sameApplication(focus)) {
      c.userPress = time;
    }
  }
}

bool SelectionOffer::awaitsUserPress() const {
  return std::any_of(claims.begin(), claims.end(),
                     [](const Claim& c) { return c.keystroke != 0 && !c.posting && c.userPress == 0; });
}

void SelectionOffer::pingAnswered(std::uint32_t window, std::uint32_t keystroke, Instant now) {
  for (Claim& c : claims) {
    // A window that asked since its keystroke pasted, whenever it answers.
    if (c.window == window && c.keystroke == keystroke && !c.lastAsked) c.pingAnswered = now;
  }
}

namespace {

// Takes the claims `ends` picks out of `claims`; those not fetched are told with `why`.
template <class Ends>
SelectionOffer::Ended endClaims(std::vector<SelectionOffer::Claim>& claims, Ends ends, SelectionOffer::Unfetched::Why why) {
  SelectionOffer::Ended ended;
  std::erase_if(claims, [&](const SelectionOffer::Claim& c) {
    if (!ends(c)) return false;
    if (!c.fetched) ended.unfetched.push_back({c.staging, why});
    ended.answered = ended.answered || c.lastAsked.has_value();
    return true;
  });
  return ended;
}

}  // namespace

SelectionOffer::Ended SelectionOffer::windowDestroyed(std::uint32_t window) {
  return endClaims(claims, [&](const Claim& c) { return c.window != 0 && c.window == window; },
                   Unfetched::Why::windowGone);
}

SelectionOffer::Ended SelectionOffer::expire(Instant now) {
  return endClaims(claims, [&](const Claim& c) { return c.over(now); }, Unfetched::Why::notPasted);
}

std::optional<SelectionOffer::Instant> SelectionOffer::nextExpiry() const {
  std::optional<Instant> next;
  for (const Claim& c : claims) {
    std::optional<Instant> at;
    if (c.fetched && c.lastAsked) at = *c.lastAsked + quietTime;
    if (!c.fetched && c.pingAnswered) at = *c.pingAnswered + pingGrace;
    if (at && (!next || *at < *next)) next = at;
  }
  return next;
}

bool SelectionOffer::owes(std::uint64_t staging) const {
  return std::any_of(claims.begin(), claims.end(), [&](const Claim& c) { return c.staging == staging && !c.fetched; });
}

bool SelectionOffer::drop(std::uint64_t staging) {
  const auto before = claims.size();
  std::erase_if(claims, [&](const Claim& c) { return c.staging == staging; });
  return claims.size() != before && empty();
}

std::optional<SelectionOffer> carryingClaims(std::optional<SelectionOffer> next,
                                             std::vector<SelectionOffer::Claim> claims, int carried) {
  if (claims.empty()) return next;
  if (!next) next = SelectionOffer{};
  next->claims.insert(next->claims.begin(), std::make_move_iterator(claims.begin()),
                      std::make_move_iterator(claims.end()));
  next->carried = carried;
  return next;
}

}  // namespace kestrova
