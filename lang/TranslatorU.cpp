/*
 * Wraps the conversion entries of a dynamically loaded library as calls that take and return
 * strings. The constructor binds the entries by name, and both public conversions go through one
 * helper that sizes the buffer, retries once and raises on failure.
 */
#include "TranslatorU.h"

#include "platform/Errors.h"

namespace vantor {

namespace {

std::string Translate(TranslateEntry entry, const std::string& text) {
    if (!entry)
        return text;
    // A first guess that usually spares a second call: 100 bytes of text get 166 bytes of room,
    // and an empty text still gets 16.
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    std::size_t length = entry(text.data(), text.size(), out.data(), out.size());
    // A result larger than the buffer is the size needed, so the call is repeated with that much
    // room. The failure value is excluded first so that it is not taken for a size.
    if (length != kConversionFailed && length > out.size()) {
        out.resize(length);
        length = entry(text.data(), text.size(), out.data(), out.size());
    }
    // Checks the second result too, so the resize below can only cut off unused bytes.
    if (length == kConversionFailed || length > out.size())
        throw Exception("The translation library cannot convert texts (its OpenCC tables are "
                        "missing)");
    out.resize(length);
    return out;
}

} // namespace

TTranslator::TTranslator(const std::string& library) {
    // The library stays loaded: it keeps its conversion tables for the
    // process, and every form's converter binds it again.
    library_ = library.find('/') == std::string::npos
                   ? DynamicLibrary::LoadBareName(library, &kTranslationLibrary,
                                                  DynamicLibrary::Residency::StayLoaded)
                   : DynamicLibrary(library, DynamicLibrary::Residency::StayLoaded);
    if (!library_.IsLoaded())
        throw Exception("Load Library " + library + " Error!");
    GBtoBIG5 = reinterpret_cast<TranslateEntry>(library_.Symbol("GBtoBIG5"));
    BIG5toGB = reinterpret_cast<TranslateEntry>(library_.Symbol("BIG5toGB"));
    // These three may stay null without an error; only the two conversion entries are required.
    GetBIG5Data = library_.Symbol("GetBIG5Data");
    GetGBData = library_.Symbol("GetGBData");
    SaveOrder = library_.Symbol("SaveOrder");
    if (!GBtoBIG5 || !BIG5toGB)
        throw Exception("Get Library Procedure Address Error!");
}

std::string TTranslator::TranslateToBig5(const std::string& text) const {
    return Translate(GBtoBIG5, text);
}

std::string TTranslator::TranslateToGB(const std::string& text) const {
    return Translate(BIG5toGB, text);
}

} // namespace vantor
