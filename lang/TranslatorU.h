// The binding of the GB/BIG5 translation library (libRovovovide.so): loads
// it, looks up its entries and converts texts through it.
#pragma once

#include "lang/Rovovovide.h"
#include "platform/DynamicLibrary.h"

#include <string>

namespace vantor {

inline constexpr const char* kTranslationLibrary = "libRovovovide.so";

class TTranslator {
public:
    // Loads the library (by bare name, or the file given) and binds its
    // entries; raises Exception "Load Library <name> Error!" when it cannot
    // be loaded and "Get Library Procedure Address Error!" when it lacks
    // GBtoBIG5 or BIG5toGB.
    explicit TTranslator(const std::string& library = kTranslationLibrary);
    TTranslator(const TTranslator&) = delete;
    TTranslator& operator=(const TTranslator&) = delete;

    // Simplified to traditional; the text unchanged when the entry is unbound.
    std::string TranslateToBig5(const std::string& text) const;
    // Traditional to simplified.
    std::string TranslateToGB(const std::string& text) const;

    TranslateEntry GBtoBIG5 = nullptr;
    TranslateEntry BIG5toGB = nullptr;
    void* GetBIG5Data = nullptr;
    void* GetGBData = nullptr;
    void* SaveOrder = nullptr;

private:
    DynamicLibrary library_;
};

} // namespace vantor
