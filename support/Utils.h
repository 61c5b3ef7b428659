// Text, number and date utilities shared by the batch framework and the jobs:
// delimited-text fields, text replacement, date shifting on "yyyymmdd" texts,
// decimal rounding and tolerant comparison of amounts, splitting a line
// amount into net and tax in two currencies, and reading the nested
// parameter arrays that reach a job.  None of them keeps state.
#pragma once

#include "platform/DateTime.h"
#include "platform/Variant.h"

#include <string>
#include <string_view>

namespace vantor {

// Field number index (from 1) of text split at separator; empty when the
// text has fewer fields or index < 1.
std::string GetField(std::string_view text, std::string_view separator, int index);
// 0 for empty text, else the occurrences of separator plus 1.
int CountFields(std::string_view text, std::string_view separator);
// Returns the text before the first separator and leaves the rest in text;
// without a separator returns all of text and leaves it empty.
std::string CutToken(std::string& text, std::string_view separator);
// Replaces every occurrence of oldText by newText (exact case), then trims
// when asked.  Nothing is replaced when the two are equal ignoring case or
// oldText is empty.
std::string ReplaceText(std::string text, std::string_view oldText, std::string_view newText,
                        bool trim);

template <class T> T IfThen(bool flag, const T& whenTrue, const T& whenFalse) {
    return flag ? whenTrue : whenFalse;
}
inline Variant IfThen(bool flag, const Variant& whenTrue, const Variant& whenFalse) {
    return flag ? whenTrue : whenFalse;
}

// The date an eight-character "yyyymmdd" text names, or 0.
TDateTime TextToDate(std::string_view text);
// Shifts a date (a Date variant or "yyyymmdd" text) by count years ("Y"),
// months ("M") or days ("D"), any letter case.  Returns "yyyymmdd", or empty
// for an invalid date, another unit or another kind of value.
std::string ShiftDate(const Variant& value, std::string_view unit, int count);

// Rounds to digits decimals, half away from zero after normalising the value
// to 15 significant digits.  Raises EConvertError for infinities and NaN.
double RoundDecimals(int digits, double value);
// -1, 0 or 1; values closer than 1e-10 after normalising are equal.
int CompareNumbers(double a, double b);

// Splits a line amount into [net, tax, local net, local tax].  values holds
// currency, local currency, tax rate, tax type, exchange rate, decimals,
// local decimals, amount and optionally quantity and unit price.
Variant CalcLineAmounts(const Variant& values);

// Reads a value out of a nested parameter array (see the job's options).
Variant GetParamValue(const Variant& params, int index, int sub, int subSub);

} // namespace vantor
