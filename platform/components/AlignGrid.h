// The alignment grid: a string grid whose cells, columns and rows may carry
// fonts, hints and choice lists of their own.
#pragma once

#include "StringGrid.h"
#include "StringList.h"

#include <map>
#include <memory>
#include <utility>

namespace vantor {

class TStringAlignGrid : public TStringGrid {
    VANTOR_PUBLISHED
public:
    using TStringGrid::TStringGrid;

    // The grid's own cell-text access.
    std::string GetCellText(int col, int row) const { return Cell(col, row); }
    void SetCellText(int col, int row, const std::string& text) { SetCell(col, row, text); }

    std::string CellHint(int col, int row) const;
    void SetCellHint(int col, int row, const std::string& hint);
    // The cell's own font, or nullptr when it uses the grid's.
    TFont* CellFont(int col, int row, bool create = false);
    TStringList* CellChoices(int col, int row, bool create = false);
    // Per column and per row: two fonts (cells, fixed cells) and a list.
    TFont* ColFont(int col, bool fixed, bool create = false);
    TFont* RowFont(int row, bool fixed, bool create = false);
    TStringList* ColChoices(int col, bool create = false);
    TStringList* RowChoices(int row, bool create = false);

private:
    using Key = std::pair<int, int>;
    std::map<Key, std::string> hints_;
    std::map<Key, std::unique_ptr<TFont>> cellFonts_;
    std::map<Key, std::unique_ptr<TStringList>> cellChoices_;
    std::map<Key, std::unique_ptr<TFont>> colFonts_, rowFonts_; // (index, fixed)
    std::map<int, std::unique_ptr<TStringList>> colChoices_, rowChoices_;
};

} // namespace vantor
