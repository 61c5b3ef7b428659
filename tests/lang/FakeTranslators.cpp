// Stand-ins for the translation library: built once with only the GB to BIG5
// entry (ONLY_ONE_ENTRY), once with just the two conversion entries.
#include <cstddef>
#include <cstring>

extern "C" std::size_t GBtoBIG5(const char* text, std::size_t length, char* out,
                                std::size_t capacity) {
    // Upper-cases ASCII, so that tests see it was called.
    if (out && length <= capacity)
        for (std::size_t i = 0; i < length; ++i)
            out[i] = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
    return length;
}

#ifndef ONLY_ONE_ENTRY
extern "C" std::size_t BIG5toGB(const char* text, std::size_t length, char* out,
                                std::size_t capacity) {
    if (out && length <= capacity)
        std::memcpy(out, text, length);
    return length;
}
#endif
