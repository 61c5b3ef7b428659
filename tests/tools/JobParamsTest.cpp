// The job parameters as JSON: how values map onto the job's variant array,
// and what is refused.
#include "run/JobParams.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(JobParams, ValuesMapOntoTheVariantArray) {
    const Variant v = ParseJobParams(
        R"([ "text \u4e2d\ud83d\ude00", 7, -2147483648, 2147483648, 1.5, 1e2, true, null, [[]] ])");
    const VarArray& a = v.AsArray();
    // HighBound is the last index, so nine values give 8; the ASSERT stops the test before the
    // indexing below could run past a shorter array.
    ASSERT_EQ(a.HighBound(), 8);
    EXPECT_EQ(a[0].ToText(), "text 中😀");
    EXPECT_EQ(a[1].Type(), VarType::Integer);
    // The lowest 32-bit value still fits; the next element is one above the highest, 2147483647.
    EXPECT_EQ(a[2].Type(), VarType::Integer);
    EXPECT_EQ(a[3].Type(), VarType::Double); // beyond 32 bits
    EXPECT_EQ(a[4].ToDouble(), 1.5);
    // 1e2 is the whole number 100, yet the exponent form makes it a Double.
    EXPECT_EQ(a[5].Type(), VarType::Double);
    EXPECT_EQ(a[6].Type(), VarType::Boolean);
    EXPECT_TRUE(a[7].IsNull());
    EXPECT_TRUE(a[8].AsArray()[0].IsArray());
    EXPECT_EQ(ParseJobParams("[]").AsArray().HighBound(), -1);
}

TEST(JobParams, RefusedTexts) {
    // Balanced brackets, one level more than the 65 accepted below, so only the depth can be
    // refused.
    const std::string deep = std::string(66, '[') + std::string(66, ']');
    const struct {
        std::string json;
        const char* message;
    } cases[] = {
        {"[01]", "parse error"},
        {"[1,]", "parse error"},
        {"[\"a\" \"b\"]", "parse error"},
        {"", "parse error"},
        {"[\"\xff\"]", "parse error"},
        {"{\"a\": 1}", "objects are not job parameters"},
        {"[{\"a\": 1}]", "objects are not job parameters"},
        {"\"text\"", "must be a JSON array"},
        {"[1] 2", "parse error"},
        {deep, "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            ParseJobParams(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Searching back from position 0 can match only at the start, so this checks a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("Job parameters: ", 0), 0u) << e.what();
        }
    }
    // 64 levels below the outer array are allowed.
    EXPECT_NO_THROW(ParseJobParams(std::string(65, '[') + std::string(65, ']')));
}

} // namespace
} // namespace vantor
