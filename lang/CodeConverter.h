// The code converter of a form: converts the texts of its components between
// the code pages of the user interface and of the database, and adjusts
// fonts to the user's code page.
//
// This is the seam the forms hold until the converter itself is built: it
// reads the user-interface code page from the profile of its design type
// and converts nothing (mode 0).
#pragma once

#include "LanguageController.h"
#include "platform/components/Component.h"

#include <cstdint>
#include <string>

namespace vantor {

class TCodeConverter : public TComponent {
    VANTOR_PUBLISHED
public:
    explicit TCodeConverter(TComponent* owner = nullptr,
                            TDesignType designType = TDesignType::dtClient);

    TDesignType DesignType;
    std::string UICodePage;
    std::uint8_t UICodeMode = 0;
    std::string SystemCodePage;

    void ConvertComponents(TComponent& root) { (void)root; }
    std::string ConvertText(const std::string& text) const { return text; }
    void ConvertCaption(TComponent& form) { (void)form; }
};

} // namespace vantor
