/*
 * Reads technical details out of model names and converts descriptors and their details to and
 * from JSON. The inference works on plain text: inferred() runs the parameter and quantization
 * searches over the same string and adds the representation and architecture its caller supplies.
 * Decoding goes through small readers that treat null like an absent key and report failures with
 * the key's name. Each decoder builds a complete value before it assigns, so a failed read leaves
 * the target as it was.
 */
#include "kit/models/model_descriptor.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "kit/support/hash.h"
#include "kit/support/json_codable.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

// Walks whole code points, with decodeUtf8 moving the offset forward. Beyond ASCII it asks ICU for
// the general category, so other scripts' digits and number signs such as "½" count as well.
bool hasNumeral(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t c = decodeUtf8(text, offset);
    if (c >= '0' && c <= '9') return true;
    if (c >= 0x80 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0) return true;
  }
  return false;
}

void setOptional(nlohmann::json& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

// Absent and null both mean no value, but a value of another type throws instead of being dropped.
std::optional<std::string> readOptional(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JSONDecodingError(std::string("model: bad ") + key);
  return it->get<std::string>();
}

// Null counts as missing. The JSON library's own exceptions are turned into JSONDecodingError, so
// a value of the wrong type reaches the caller as the same kind of error as a missing key.
template <class T>
T readRequired(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) throw JSONDecodingError(std::string("model: missing ") + key);
  try {
    return it->get<T>();
  } catch (const nlohmann::json::exception&) {
    throw JSONDecodingError(std::string("model: bad ") + key);
  }
}

}  // namespace

// Returns the first piece that ends in "b" or "m" and has a numeral before that letter, spelled as
// it was written. "LocateAnything 3B GGUF (q8_0)" gives "3B"; a word like "web" is passed over
// because it has no numeral.
std::optional<std::string> ModelTechnicalDetails::inferParameters(std::string_view from) {
  std::string text(from);
  // These separators become spaces so that joined names fall apart: "LocateAnything-3B-8bit"
  // yields "3B" as a piece of its own. A dot is kept, so "1.5B" stays whole.
  for (char& c : text) {
    if (c == '(' || c == ')' || c == '/' || c == '-') c = ' ';
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece(text.data() + start, end - start);
    if (!piece.empty()) {
      const std::string lower = lowercased(piece);
      if (!lower.empty() && (lower.back() == 'b' || lower.back() == 'm') &&
          hasNumeral(std::string_view(lower).substr(0, lower.size() - 1))) {
        return std::string(piece);
      }
    }
    // Moves past the space. After the last piece this is beyond the size, which ends the loop;
    // doubled spaces only produce empty pieces, skipped above.
    start = end + 1;
  }
  return std::nullopt;
}

// The order of the tests decides when a name holds several tags: text with both "q8_0" and "4-bit"
// gives "q8_0". The result has one fixed spelling whatever the input used, so "8bit" comes back as
// "8-bit" and "nvfp4" as "NVFP4".
std::optional<std::string> ModelTechnicalDetails::inferQuantization(std::string_view from) {
  const std::string lower = lowercased(from);
  const auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  if (has("q8_0")) return "q8_0";
  if (has("q4_k")) return "q4_k";
  if (has("8-bit") || has("8bit")) return "8-bit";
  if (has("6-bit") || has("6bit")) return "6-bit";
  if (has("4-bit") || has("4bit")) return "4-bit";
  if (has("nvfp4")) return "NVFP4";
  if (has("fp8")) return "FP8";
  return std::nullopt;
}

ModelTechnicalDetails ModelTechnicalDetails::inferred(std::string_view from, std::optional<std::string> representation,
                                                      std::optional<std::string> architecture) {
  return {inferParameters(from), inferQuantization(from), std::move(representation), std::move(architecture)};
}

std::string ModelTechnicalDetails::summaryText() const {
  std::string out;
  // Absent and empty values are skipped together with their separator, so "3B", no quantization
  // and "GGUF" give "3B · GGUF". With nothing to show the text is empty.
  for (const auto* value : {&parameters, &quantization, &representation, &architecture}) {
    if (!*value || (*value)->empty()) continue;
    if (!out.empty()) out += " \u00B7 ";
    out += **value;
  }
  return out;
}

// An endpoint that is present, even as empty text, already makes the model not in-process,
// whatever its category says.
bool ModelDescriptor::isInProcess() const {
  return !endpoint && category != BackendCategory::localAPI && category != BackendCategory::remoteAPI;
}

std::size_t hashValue(const ModelTechnicalDetails& value) {
  return hashValues(value.parameters, value.quantization, value.representation, value.architecture);
}

// Hashes the same nine fields that the JSON form carries; a new field needs a place in the hash
// and in both JSON functions.
std::size_t hashValue(const ModelDescriptor& value) {
  return hashValues(value.id, value.displayName, value.modality, value.category, value.expectedBytes, value.endpoint,
                    value.diskKey, value.technicalDetails, value.isUserManaged);
}

void to_json(nlohmann::json& j, const ModelTechnicalDetails& value) {
  // Starts as an object so that details without any value are written as {} and not as null, which
  // from_json would refuse.
  j = nlohmann::json::object();
  setOptional(j, "parameters", value.parameters);
  setOptional(j, "quantization", value.quantization);
  setOptional(j, "representation", value.representation);
  setOptional(j, "architecture", value.architecture);
}

void from_json(const nlohmann::json& j, ModelTechnicalDetails& value) {
  if (!j.is_object()) throw JSONDecodingError("model details: not an object");
  value = {readOptional(j, "parameters"), readOptional(j, "quantization"), readOptional(j, "representation"),
           readOptional(j, "architecture")};
}

void to_json(nlohmann::json& j, const ModelDescriptor& value) {
  j = nlohmann::json{{"id", value.id},
                     {"displayName", value.displayName},
                     {"modality", value.modality},
                     {"category", value.category},
                     {"expectedBytes", value.expectedBytes},
                     {"isUserManaged", value.isUserManaged}};
  setOptional(j, "endpoint", value.endpoint);
  setOptional(j, "diskKey", value.diskKey);
  if (value.technicalDetails) j["technicalDetails"] = *value.technicalDetails;
}

void from_json(const nlohmann::json& j, ModelDescriptor& value) {
  if (!j.is_object()) throw JSONDecodingError("model: not an object");
  ModelDescriptor out;
  out.id = readRequired<std::string>(j, "id");
  out.displayName = readRequired<std::string>(j, "displayName");
  out.modality = readRequired<ModelModality>(j, "modality");
  out.category = readRequired<BackendCategory>(j, "category");
  const auto bytes = j.find("expectedBytes");
  // jsonInteger decides what counts as an integer, and no value from it means failure. The
  // library's plain get would silently turn 1.5 into 1.
  if (bytes == j.end() || !jsonInteger(*bytes)) throw JSONDecodingError("model: bad expectedBytes");
  out.expectedBytes = *jsonInteger(*bytes);
  const auto managed = j.find("isUserManaged");
  if (managed == j.end() || !managed->is_boolean()) throw JSONDecodingError("model: bad isUserManaged");
  out.isUserManaged = managed->get<bool>();
  out.endpoint = readOptional(j, "endpoint");
  out.diskKey = readOptional(j, "diskKey");
  // Null means no details here; anything else is handed to the details decoder, which throws
  // unless it is an object.
  if (const auto it = j.find("technicalDetails"); it != j.end() && !it->is_null()) {
    out.technicalDetails = it->get<ModelTechnicalDetails>();
  }
  value = std::move(out);
}

}  // namespace kestrova
