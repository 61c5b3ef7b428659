// The GB/BIG5 translation library on OpenCC (see lang/Rovovovide.h for the
// calling convention).  Each direction opens its OpenCC configuration once
// per process, on first use, and keeps it.
#include "lang/Rovovovide.h"

#include "platform/Text.h"

#include <cstring>
#include <mutex>
#include <opencc/opencc.h>
#include <string>
#include <string_view>

namespace {

class Converter {
public:
    explicit Converter(const char* config) : config_(config) {}
    ~Converter() {
        if (handle_ != reinterpret_cast<opencc_t>(-1) && handle_)
            opencc_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The converted text, invalid bytes kept in place; false when OpenCC
    // cannot be used.
    bool Convert(std::string_view text, std::string& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!handle_)
            handle_ = opencc_open(config_);
        if (handle_ == reinterpret_cast<opencc_t>(-1))
            return false;
        out.clear();
        out.reserve(text.size());
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size();) {
            const std::size_t len = i < text.size() ? vantor::Utf8SequenceLength(text, i) : 0;
            if (i < text.size() && len > 0) {
                i += len;
                continue;
            }
            // A valid run ends here: convert it, then keep the bad byte.
            if (i > start && !ConvertRun(text.substr(start, i - start), out))
                return false;
            if (i < text.size())
                out += text[i];
            start = ++i;
        }
        return true;
    }

private:
    bool ConvertRun(std::string_view run, std::string& out) {
        char* converted = opencc_convert_utf8(handle_, run.data(), run.size());
        if (!converted)
            return false;
        out += converted;
        opencc_convert_utf8_free(converted);
        return true;
    }

    const char* config_;
    opencc_t handle_ = nullptr;
    std::mutex mutex_;
};

Converter& SimplifiedToTraditional() {
    static Converter converter("s2tw.json");
    return converter;
}

Converter& TraditionalToSimplified() {
    static Converter converter("tw2s.json");
    return converter;
}

std::size_t Deliver(Converter& converter, const char* text, std::size_t length, char* out,
                    std::size_t capacity) {
    std::string result;
    if (!converter.Convert(std::string_view(text ? text : "", text ? length : 0), result))
        return vantor::kConversionFailed;
    if (out && result.size() <= capacity)
        std::memcpy(out, result.data(), result.size());
    return result.size();
}

} // namespace

extern "C" {

std::size_t GBtoBIG5(const char* text, std::size_t length, char* out, std::size_t capacity) {
    return Deliver(SimplifiedToTraditional(), text, length, out, capacity);
}

std::size_t BIG5toGB(const char* text, std::size_t length, char* out, std::size_t capacity) {
    return Deliver(TraditionalToSimplified(), text, length, out, capacity);
}

// Present because callers look them up; the conversion tables are OpenCC's.
int GetBIG5Data() {
    return 0;
}

int GetGBData() {
    return 0;
}

int SaveOrder() {
    return 0;
}

} // extern "C"
