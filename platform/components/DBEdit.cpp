/*
 * Publishes DataField through its accessors and copies the field's current value into Text when
 * Refresh is called.
 */
#include "DBEdit.h"

namespace vantor {

const TClassInfo& TDBEdit::StaticClassInfo() {
    static const TClassInfo info =
        Published<TDBEdit>("TDBEdit", &TEdit::StaticClassInfo())
            .Property(
                "DataField", TPropKind::Text,
                [](const TDBEdit& e) { return Variant(e.DataField()); },
                [](TDBEdit& e, const Variant& v) { e.SetDataField(v.ToText()); });
    return info;
}

void TDBEdit::Refresh() {
    // Calling an empty std::function throws, so both are tested first; if either or the field is
    // missing, Text keeps its old value.
    if (DataSource.HasField && DataSource.Value && DataSource.HasField(dataField_))
        Text = DataSource.Value(dataField_);
}

} // namespace vantor
