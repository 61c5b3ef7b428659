#include "ImageLibrary.h"

#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/components/QvImages.h"

#include <stb/stb_image_write.h>
#include <vector>

namespace vantor {

namespace {

constexpr const char* kImageLibrary = "libQvImages.so";

struct ImageLibrary {
    DynamicLibrary library;
    GetMaxBmpIDEntry getMax = nullptr;
    LoadBmpEntry load = nullptr;
};

// The binding, made on first use.
const ImageLibrary& Bound() {
    // A binding with missing functions is kept too: the lambda returns without checking, so the
    // test below raises again on each later call instead of loading anew.
    static const ImageLibrary bound = [] {
        ImageLibrary lib;
        lib.library = DynamicLibrary::LoadBareName(kImageLibrary, &kImageLibrary,
                                                   DynamicLibrary::Residency::StayLoaded);
        lib.getMax = reinterpret_cast<GetMaxBmpIDEntry>(lib.library.Symbol("GetMaxBmpID"));
        lib.load = reinterpret_cast<LoadBmpEntry>(lib.library.Symbol("LoadBmp"));
        return lib;
    }();
    if (!bound.getMax || !bound.load)
        throw Exception(
            std::string("The image library ") + kImageLibrary + " cannot be used: " +
            (bound.library.IsLoaded() ? "it lacks GetMaxBmpID or LoadBmp" : bound.library.Error()));
    return bound;
}

} // namespace

std::int32_t GetMaxBmpID() {
    return Bound().getMax();
}

bool LoadBmp(TBitmap& bitmap, std::int32_t index) {
    return LoadBmpWith(Bound().load, bitmap, index);
}

bool LoadBmpWith(LoadBmpEntry load, TBitmap& bitmap, std::int32_t index) {
    std::int32_t width = 0, height = 0;
    // With no buffer and size 0, the entry is asked for the dimensions alone.
    if (!load(index, nullptr, 0, &width, &height) || width <= 0 || height <= 0)
        return false;
    // Three bytes a pixel, so 4 by 2 needs 24. The cast comes first so that the product is
    // computed in size_t and not in int.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    // The file may have been replaced between the two calls: only pixels of
    // the size the buffer was made for are used.
    std::int32_t gotWidth = 0, gotHeight = 0;
    if (!load(index, rgb.data(), rgb.size(), &gotWidth, &gotHeight) || gotWidth != width ||
        gotHeight != height)
        return false;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            bitmap.SetPixel(x, y, {p[0], p[1], p[2]});
        }
    return true;
}

void SaveBitmapToPng(const TBitmap& bitmap, const std::string& fileName) {
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height() * 3);
    for (const TRGB& p : bitmap.Pixels()) {
        rgb.push_back(p.r);
        rgb.push_back(p.g);
        rgb.push_back(p.b);
    }
    // An empty bitmap is refused before the writer is called. The last argument is the row stride
    // in bytes, with no padding between rows.
    if (bitmap.Empty() || !stbi_write_png(fileName.c_str(), bitmap.Width(), bitmap.Height(), 3,
                                          rgb.data(), bitmap.Width() * 3))
        throw EInOutError("Cannot write the picture " + fileName, 0);
}

} // namespace vantor
