/*
 * Fills 16 bytes from the kernel's random source, stamps the version and variant bits and prints
 * them as hexadecimal.
 */
#include "Guid.h"

#include "Errors.h"

#include <cstdint>
#include <cstdio>
#include <sys/random.h>

namespace vantor {

std::string CreateGuidText() {
    std::uint8_t b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // A call may deliver fewer bytes than asked, so the loop continues behind those already
        // received.
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0)
            throw LastOSError("Cannot create a GUID");
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    // The fourth group therefore starts with 8, 9, A or B.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

} // namespace vantor
