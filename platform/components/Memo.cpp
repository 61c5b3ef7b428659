/*
 * Publishes the memo's lines as an object property, next to what TWinControl publishes.
 */
#include "Memo.h"

namespace vantor {

const TClassInfo& TMemo::StaticClassInfo() {
    static const TClassInfo info = Published<TMemo>("TMemo", &TWinControl::StaticClassInfo())
                                       .Object("Lines", &TMemo::Lines, "TStrings");
    return info;
}

} // namespace vantor
