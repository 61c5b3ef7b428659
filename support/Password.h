// Stored database passwords in the server profile are kept in a scrambled
// form: two hexadecimal digits per byte, each byte rotated by an amount that
// depends on its position.  It hides a password from a casual reader of the
// file and nothing more.
#pragma once

#include <string>
#include <string_view>

namespace vantor {

inline constexpr const char* kEmptyPasswordMarker = "QV_Say_NoPassWord_ThePassWordIsEmpty";
inline constexpr const char* kPasswordErrorMarker = "QV_Say_Password_Error";

// The scrambled form, upper-case digits; never empty (an empty password is
// stored as the scrambled empty-password marker).
std::string EncodeSQLSa(std::string_view plain);
// The plain password; empty for the empty-password marker; the error marker
// (and one alert block) when a digit pair is not hexadecimal.  Never raises.
std::string DecodeSQLSa(std::string_view scrambled);

} // namespace vantor
