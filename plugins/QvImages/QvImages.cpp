// The image library: numbered BMP files in a folder, read with stb_image.
// Only names made from a number are opened, so nothing outside the image
// folder is ever read.
#include "platform/components/QvImages.h"

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/VantorINI.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stb/stb_image.h>
#include <string>

namespace {

std::string ImageFolder() {
    if (const char* folder = std::getenv("VANTOR_IMAGES"); folder && *folder)
        return vantor::IncludeTrailingPathDelimiter(folder);
    if (auto key = vantor::OpenRegistryKey(vantor::kHKeyLocalMachine, vantor::kVantorRegistryKey)) {
        const std::string client = key->ReadString("ClientPath");
        if (!client.empty())
            return vantor::IncludeTrailingPathDelimiter(client) + "Images/";
    }
    return {};
}

// The number a file name "<digits>.bmp" stands for, or -1.
long PictureNumber(const std::string& name) {
    if (name.size() < 5 || name.size() > 14 ||
        !vantor::SameText(name.substr(name.size() - 4), ".bmp"))
        return -1;
    const std::string digits = name.substr(0, name.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
}

std::uint32_t Read32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// A picture is a strip of glyphs: no side is longer than this, and the
// file holds no more than its pixels at 32 bits plus headers and palette.
constexpr std::int64_t kMaxSide = 8192;
constexpr std::int64_t kMaxPixels = 4 << 20; // 4 Mi pixels: 16 MB of RGBA
constexpr std::uint64_t kMaxFileBytes = kMaxPixels * 4 + (64u << 10);

std::uint16_t Read16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Whether the file is a BMP this library reads, whole: a size within the
// bounds, and all the pixels its header announces within the file's length
// (stb_image would read a file cut short as if the missing pixels were
// black, and a tiny file may announce a huge picture).
bool WholeBmp(const std::string& bytes) {
    if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0)
        return false;
    const std::uint32_t offset = Read32(bytes, 10);
    const std::uint32_t headerSize = Read32(bytes, 14);
    if (headerSize < 40 || 14u + headerSize > bytes.size())
        return false; // the old 12-byte core header is not used for glyphs
    const std::int64_t width = static_cast<std::int32_t>(Read32(bytes, 18));
    const std::int64_t height = static_cast<std::int32_t>(Read32(bytes, 22));
    const unsigned bits = Read16(bytes, 28);
    const std::uint32_t compression = Read32(bytes, 30);
    const std::int64_t rows = height < 0 ? -height : height;
    if (width <= 0 || rows == 0 || width > kMaxSide || rows > kMaxSide || width * rows > kMaxPixels)
        return false;
    // Uncompressed (0) or with bit masks (3, 6): every row is there.  Run
    // lengths and embedded JPEG or PNG are not glyph strips.
    if (compression != 0 && compression != 3 && compression != 6)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if ((compression == 3 || compression == 6) && bits != 16 && bits != 32)
        return false;
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    return offset >= 14u + headerSize &&
           static_cast<std::uint64_t>(offset) + row * static_cast<std::uint64_t>(rows) <=
               bytes.size();
}

// The file's bytes, or nothing when it cannot be read or is larger than a
// picture may be (checked before it is read).
std::optional<std::string> ReadPicture(const std::string& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    // A file that grew meanwhile is read no further than its size then.
    return bytes;
}

} // namespace

extern "C" {

std::int32_t GetMaxBmpID() {
    const std::string folder = ImageFolder();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return 0;
    long highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        highest = std::max(highest, PictureNumber(entry.path().filename().string()));
    return static_cast<std::int32_t>(std::min<long>(highest, INT32_MAX));
}

std::int32_t LoadBmp(std::int32_t index, unsigned char* rgb, std::size_t capacity,
                     std::int32_t* width, std::int32_t* height) {
    if (index <= 0 || !width || !height)
        return 0;
    const std::optional<std::string> read =
        ReadPicture(ImageFolder() + std::to_string(index) + ".bmp");
    if (!read || !WholeBmp(*read))
        return 0;
    const std::string& bytes = *read;
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size()), &w, &h, &channels, 3),
        stbi_image_free);
    if (!pixels || w <= 0 || h <= 0)
        return 0;
    *width = w;
    *height = h;
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
    if (rgb && capacity >= size)
        std::memcpy(rgb, pixels.get(), size);
    return 1;
}

} // extern "C"
