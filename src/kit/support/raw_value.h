#pragma once
// The raw text of an enumeration stored in JSON or typed by the user.
//
// Every enumeration with a text form offers, beside its type:
//   std::string_view rawValue(E value);
//   template <> std::optional<E> fromRawValue<E>(std::string_view text);
// fromRawValue gives no value for any text that is not exactly one of the raw values.
#include <optional>
#include <string_view>

namespace kestrova {

template <class E>
std::optional<E> fromRawValue(std::string_view text);

}  // namespace kestrova
