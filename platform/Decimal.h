// Decimal numbers carried in doubles: what a decimal column stores for a
// double, the text a double goes to a server as, and amounts written with a
// fixed number of decimals.
//
// A double stands for the decimal its fifteen significant digits write:
// every decimal of up to fifteen digits reads back from its nearest double,
// and the job computes and rounds its amounts through that text.  So a value
// reaches a decimal column as that decimal, and the column rounds it half
// away from zero at its scale: 2.675 (held in binary as 2.67499999...) is
// 2.68 at two places, as the job rounds it, on every engine.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

// The most places a decimal column or a written amount may have here.
inline constexpr int kMaxDecimalScale = 18;

// value as a whole number of 10^-scale units: its fifteen-digit decimal
// rounded half away from zero at scale places (1407.015 at 2 is 140702).
// False for a value that is not finite or whose units do not fit 63 bits
// (a column of 18 digits holds fewer).
bool ScaledDecimal(double value, int scale, std::int64_t& units);

// The double nearest to units * 10^-scale.
double DecimalValue(std::int64_t units, int scale);

// What a decimal column of scale places holds for value, read back as the
// nearest double: 0.30000000000000004 at two places is 0.3, 2.675 is 2.68.
// A value no column holds (not finite, 10^18 units or more) is left as it
// is.
double ColumnDecimal(double value, int scale);

// The text a server's decimal input reads value from: a whole number
// exactly, anything else with fifteen significant digits, in fixed notation
// without trailing zeros ("0.3", "64250", "0.0000001").  The value must be
// finite.
std::string DecimalText(double value);

// value with exactly decimals places, rounded as ColumnDecimal rounds
// ("64250.00", "1407.02"; never "-0.00").  The value must be finite.
std::string FixedDecimalText(double value, int decimals);

} // namespace vantor
