// Reading the job-parameter array from JSON and writing result texts as
// JSON, for the vantor-batch host.
#pragma once

#include "platform/Variant.h"

#include <string>
#include <string_view>

namespace vantor {

// Parses a JSON array into a Variant array (0-based): strings become text,
// whole numbers that fit 32 bits become integers, other numbers doubles,
// true/false booleans, null Null, nested arrays nested arrays.  Objects and
// malformed text raise EConvertError naming the position.
Variant ParseJobParams(std::string_view json);

// A JSON string literal for UTF-8 text.
std::string JsonString(std::string_view text);

} // namespace vantor
