#pragma once
// Thread names as Linux shows them (at most 15 bytes).
#include <string>
#include <string_view>

namespace kestrova {

// Fits a queue or thread name into 15 bytes: leading dotted components are dropped
// until it fits ("com.tarq.kestrova.engine" -> "kestrova.engine",
// "com.tarq.kestrova.maintenance" -> "maintenance"); a last component that is still
// too long is cut, never inside a UTF-8 sequence.
std::string shortThreadName(std::string_view name);

// Names the calling thread shortThreadName(name).
void setCurrentThreadName(std::string_view name);

}  // namespace kestrova
