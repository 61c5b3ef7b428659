// What a clerk picks from: the selection lines of the receipt job (one row
// per order line a selection key names), with their orders' suppliers and
// items and the quantities ordered, received so far and remaining.
#pragma once

#include "data/QvADO.h"

#include <string>
#include <vector>

namespace vantor {

struct TSelectionLine {
    std::string Key;
    std::string OrderType, OrderNo, Line;
    std::string Supplier, SupplierName, Item;
    double Ordered = 0;
    double Received = 0;
    // What the line asks to receive now.
    double ToReceive = 0;
    bool ReceivedInFull() const { return Ordered > 0 && Received >= Ordered; }
    double Remaining() const { return Ordered > Received ? Ordered - Received : 0; }
};

struct TSelectionFilter {
    std::string Supplier;
    std::string OrderNo;
    std::string Key;
    // Lines received in full left out.
    bool OpenOnly = false;
};

// The lines of the company database `database` the filter matches, by key
// and order line, at most limit of them.
std::vector<TSelectionLine> SelectionLines(TQvADOConnection& connection,
                                           const std::string& database,
                                           const TSelectionFilter& filter, int limit);

// The job parameters that select these keys (each value escaped for the
// option's XML).
std::string SelectionJobParams(const std::vector<std::string>& keys);

} // namespace vantor
