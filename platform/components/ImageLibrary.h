// The shared image library of the glyph buttons (libQvImages.so, found by
// bare name beside the module), bound on first use and kept for the
// process.
#pragma once

#include "Graphics.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantor {

// The highest picture number; raises Exception when the library cannot be
// bound.
std::int32_t GetMaxBmpID();
// Fills bitmap with picture index; false when it cannot be read.  Raises
// Exception when the library cannot be bound.
bool LoadBmp(TBitmap& bitmap, std::int32_t index);
// The same through a given LoadBmp entry of an image library.
bool LoadBmpWith(std::int32_t (*load)(std::int32_t, unsigned char*, std::size_t, std::int32_t*,
                                      std::int32_t*),
                 TBitmap& bitmap, std::int32_t index);

// Writes the bitmap as a PNG file; raises EInOutError when it cannot.
void SaveBitmapToPng(const TBitmap& bitmap, const std::string& fileName);

} // namespace vantor
