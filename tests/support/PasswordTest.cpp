/*
 * Pins down the scrambled text form of passwords in both directions, and what decoding does with
 * bad input. Encoding rotates each byte by an amount that depends on its position and writes it as
 * two hexadecimal digits; decoding undoes this. An empty password travels as a marker, and
 * undecodable text yields another marker plus a block in the alert log.
 */
#include "support/Password.h"
#include "TestSupport.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Two digits per byte mean that substr(14) skips seven bytes and leaves the eighth and ninth.
TEST(Password, EncodeRotatesByPosition) {
    // "a" (0x61) at position 1 rotates right by 1: 0xB0.
    EXPECT_EQ(EncodeSQLSa("a"), "B0");
    // Position 8 is not rotated, position 9 by 1 again.
    EXPECT_EQ(EncodeSQLSa("aaaaaaaaa").substr(14), "61B0");
    EXPECT_EQ(EncodeSQLSa("").size(), 72u);
    EXPECT_EQ(EncodeSQLSa(""), EncodeSQLSa(kEmptyPasswordMarker));
}

TEST(Password, DecodeCases) {
    test::TempDir dir;
    // Sends any alert into this folder, which is what gives the check for a missing Log folder at
    // the end its meaning.
    test::VantorRegistry registry(dir, "\"ClientPath\"=\"" + dir.Path() + "\"\r\n");
    const std::string secret = EncodeSQLSa("s3cret-with-16+chars");
    // Digits in lower case have to decode to the same password.
    std::string lower = secret;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct {
        std::string scrambled;
        std::string plain;
    } cases[] = {
        {"", ""},
        {"B", ""},
        {EncodeSQLSa(""), ""},
        {EncodeSQLSa(kEmptyPasswordMarker), ""},
        {secret, "s3cret-with-16+chars"},
        {lower, "s3cret-with-16+chars"},
        {secret + "F", "s3cret-with-16+chars"}, // odd length: last digit ignored
        {EncodeSQLSa("密码"), "密码"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeSQLSa(c.scrambled), c.plain) << c.scrambled;
    EXPECT_FALSE(std::filesystem::exists(dir / "Log")); // no alert for good input
}

TEST(Password, NonHexadecimalGivesMarkerAndOneAlertBlock) {
    test::ScopedLocale c("C"); // its code page and date format are expected
    test::TempDir dir;
    test::VantorRegistry registry(dir, "\"ClientPath\"=\"" + dir.Path() + "\"\r\n");
    FixedClock clock(EncodeDate(2024, 1, 31) + EncodeTime(9, 30, 0, 0));
    // "B0" alone would decode to "a", but one bad pair discards the whole result.
    EXPECT_EQ(DecodeSQLSa("B0G1"), kPasswordErrorMarker);
    const std::string log = test::ReadFile(dir / "Log/Alert_HaldenGenerator_20240131.log");
    const std::string stamp = "[01/31/24 09:30:00] ";
    const std::string dashes(34, '-');
    // The heading carries the procedure name in scrambled form, while the message quotes the
    // offending pair.
    EXPECT_EQ(log, stamp + dashes + " on " + EncodeSQLSa("DecodeSQLSa") + " " + dashes + "\r\n" +
                       stamp + "讯息信息:\r\n" + stamp +
                       "Exception is EConvertError\r\nMessage 01: 'G1' is not a valid "
                       "hexadecimal number\r\n" +
                       stamp + "ErrorMessage Count: 1\r\n" + stamp +
                       "Programer Message: 解析 Sa 时发生错误!\r\n");
}

} // namespace
} // namespace vantor
