/*
 * Keeps optional fonts, hints and choice lists for single cells, columns and rows in sparse maps,
 * so only places that were given something take up an entry. The font and list accessors share
 * Find, which either looks up or creates on demand.
 */
#include "AlignGrid.h"

namespace vantor {

namespace {

// T is deduced from the map's unique_ptr. Without create, a missing key gives nullptr and adds
// nothing. The returned object stays the map's and keeps its address when other entries are added.
template <class Map, class Key, class T = typename Map::mapped_type::element_type>
T* Find(Map& map, const Key& key, bool create) {
    auto it = map.find(key);
    if (it != map.end())
        return it->second.get();
    if (!create)
        return nullptr;
    return (map[key] = std::make_unique<T>()).get();
}

} // namespace

const TClassInfo& TStringAlignGrid::StaticClassInfo() {
    static const TClassInfo info =
        Published<TStringAlignGrid>("TStringAlignGrid", &TStringGrid::StaticClassInfo());
    return info;
}

std::string TStringAlignGrid::CellHint(int col, int row) const {
    auto it = hints_.find({col, row});
    return it == hints_.end() ? std::string() : it->second;
}

void TStringAlignGrid::SetCellHint(int col, int row, const std::string& hint) {
    hints_[{col, row}] = hint;
}

TFont* TStringAlignGrid::CellFont(int col, int row, bool create) {
    return Find(cellFonts_, Key{col, row}, create);
}

TStringList* TStringAlignGrid::CellChoices(int col, int row, bool create) {
    return Find(cellChoices_, Key{col, row}, create);
}

TFont* TStringAlignGrid::ColFont(int col, bool fixed, bool create) {
    // Column 3 has two separate fonts, under (3, 0) for normal and (3, 1) for fixed cells.
    return Find(colFonts_, Key{col, fixed ? 1 : 0}, create);
}

TFont* TStringAlignGrid::RowFont(int row, bool fixed, bool create) {
    return Find(rowFonts_, Key{row, fixed ? 1 : 0}, create);
}

TStringList* TStringAlignGrid::ColChoices(int col, bool create) {
    return Find(colChoices_, col, create);
}

TStringList* TStringAlignGrid::RowChoices(int row, bool create) {
    return Find(rowChoices_, row, create);
}

} // namespace vantor
