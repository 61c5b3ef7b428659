/*
 * Publishes Tabs and TabIndex by name on top of what TWinControl publishes, in one table built on
 * the first call.
 */
#include "TabSet.h"

namespace vantor {

const TClassInfo& TTabSet::StaticClassInfo() {
    static const TClassInfo info = Published<TTabSet>("TTabSet", &TWinControl::StaticClassInfo())
                                       .Object("Tabs", &TTabSet::Tabs, "TStrings")
                                       .Integer("TabIndex", &TTabSet::TabIndex);
    return info;
}

} // namespace vantor
