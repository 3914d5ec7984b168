/*
 * Gives the search's stages, skip reasons and hit summaries their JSON form, and the first two
 * their display text. Stage names come from tables indexed by the enumerator, skip reasons from
 * switches, and both decode through one helper that throws JSONDecodingError for an unknown name.
 */
#include "kit/window_search/window_search_events.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_fields.h"

namespace kestrova {

namespace {

// Indexed by the stage's number, so the order here and in kStageNames must follow
// WindowSearchStage: rank is 5 and picks "rank". The lookups do not check the index.
constexpr std::array<std::string_view, 7> kStageRaw = {"enumerate", "capture", "ocr", "describe",
                                                       "embed",     "rank",    "act"};
constexpr std::array<std::string_view, 7> kStageNames = {
    "Enumerate windows", "Capture pixels", "Recognize text", "Describe (VLM)", "Embed", "Rank", "Act"};

// A value that is not a string and an unknown name end in the same error, which starts with the
// text in what.
template <class E>
E decodeRaw(const nlohmann::json& j, const char* what) {
  if (j.is_string())
    if (const auto parsed = fromRawValue<E>(j.get<std::string>())) return *parsed;
  throw JSONDecodingError(std::string(what) + " must be one of its known names.");
}

}  // namespace

std::string_view rawValue(WindowSearchStage stage) { return kStageRaw[static_cast<std::size_t>(stage)]; }

template <>
std::optional<WindowSearchStage> fromRawValue<WindowSearchStage>(std::string_view text) {
  // Compares against rawValue, so the table stays the only place where stage names are spelled.
  for (const auto stage : kWindowSearchStages)
    if (rawValue(stage) == text) return stage;
  return std::nullopt;
}

std::string_view displayName(WindowSearchStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

void to_json(nlohmann::json& j, WindowSearchStage value) { j = rawValue(value); }
void from_json(const nlohmann::json& j, WindowSearchStage& value) {
  value = decodeRaw<WindowSearchStage>(j, "A window-search stage");
}

std::string_view rawValue(DescribeSkipReason reason) {
  switch (reason) {
    case DescribeSkipReason::timedOut: return "timedOut";
    case DescribeSkipReason::notAvailableOnLinux: return "notAvailableOnLinux";
    case DescribeSkipReason::failed: return "failed";
    // Breaks to the shared return, so a number outside the enumerators also reads as
    // "modelNotDownloaded".
    case DescribeSkipReason::modelNotDownloaded: break;
  }
  return "modelNotDownloaded";
}

template <>
std::optional<DescribeSkipReason> fromRawValue<DescribeSkipReason>(std::string_view text) {
  if (text == "modelNotDownloaded") return DescribeSkipReason::modelNotDownloaded;
  if (text == "timedOut") return DescribeSkipReason::timedOut;
  if (text == "notAvailableOnLinux") return DescribeSkipReason::notAvailableOnLinux;
  if (text == "failed") return DescribeSkipReason::failed;
  return std::nullopt;
}

std::string_view skipDetail(DescribeSkipReason reason) {
  switch (reason) {
    case DescribeSkipReason::timedOut: return "model timed out \u2014 OCR only";
    case DescribeSkipReason::notAvailableOnLinux: return "on-device description is not available on Linux \u2014 OCR only";
    case DescribeSkipReason::failed: return "model failed \u2014 OCR only";
    case DescribeSkipReason::modelNotDownloaded: break;
  }
  return "model not downloaded \u2014 OCR only";
}

void to_json(nlohmann::json& j, DescribeSkipReason value) { j = rawValue(value); }
void from_json(const nlohmann::json& j, DescribeSkipReason& value) {
  value = decodeRaw<DescribeSkipReason>(j, "A describe skip reason");
}

void to_json(nlohmann::json& j, const HitSummary& value) {
  j = nlohmann::json{{"windowID", value.windowID}, {"appName", value.appName}};
  // An empty title is still written; only an absent one is left out.
  if (value.title) j["title"] = *value.title;
  j["score"] = value.score;
}

void from_json(const nlohmann::json& j, HitSummary& value) {
  json_fields::requireObject(j, "A hit summary");
  HitSummary decoded;
  json_fields::readRequired(j, "windowID", decoded.windowID);
  json_fields::readRequired(j, "appName", decoded.appName);
  // emplace() creates the string that the read then fills. Without the key the title stays absent,
  // which mirrors to_json.
  if (json_fields::present(j, "title")) json_fields::readStrict(j, "title", decoded.title.emplace());
  json_fields::readRequired(j, "score", decoded.score);
  // Assigned last, so a failed read leaves value as it was.
  value = std::move(decoded);
}

}  // namespace kestrova
