/*
 * Publishes the edit's text, length limit and read-only flag, which are plain fields with no
 * setters of their own.
 */
#include "Edit.h"

namespace vantor {

const TClassInfo& TEdit::StaticClassInfo() {
    static const TClassInfo info = Published<TEdit>("TEdit", &TWinControl::StaticClassInfo())
                                       .Text("Text", &TEdit::Text)
                                       .Integer("MaxLength", &TEdit::MaxLength)
                                       .Boolean("ReadOnly", &TEdit::ReadOnly);
    return info;
}

} // namespace vantor
