/*
 * Publishes the navigator's Hints list as an object property on top of TWinControl's properties.
 */
#include "DBNavigator.h"

namespace vantor {

const TClassInfo& TDBNavigator::StaticClassInfo() {
    static const TClassInfo info =
        Published<TDBNavigator>("TDBNavigator", &TWinControl::StaticClassInfo())
            .Object("Hints", &TDBNavigator::Hints, "TStrings");
    return info;
}

} // namespace vantor
