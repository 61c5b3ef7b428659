// A data-aware edit: shows the value of a field of a query's current row.
#pragma once

#include "Edit.h"

#include <functional>
#include <string>

namespace vantor {

class TQvADOQuery;

class TDBEdit : public TEdit {
    VANTOR_PUBLISHED
public:
    using TEdit::TEdit;
    const std::string& DataField() const { return dataField_; }
    virtual void SetDataField(const std::string& name) { dataField_ = name; }
    // The source of the field's value and display label; a query of the
    // data-access layer reaches it through a small adapter (the component
    // model knows no queries).
    struct TDataSource {
        std::function<bool(const std::string& field)> HasField;
        std::function<std::string(const std::string& field)> Value;
        std::function<std::string(const std::string& field)> DisplayLabel;
    };
    TDataSource DataSource;
    // Reads the field's value of the current row into Text.
    void Refresh();

private:
    std::string dataField_;
};

} // namespace vantor
