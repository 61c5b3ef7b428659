// The image library: numbered BMP files in a folder, read with stb_image.
// Only names made from a number are opened, so nothing outside the image
// folder is ever read.
#include "QvImages.h"

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/VantorINI.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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

// The file holds all the pixels its header announces.  stb_image reads a
// file cut short as if the missing pixels were black; a picture half lost
// is better refused.
bool WholeBmp(const std::string& bytes) {
    if (bytes.size() < 54 || bytes.size() > (64u << 20) || bytes.compare(0, 2, "BM") != 0)
        return false;
    const std::uint32_t offset = Read32(bytes, 10);
    const std::int32_t width = static_cast<std::int32_t>(Read32(bytes, 18));
    const std::int32_t height = static_cast<std::int32_t>(Read32(bytes, 22));
    const unsigned bits =
        static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8;
    const std::uint32_t compression = Read32(bytes, 30);
    if (width <= 0 || height == 0 || width > 65535 || height > 65535 || height < -65535)
        return false;
    if (compression != 0 || (bits != 24 && bits != 32 && bits != 8 && bits != 4 && bits != 1))
        return true; // compressed or unusual: stb_image judges
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    return offset + row * static_cast<std::uint64_t>(height < 0 ? -height : height) <= bytes.size();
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
    const std::string file = ImageFolder() + std::to_string(index) + ".bmp";
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return 0;
    if (!WholeBmp(bytes))
        return 0;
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
