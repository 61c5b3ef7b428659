// TGSpeedButton: a flat speed button whose picture is chosen by number from
// the shared image library instead of being stored with the form.
#pragma once

#include "platform/components/Buttons.h"

#include <cstdint>

namespace vantor {

class TGSpeedButton : public TSpeedButton {
    VANTOR_PUBLISHED
public:
    explicit TGSpeedButton(TComponent* owner = nullptr);

    std::int32_t GlyphIndex() const { return glyphIndex_; }
    // Shows picture index (0 or a number beyond the library: none, and the
    // number stays as caption); an error of the library shows the message
    // box "读取 BMP 发生错误" and keeps the number.
    void SetGlyphIndex(std::int32_t index);
    std::int32_t HintIndex() const { return hintIndex_; }
    void SetHintIndex(std::int32_t index) { hintIndex_ = index; }

private:
    std::int32_t glyphIndex_ = 0;
    std::int32_t hintIndex_ = 0;
};

} // namespace vantor
