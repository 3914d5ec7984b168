/*
 * Keeps header fields in a flat list, so insertion order survives and a name may occur more than
 * once. Lookups scan from the front and return the first match.
 */
#include "kit/http/http_request.h"

#include <algorithm>

namespace kestrova {

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z by hand, so the result does not depend on the locale and other bytes must
    // match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

HTTPHeaders::HTTPHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) {
  for (const auto& [name, value] : fields) set(name, value);
}

void HTTPHeaders::set(std::string_view name, std::string_view value) {
  // Removing first moves a replaced field to the end: A, B, then setting "a" leaves B, a.
  remove(name);
  fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoringASCIICase(field.first, name); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (equalsIgnoringASCIICase(fieldName, name)) return fieldValue;
  }
  return std::nullopt;
}

}  // namespace kestrova
