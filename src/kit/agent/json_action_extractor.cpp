#include "kit/agent/json_action_extractor.h"

#include <exception>
#include <new>

#include "kit/agent/model_answer_json.h"
#include "kit/agent/planning_error.h"
#include "kit/inference/json_output_extractor.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {
constexpr std::size_t kExcerptLength = 160;
// Enough bytes for 160 characters of any ordinary text; a text whose first characters
// are longer than that is measured whole.
constexpr std::size_t kExcerptWindow = 4096;
}  // namespace

std::optional<std::string> JSONActionExtractor::firstJSONObject(std::string_view in) {
  return JSONOutputExtractor::firstObject(in);
}

ComputerToolInput JSONActionExtractor::parse(std::string_view text) {
  const auto object = firstJSONObject(text);
  if (!object) throw PlanningError::malformedToolOutput("no JSON object in model output: " + excerpt(text));
  const auto json = model_answer_json::parse(*object);
  try {
    if (!json.is_discarded()) return json.get<ComputerToolInput>();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  throw PlanningError::malformedToolOutput("invalid action JSON: " + excerpt(*object));
}

std::string JSONActionExtractor::excerpt(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      flat += "\u23CE";
    } else {
      flat += c;
    }
  }
  const auto first = flat.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = flat.find_last_not_of(" \t");
  std::string trimmed = flat.substr(first, last - first + 1);
  // Only a text of more than 160 bytes can hold more than 160 characters.
  if (trimmed.size() <= kExcerptLength) return trimmed;
  if (trimmed.size() > kExcerptWindow) {
    // Character boundaries well inside a window are those of the whole text.
    const std::string_view window(trimmed.data(), kExcerptWindow);
    if (graphemeCount(window) > kExcerptLength + 1) return graphemePrefix(window, kExcerptLength) + "\u2026";
  }
  if (graphemeCount(trimmed) <= kExcerptLength) return trimmed;
  return graphemePrefix(trimmed, kExcerptLength) + "\u2026";
}

}  // namespace kestrova
