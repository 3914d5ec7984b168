#include "kit/stt/selection_offer.h"

#include <algorithm>
#include <iterator>

#include "kit/support/text.h"

namespace kestrova {

bool isTextType(std::string_view name) {
  return name == kUtf8TextTypes[0] || name == kLatin1TextType || name.starts_with("text/");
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

SelectionItem textEntries(std::string_view text) {
  SelectionItem entries;
  const ClipboardBytes bytes(text.begin(), text.end());
  for (std::string_view type : kUtf8TextTypes) entries.emplace_back(std::string(type), bytes);
  entries.emplace_back(std::string(kLatin1TextType), latin1(text));
  return entries;
}

std::optional<SelectionOffer::Claim> SelectionOffer::claimFor(const Request& request) const {
  if (!request.requestor) return std::nullopt;
  const auto owed = std::find_if(claims.begin(), claims.end(),
                                 [&](const Claim& c) { return c.target.sameApplication(*request.requestor); });
  if (owed == claims.end()) return std::nullopt;
  return *owed;
}

bool SelectionOffer::owes(std::uint64_t staging) const {
  return std::any_of(claims.begin(), claims.end(), [&](const Claim& c) { return c.staging == staging; });
}

bool SelectionOffer::drop(std::uint64_t staging) {
  const auto before = claims.size();
  std::erase_if(claims, [&](const Claim& c) { return c.staging == staging; });
  return claims.size() != before && claims.empty() && entries.empty() && !stagedText;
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
