#pragma once
// Opaque handle of a conversation that a stateful transport keeps open between calls.
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct ConversationToken {
  std::string raw;

  bool operator==(const ConversationToken&) const = default;
};

void to_json(nlohmann::json& j, const ConversationToken& value);
void from_json(const nlohmann::json& j, ConversationToken& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::ConversationToken> {
  std::size_t operator()(const kestrova::ConversationToken& token) const noexcept {
    return std::hash<std::string>{}(token.raw);
  }
};
