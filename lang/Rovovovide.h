// The entries of the translation library libRovovovide.so, as the language
// layer loads them (TranslatorU); plugins/Rovovovide implements them.
//
// Text is UTF-8; "GB to BIG5" turns simplified Chinese characters into
// traditional ones, "BIG5 to GB" the reverse.  Texts cross the library's
// boundary in buffers the caller owns, so neither side frees memory the
// other allocated:
//
//   std::size_t GBtoBIG5(const char* text, std::size_t length,
//                        char* out, std::size_t capacity);
//
// converts length bytes at text and returns the length of the result in
// bytes; the result is written to out only when it fits in capacity (the
// caller then calls again with a buffer of the returned size).  Bytes that
// are not UTF-8 are passed through unchanged, around the converted parts.
// kConversionFailed is returned when the conversion tables cannot be used.
#pragma once

#include <cstddef>

namespace vantor {

using TranslateEntry = std::size_t (*)(const char* text, std::size_t length, char* out,
                                       std::size_t capacity);
inline constexpr std::size_t kConversionFailed = static_cast<std::size_t>(-1);

} // namespace vantor
