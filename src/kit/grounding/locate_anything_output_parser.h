#pragma once
// Reads the text a grounding model writes, in which phrases are marked <ref>...</ref>
// and boxes <box>...</box>, into detections.
//
// Model output is outside input: every function here reads any text in time linear in
// its length, never throws and never reads a number as an error (a number too large
// for a double is ±infinity; the callers' mappings refuse such points). Pure functions,
// callable from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "kit/grounding/locate_anything.h"

namespace kestrova::LocateAnythingOutputParser {

// One tagged span: the tag name in lower case ("ref" or "box") and exactly what stands
// between the opening and the closing tag.
struct TagEvent {
  std::string name;
  std::string body;
  bool operator==(const TagEvent&) const = default;
};

// The spans of "<ref>…</ref>" and "<box>…</box>" from left to right, tag names in any
// letter case, each body the shortest text up to the first closing tag of its name;
// spans never overlap. Unclosed tags, other tags and text between spans are skipped.
std::vector<TagEvent> tagEvents(std::string_view text);

// The numbers of a box body: optional minus, digits, optionally a point and digits
// ("1.5e3" gives 1.5 and 3). A run of digits that are not ASCII is dropped.
std::vector<double> numbers(std::string_view body);

// The detections in order of appearance. A non-blank ref (trimmed) becomes the pending
// label; a box with 2 or 3 numbers is a point, with 4 or more the corners x1 y1 x2 y2
// (any order), and takes the pending label, which is then cleared; a box with fewer
// numbers is ignored. Coordinates are neither checked nor clamped.
std::vector<LocateAnythingDetection> parse(std::string_view text);

}  // namespace kestrova::LocateAnythingOutputParser
