/*
 * Copies the attribute texts of a parsed XML document onto live component objects.
 * TLangReader::LoadComponent recurses over owned components and looks up an element for each;
 * Apply then brackets a reader chosen by TReaderFactory with the before and after hooks. Inside
 * the reader, ReadAll feeds attribute positions to ReadAttribute, which hands the attribute to
 * ReadProperty, where its dotted name is walked from object to object until the text can be
 * stored. LanguageDocumentProblem is a separate check over the whole document that touches no
 * component.
 */
#include "LangReader.h"

#include "platform/Text.h"
#include "platform/components/Collection.h"
#include "platform/components/ComboBox.h"
#include "platform/components/DBComboBox.h"
#include "platform/components/Form.h"
#include "platform/components/ListView.h"
#include "platform/components/TreeView.h"
#include "support/PropertyAccess.h"

namespace vantor {

namespace {

// The number after the first "_" of a segment, or -1.
int SegmentIndex(const std::string& segment) {
    // "Items_12" gives 12, while "Items", "Items_" and "Items_1_2" give -1, the last because
    // everything after the first underscore must be digits.
    const std::size_t under = segment.find('_');
    if (under == std::string::npos)
        return -1;
    std::int64_t value = 0;
    const std::string rest = segment.substr(under + 1);
    // The digit test comes first so that a sign or blank is refused whatever TextToInt accepts,
    // and the INT32_MAX bound keeps the cast below from changing the value.
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos ||
        !TextToInt(rest, value) || value > INT32_MAX)
        return -1;
    return static_cast<int>(value);
}

// "Items_2" gives "Items"; without an underscore find returns npos and substr keeps the whole
// segment.
std::string SegmentBase(const std::string& segment) {
    return segment.substr(0, segment.find('_'));
}

} // namespace

std::string LanguageDocumentProblem(const XmlDocument& document) {
    if (!document.HasRoot())
        return {};
    // Takes the attributes of the whole document, so an element that matches no component is
    // checked too.
    const XmlNodeList attributes = document.SelectNodes("//@*");
    for (int i = 0; i < attributes.Count(); ++i) {
        const XmlNode attribute = attributes.Item(i);
        const std::string name = attribute.Name();
        std::size_t start = 0;
        for (;;) {
            const std::size_t dot = name.find('.', start);
            // Without a further dot the count is huge and substr stops at the end of the name,
            // which yields the last segment.
            const std::string segment = name.substr(start, dot - start);
            const std::size_t under = segment.find('_');
            if (under != std::string::npos) {
                const std::string digits = segment.substr(under + 1);
                // The length test must precede std::stol: at most nine digits reach it, so it
                // cannot overflow. Items_65535 passes, Items_65536 is reported.
                if (!digits.empty() &&
                    digits.find_first_not_of("0123456789") == std::string::npos &&
                    (digits.size() > 9 || std::stol(digits) > kMaxListLine))
                    return "line " + std::to_string(attribute.Line()) + ": the attribute " + name +
                           " names list line " + digits + ", beyond the " +
                           std::to_string(kMaxListLine + 1) + " lines a list may have";
            }
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
    }
    return {};
}

void TComponentRead::ReadAttribute(const Variant& indexOrName) {
    if (!node_ || node_->AttributeCount() == 0)
        return;
    std::optional<XmlNode> attribute;
    switch (indexOrName.Type()) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::Byte:
        attribute = node_->AttributeAt(indexOrName.ToInt());
        break;
    case VarType::String:
    case VarType::WideString:
        attribute = node_->AttributeNode(indexOrName.ToText());
        break;
    default:
        break;
    }
    if (attribute)
        ReadProperty(*attribute);
}

void TComponentRead::ReadAll() {
    if (!node_)
        return;
    const int count = node_->AttributeCount();
    // Passing an integer makes ReadAttribute pick by position, so the attributes are applied in
    // order and a later one overwrites an earlier one that sets the same property.
    for (int i = 0; i < count; ++i)
        ReadAttribute(Variant(static_cast<std::int32_t>(i)));
}

// Walks all segments but the last to find the target object, then stores the text by the last one.
// For "Font.Name" the loop moves target from the component to its Font object and leaves "Name" as
// segment; a name without a dot skips the loop and stays on the component.
void TComponentRead::ReadProperty(const XmlNode& attribute) {
    const std::string name = attribute.Name();
    const std::string text = GetAttributeText(attribute);
    TPersistent* target = component_;
    std::string segment = name;
    if (name.find('.') != std::string::npos) {
        std::string rest = name;
        for (;;) {
            const std::size_t dot = rest.find('.');
            segment = Trim(rest.substr(0, dot));
            rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
            // Looking ahead at the rest stops the walk one segment early, and also lets a trailing
            // dot pass: "Caption." ends with segment "Caption".
            if (Trim(rest).empty())
                break; // segment is the last one
            if (segment.find('_') != std::string::npos) {
                const int index = SegmentIndex(segment);
                const std::string base = SegmentBase(segment);
                if (index < 0 || (!SameText(base, "Items") && !SameText(base, "Columns"))) {
                    segment = base; // the final segment is the base, without an index
                    break;
                }
                // An indexed segment is resolved by the class of the object reached so far. A
                // collection reached by an earlier segment is indexed directly, while list views
                // and tree views pick the item from their own Columns or Items.
                if (auto* collection = dynamic_cast<TCollection*>(target)) {
                    if (index < collection->Count())
                        target = &collection->Item(index);
                } else if (auto* listView = dynamic_cast<TListView*>(target)) {
                    if (SameText(base, "Columns") && index < listView->Columns.Count())
                        target = &listView->Columns.Item(index);
                    else if (SameText(base, "Items") && index < listView->Items.Count())
                        target = &listView->Items.Item(index);
                } else if (dynamic_cast<TListItems*>(target)) {
                    // stays
                } else if (auto* treeView = dynamic_cast<TTreeView*>(target)) {
                    if (SameText(base, "Items") && index < treeView->Items.Count())
                        target = &treeView->Items.Item(index);
                } else {
                    target = GetObjectProperty(target, base);
                    if (!target)
                        return;
                }
                continue;
            }
            target = GetObjectProperty(target, segment);
            if (!target)
                return; // a path through something that is not an object
        }
    }
    // The final segment; its index reaches a line of a string list.
    const int index = SegmentIndex(segment);
    const std::string property = SegmentBase(segment);
    // A bare "Items_2" has not left the component yet, so the object behind "Items" is fetched
    // here. After a dotted path the target is already the list: "Lines.Strings_2" arrives with the
    // Lines object and needs only the index 2.
    if (target == component_ && index >= 0)
        target = GetObjectProperty(target, property);
    if (!target)
        return;
    if (auto* lines = dynamic_cast<TStringList*>(target)) {
        // The bound limits how far the padding below can grow a list; an index of -1 means the
        // name gave no line at all.
        if (index < 0 || index > kMaxListLine)
            return;
        // Put needs an existing line, so a short list is filled with empty ones: for index 3 a
        // list of one line grows to four before the text is stored.
        while (lines->Count() <= index)
            lines->Add("");
        lines->Put(index, text);
    } else if (auto* item = dynamic_cast<TListItem*>(target);
               item && SameText(property, "Caption")) {
        item->Caption = text;
    } else if (auto* node = dynamic_cast<TTreeNode*>(target); node && SameText(property, "Text")) {
        node->Text = text;
    } else {
        TrySetPropertyPath(target, property, Variant(text));
    }
}

void TCustomComboBoxRead::ReadAll() {
    auto* combo = dynamic_cast<TCustomComboBox*>(GetComponent());
    // Read before the base class rewrites the item texts and put back afterwards, so an attribute
    // that sets ItemIndex has no lasting effect either. The -1 for another class is not written
    // back.
    const std::int32_t selected = combo ? combo->ItemIndex : -1;
    TComponentRead::ReadAll();
    if (combo)
        combo->ItemIndex = selected;
}

void TwwDBCustomComboBoxRead::ReadAll() {
    auto* combo = dynamic_cast<TwwDBCustomComboBox*>(GetComponent());
    const std::int32_t selected = combo ? combo->ItemIndex : -1;
    TComponentRead::ReadAll();
    if (combo)
        combo->ItemIndex = selected;
}

// The casts accept descendants as well, so a class derived from a combo box gets the reader that
// keeps its selection.
std::shared_ptr<ILangRead> TReaderFactory::CreateReader(TComponent* component,
                                                        const XmlNode& node) {
    if (dynamic_cast<TwwDBCustomComboBox*>(component))
        return std::make_shared<TwwDBCustomComboBoxRead>(component, node);
    if (dynamic_cast<TCustomComboBox*>(component))
        return std::make_shared<TCustomComboBoxRead>(component, node);
    return std::make_shared<TComponentRead>(component, node);
}

void TLangReader::LoadComponent(TComponent& component) {
    // A form or data module takes the root element whatever its own name is, and even if that name
    // is excluded. The lookup by name below still runs for it, so an element found there is
    // applied second and overrides the root's values.
    if (dynamic_cast<TCustomForm*>(&component) || dynamic_cast<TDataModule*>(&component)) {
        if (std::optional<XmlNode> root = document_ ? document_->Root() : std::nullopt)
            Apply(component, *root);
    }
    if (!component.Name.empty() && !IsExcluded(component.Name))
        if (std::optional<XmlNode> node = FindNode(component.Name))
            Apply(component, *node);
    // Runs even for a component that is excluded, unnamed or without an element, so exclusion
    // covers the component alone and not what it owns.
    for (int i = 0; i < component.ComponentCount(); ++i)
        LoadComponent(component.Components(i));
}

void TLangReader::Apply(TComponent& component, const XmlNode& node) {
    DoBeforeLoadComponent(component, node);
    TReaderFactory::CreateReader(&component, node)->ReadAll();
    DoAfterLoadComponent(component, node);
}

std::optional<XmlNode> TLangReader::FindNode(const std::string& name) const {
    if (!document_ || !document_->HasRoot())
        return std::nullopt;
    // The name becomes part of the path expression, so "OKButton" is searched as "//OKButton" at
    // any depth. XML names are case-sensitive here, unlike the comparison in IsExcluded.
    const XmlNodeList nodes = document_->SelectNodes("//" + name);
    if (nodes.Count() == 0)
        return std::nullopt;
    return nodes.Item(0);
}

bool TLangReader::IsExcluded(const std::string& name) const {
    const std::string wanted = Trim(name);
    for (const std::string& entry : excludeList_.Lines())
        if (SameText(Trim(entry), wanted))
            return true;
    return false;
}

void TLangReader::SetExcludeList(const TStringList* names) {
    // A null pointer means that nothing is excluded.
    if (names)
        excludeList_.Assign(*names);
    else
        excludeList_.Clear();
}

void TLangReader::DoAfterLoadComponent(TComponent& component, const XmlNode& node) {
    // An unset std::function throws when called, so the hook is tested first. The same holds in
    // DoBeforeLoadComponent.
    if (AfterLoadComponent)
        AfterLoadComponent(component, node);
}

void TLangReader::DoBeforeLoadComponent(TComponent& component, const XmlNode& node) {
    if (BeforeLoadComponent)
        BeforeLoadComponent(component, node);
}

} // namespace vantor
