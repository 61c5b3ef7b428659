#include "JobParams.h"

#include "platform/Errors.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace vantor {

namespace {

using nlohmann::json;

// Builds the variant array straight from the parser's events, so the
// mapping (and the depth limit) is decided here, number by number.
class VariantBuilder : public nlohmann::json_sax<json> {
public:
    Variant Result() { return std::move(result_); }

    bool null() override { return Add(Variant::Null()); }
    bool boolean(bool value) override { return Add(Variant(value)); }
    bool number_integer(number_integer_t value) override {
        if (value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max())
            return Add(Variant(static_cast<std::int32_t>(value)));
        return Add(Variant(static_cast<double>(value)));
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int32_t>::max()))
            return Add(Variant(static_cast<std::int32_t>(value)));
        return Add(Variant(static_cast<double>(value)));
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (!std::isfinite(value))
            Fail("number out of range");
        return Add(Variant(value));
    }
    bool string(string_t& value) override { return Add(Variant(value)); }
    bool binary(binary_t&) override { Fail("binary values are not job parameters"); }
    bool start_object(std::size_t) override { Fail("objects are not job parameters"); }
    bool key(string_t&) override { Fail("objects are not job parameters"); }
    bool end_object() override { Fail("objects are not job parameters"); }
    bool start_array(std::size_t) override {
        if (stack_.size() > 64)
            Fail("arrays nested too deeply");
        stack_.emplace_back();
        return true;
    }
    bool end_array() override {
        Variant array = Variant::ArrayOf(std::move(stack_.back()));
        stack_.pop_back();
        if (stack_.empty()) {
            result_ = std::move(array);
            return true;
        }
        return Add(std::move(array));
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 4:
        // syntax error ..." without its tag.
        std::string why = e.what();
        if (why.rfind("[json.exception.", 0) == 0 && why.find("] ") != std::string::npos)
            why = why.substr(why.find("] ") + 2);
        throw EConvertError("Job parameters: " + why + " (at character " +
                            std::to_string(position) + ")");
    }

private:
    [[noreturn]] static void Fail(const std::string& why) {
        throw EConvertError("Job parameters: " + why);
    }
    bool Add(Variant value) {
        if (stack_.empty())
            Fail("the job parameters must be a JSON array");
        stack_.back().push_back(std::move(value));
        return true;
    }

    std::vector<std::vector<Variant>> stack_;
    Variant result_;
};

} // namespace

Variant ParseJobParams(std::string_view text) {
    VariantBuilder builder;
    json::sax_parse(text.begin(), text.end(), &builder);
    return builder.Result();
}

std::string JsonString(std::string_view text) {
    // Bytes that are not UTF-8 become U+FFFD rather than failing the output.
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace vantor
