#pragma once
// Number to text that never depends on the process locale: a full stop is always
// the decimal separator.
#include <cstdint>
#include <string>

namespace kestrova {

// printf("%.*f") with a full stop: formatFixed(12.34, 1) == "12.3".
std::string formatFixed(double value, int precision);

// The shortest text that reads back to the same double ("0.25", "1e+100", "inf", "nan").
std::string formatShortest(double value);

// The shortest round-trip text, always with a fractional part when the value is
// integral and finite ("1.0", "0.25", "100000.0"), never exponent form for
// magnitudes below 1e16.
std::string formatDecimal(double value);

}  // namespace kestrova
