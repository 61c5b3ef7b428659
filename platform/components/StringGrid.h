// A grid of text cells.
#pragma once

#include "Control.h"

#include <vector>

namespace vantor {

class TStringGrid : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    std::int32_t ColCount() const { return cols_; }
    std::int32_t RowCount() const { return rows_; }
    void SetSize(std::int32_t cols, std::int32_t rows);
    // The reference points into the cell array, so a SetSize call invalidates it; copy the text to
    // keep it across a resize.
    const std::string& Cell(int col, int row) const;
    void SetCell(int col, int row, const std::string& text);
    std::int32_t FixedCols = 1, FixedRows = 1;

private:
    std::int32_t cols_ = 5, rows_ = 5;
    // Holds cols_ * rows_ texts; the 25 matches the initial 5 by 5 and must change with it.
    std::vector<std::string> cells_ = std::vector<std::string>(25);
};

} // namespace vantor
