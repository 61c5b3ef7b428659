// The entries of the image library libQvImages.so, as the glyph buttons'
// image library loads them (ImageLibrary; plugins/QvImages implements them):
// numbered pictures, each a BMP file "<number>.bmp" in the image folder
// (VANTOR_IMAGES, else the "Images" folder of the client installation).  A
// picture is a strip of square images side by side, at most 8192 pixels on
// a side and 4 Mi pixels in all; a file that holds fewer pixels than its
// header announces, or is larger than such a picture can be, is not read.
//
//   int32_t GetMaxBmpID(void)   the highest picture number present, 0 when
//                               there is none (or no folder)
//   int32_t LoadBmp(int32_t index, unsigned char* rgb, size_t capacity,
//                   int32_t* width, int32_t* height)
//                               1 when picture index was read: its size in
//                               *width and *height, and, when capacity holds
//                               width x height x 3 bytes, its pixels as RGB
//                               rows from the top; 0 when it cannot be read
//
// The caller owns the pixel buffer and asks again with a larger one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor {

using GetMaxBmpIDEntry = std::int32_t (*)();
using LoadBmpEntry = std::int32_t (*)(std::int32_t index, unsigned char* rgb, std::size_t capacity,
                                      std::int32_t* width, std::int32_t* height);

} // namespace vantor
