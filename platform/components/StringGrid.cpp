/*
 * Keeps the grid's texts in one array, row after row, and publishes its dimensions as properties.
 * Writing ColCount or RowCount goes through SetSize, which rebuilds the array, while Cell and
 * SetCell check their indexes against the current size before they touch it.
 */
#include "StringGrid.h"

#include "platform/Errors.h"

namespace vantor {

const TClassInfo& TStringGrid::StaticClassInfo() {
    static const TClassInfo info =
        Published<TStringGrid>("TStringGrid", &TWinControl::StaticClassInfo())
            .Property(
                "ColCount", TPropKind::Integer,
                [](const TStringGrid& g) { return Variant(g.ColCount()); },
                [](TStringGrid& g, const Variant& v) {
                    g.SetSize(PropInteger(v, nullptr), g.RowCount());
                })
            .Property(
                "RowCount", TPropKind::Integer,
                [](const TStringGrid& g) { return Variant(g.RowCount()); },
                [](TStringGrid& g, const Variant& v) {
                    g.SetSize(g.ColCount(), PropInteger(v, nullptr));
                })
            .Integer("FixedCols", &TStringGrid::FixedCols)
            .Integer("FixedRows", &TStringGrid::FixedRows);
    return info;
}

// Texts inside both the old and the new bounds survive, others are dropped, and added cells are
// empty. Going from 5 columns to 3 keeps columns 0 to 2 of each row.
void TStringGrid::SetSize(std::int32_t cols, std::int32_t rows) {
    if (cols < 0 || rows < 0)
        throw EConvertError("Invalid grid size");
    std::vector<std::string> cells(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    // Cell still reads with the old cols_, so the members may change only after this copy: cell
    // (2, 1) sits at 7 with 5 columns and at 5 with 3.
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(cols, cols_); ++c)
            cells[static_cast<std::size_t>(r) * cols + c] = Cell(c, r);
    cells_ = std::move(cells);
    cols_ = cols;
    rows_ = rows;
}

const std::string& TStringGrid::Cell(int col, int row) const {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_)
        throw Exception("Grid index out of range");
    return cells_[static_cast<std::size_t>(row) * cols_ + col];
}

void TStringGrid::SetCell(int col, int row, const std::string& text) {
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_)
        throw Exception("Grid index out of range");
    cells_[static_cast<std::size_t>(row) * cols_ + col] = text;
}

} // namespace vantor
