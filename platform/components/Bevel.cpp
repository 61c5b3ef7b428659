/*
 * Describes the bevel's shape and style as published properties, pairing each stored number with
 * its identifier.
 */
#include "Bevel.h"

namespace vantor {

const TIdentTable& TBevel::ShapeNames() {
    // The numbers are what Shape holds, so its default of 0 in the header means bsBox; renumbering
    // here would change that default's meaning.
    static const TIdentTable names = {{"bsBox", 0},        {"bsFrame", 1},    {"bsTopLine", 2},
                                      {"bsBottomLine", 3}, {"bsLeftLine", 4}, {"bsRightLine", 5},
                                      {"bsSpacer", 6}};
    return names;
}

const TIdentTable& TBevel::StyleNames() {
    static const TIdentTable names = {{"bsLowered", 0}, {"bsRaised", 1}};
    return names;
}

const TClassInfo& TBevel::StaticClassInfo() {
    static const TClassInfo info = Published<TBevel>("TBevel", &TControl::StaticClassInfo())
                                       .Enumeration("Shape", &TBevel::Shape, ShapeNames())
                                       .Enumeration("Style", &TBevel::Style, StyleNames());
    return info;
}

} // namespace vantor
