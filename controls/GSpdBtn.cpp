/*
 * Turns a picture number into the button's glyph, with the number as caption whenever no picture
 * could be loaded. The number is stored before loading, so setting the same number again returns
 * early and doesn't retry a failed load.
 */
#include "GSpdBtn.h"

#include "platform/MessageBox.h"
#include "platform/components/ImageLibrary.h"

namespace vantor {

const TClassInfo& TGSpeedButton::StaticClassInfo() {
    static const TClassInfo info =
        Published<TGSpeedButton>("TGSpeedButton", &TSpeedButton::StaticClassInfo())
            .Property(
                "GlyphIndex", TPropKind::Integer,
                [](const TGSpeedButton& b) { return Variant(b.GlyphIndex()); },
                [](TGSpeedButton& b, const Variant& v) {
                    b.SetGlyphIndex(PropInteger(v, nullptr));
                })
            .Property(
                "HintIndex", TPropKind::Integer,
                [](const TGSpeedButton& b) { return Variant(b.HintIndex()); },
                [](TGSpeedButton& b, const Variant& v) {
                    b.SetHintIndex(PropInteger(v, nullptr));
                });
    return info;
}

TGSpeedButton::TGSpeedButton(TComponent* owner) : TSpeedButton(owner) {}

void TGSpeedButton::SetGlyphIndex(std::int32_t index) {
    if (index == glyphIndex_)
        return;
    glyphIndex_ = index;
    // A number without a picture stays visible on the button.
    Caption = std::to_string(index);
    try {
        if (index == 0 || index > GetMaxBmpID()) {
            Glyph = TBitmap();
        } else if (LoadBmp(Glyph, index)) {
            // Reached only after a successful load; otherwise the number set above stays visible.
            Caption.clear();
            // The picture is taken as a row of square glyphs: 32 by 16 gives 2. The height test
            // avoids a division by zero.
            NumGlyphs = Glyph.Height() > 0 ? Glyph.Width() / Glyph.Height() : 1;
        }
    } catch (const std::exception&) {
        ShowMessageBox("读取 BMP 发生错误", "", MsgButtons::Ok);
    }
}

} // namespace vantor
