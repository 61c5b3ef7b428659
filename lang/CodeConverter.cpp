/*
 * Converts the texts, fonts and drawing styles of a form's components in place. The constructor
 * loads the profile through LoadSettings and then makes Translator when UICodeMode is not 0; the
 * two together decide what later calls do. ConvertComponents is the entry point: it treats the
 * root and the screen fonts, then sends each directly owned component through ConvertProperties,
 * which works by published property name and type, and after that through ConvertByClass, which
 * works by class. Text takes one of two ways: ConvertValue follows a mode, while TextToBig5 and
 * TextToGB have a fixed direction and leave the mode check to their caller.
 */
#include "CodeConverter.h"

#include "platform/Text.h"
#include "platform/components/AlignGrid.h"
#include "platform/components/ComboBox.h"
#include "platform/components/DBNavigator.h"
#include "platform/components/ListBox.h"
#include "platform/components/ListView.h"
#include "platform/components/Menus.h"
#include "platform/components/Screen.h"
#include "platform/components/StatusBar.h"
#include "platform/components/StringGrid.h"
#include "platform/components/TabSet.h"
#include "platform/components/TreeView.h"
#include "support/PropertyAccess.h"
#include "support/VantorINI.h"

namespace vantor {

// The class information is built on the first call and shared afterwards. DesignType is the one
// property published here, and it is read and written as a name from DesignTypeNames.
const TClassInfo& TCodeConverter::StaticClassInfo() {
    static const TClassInfo info =
        Published<TCodeConverter>("TCodeConverter", &TComponent::StaticClassInfo())
            .Property(
                "DesignType", TPropKind::Enumeration,
                [](const TCodeConverter& c) {
                    return Variant(EnumerationText(static_cast<std::int32_t>(c.DesignType),
                                                   TQvLangController::DesignTypeNames()));
                },
                [](TCodeConverter& c, const Variant& v) {
                    // Only the field changes here. The code pages and UICodeMode still come from
                    // the profile read earlier until LoadSettings is called again.
                    c.DesignType = static_cast<TDesignType>(
                        PropEnumeration(v, TQvLangController::DesignTypeNames()));
                },
                &TQvLangController::DesignTypeNames(), "TDesignType");
    return info;
}

TCodeConverter::TCodeConverter(TComponent* owner, TDesignType designType,
                               const std::string& library)
    : TComponent(owner), DesignType(designType) {
    // Must come before the test below, because UICodeMode is still 0 until the profile is read,
    // and no translator would ever be made.
    LoadSettings();
    if (UICodeMode != 0)
        Translator = std::make_unique<TTranslator>(library);
}

// Fills the three settings and nothing else. Translator is made in the constructor alone, so a
// later call that changes UICodeMode neither creates nor drops it. DesignType must be set
// beforehand, since it picks the client or the server profile.
void TCodeConverter::LoadSettings() {
    if (DesignType == TDesignType::dtClient) {
        TVantorIniC profile;
        SystemCodePage = profile.SystemCodePage;
        UICodePage = profile.UICodePage;
        UICodeMode = profile.UICodeMode;
    } else {
        TVantorIniS profile;
        SystemCodePage = profile.SystemCodePage;
        UICodePage = profile.UICodePage;
        UICodeMode = profile.UICodeMode;
    }
}

// Works on a copy and returns it, so the caller has to store the result. Without a translator, in
// mode 0, or for an empty or null value, the copy comes back as it was. In modes 1 and 2 any other
// single value comes back as text, whatever type it had.
Variant TCodeConverter::ConvertValue(std::uint8_t mode, const Variant& value) const {
    Variant result = value;
    if (mode == 0 || !Translator || value.IsEmptyOrNull())
        return result;
    if (value.IsArray()) {
        VarArray& array = result.AsArray();
        if (array.DimCount() == 1) {
            // Each element goes through the whole method again, so empty elements stay empty and
            // an element that is itself an array is converted in turn. Bounds are taken from the
            // array because it need not start at 0.
            for (int i = array.LowBound(); i <= array.HighBound(); ++i)
                array[i] = ConvertValue(mode, array[i]);
        } else if (array.DimCount() == 2) {
            for (int r = array.LowBound(1); r <= array.HighBound(1); ++r)
                for (int c = array.LowBound(2); c <= array.HighBound(2); ++c)
                    array.At(r, c) = ConvertValue(mode, array.At(r, c));
        }
        return result;
    }
    if (mode == 1)
        return Variant(Translator->TranslateToGB(value.ToText()));
    if (mode == 2)
        return Variant(Translator->TranslateToBig5(value.ToText()));
    return result;
}

// The direction is fixed at mode 2 and depends on the system code page, not on UICodeMode. With
// page 950 and mode 4, the root's caption is therefore converted while its hint keeps its text.
void TCodeConverter::ConvertCaption(TComponent& component) const {
    if (SystemCodePage != "950" || !component.ClassInfo().Find("Caption"))
        return;
    SetStrProperty(&component, "Caption",
                   ConvertValue(2, Variant(GetStrProperty(&component, "Caption"))).ToText());
}

std::string TCodeConverter::TextToBig5(const std::string& text) const {
    return text.empty() || !Translator ? text : Translator->TranslateToBig5(text);
}

std::string TCodeConverter::TextToGB(const std::string& text) const {
    return text.empty() || !Translator ? text : Translator->TranslateToGB(text);
}

// Sets only name and charset, so size and style stay as designed. A mode above 4 leaves the font
// alone.
void TCodeConverter::ApplyFontRule(std::uint8_t mode, TFont& font) {
    switch (mode) {
    case 0:
    case 1:
    case 4:
        font.Name = "SimSun";
        font.Charset = 134;
        break;
    case 2:
    case 3:
        font.Name = "SimSun";
        font.Charset = 136;
        break;
    default:
        break;
    }
}

// The type is checked as well as the name because one name can carry different types: "Style" is a
// TComboBoxStyle on one control and a TListBoxStyle on another. Callers rely on this test before
// they read or write a property by name.
bool TCodeConverter::HasPropertyOfType(const TPersistent& component, const std::string& name,
                                       const std::string& typeName) {
    const TPropInfo* prop = component.ClassInfo().Find(name);
    return prop && SameText(prop->typeName, typeName);
}

void TCodeConverter::ConvertComponents(TComponent& root) const {
    if (!Translator)
        return;
    ConvertCaption(root);
    for (const char* name : {"Hint", "ButtonHint"})
        if (HasPropertyOfType(root, name, "string")) {
            const std::string text = GetStrProperty(&root, name);
            if (!text.empty())
                SetStrProperty(&root, name, ConvertValue(UICodeMode, Variant(text)).ToText());
        }
    ApplyFontRule(UICodeMode, Screen().IconFont);
    ApplyFontRule(UICodeMode, Screen().HintFont);
    ApplyFontRule(UICodeMode, Screen().MenuFont);
    // Turning hints off and on makes the hint window anew, with the new font.
    const bool hints = Application().ShowHint;
    Application().SetShowHint(!hints);
    Application().SetShowHint(hints);
    // Reached with mode 0 only when UICodeMode was changed after the translator was made. The root
    // and the screen fonts have been handled by then, but the owned components stay untouched.
    if (UICodeMode == 0)
        return;
    for (int i = 0; i < root.ComponentCount(); ++i) {
        TComponent& component = root.Components(i);
        // The order matters for combo boxes in mode 2. A csDropDown box with no selection first
        // becomes csOwnerDrawVariable here, then csOwnerDrawFixed with entry 0 selected in
        // ConvertByClass. In mode 4 it stops after the first step and keeps its index of -1.
        ConvertProperties(component);
        ConvertByClass(component);
    }
}

// The list is converted as one text and set back whole. A null pointer or a list that is not a
// TStringList fails the cast and is skipped.
void TCodeConverter::ConvertLines(TPersistent* lines) const {
    if (auto* list = dynamic_cast<TStringList*>(lines))
        list->SetText(ConvertValue(UICodeMode, Variant(list->Text())).ToText());
}

void TCodeConverter::ConvertProperties(TComponent& component) const {
    const std::uint8_t mode = UICodeMode;
    for (const char* name : {"Font", "TitleFont"})
        if (HasPropertyOfType(component, name, "TFont"))
            if (auto* font = dynamic_cast<TFont*>(GetObjectProperty(&component, name)))
                ApplyFontRule(mode, *font);
    for (const char* name : {"Caption", "Hint", "ButtonHint"})
        if (HasPropertyOfType(component, name, "string")) {
            const std::string text = GetStrProperty(&component, name);
            if (!text.empty())
                SetStrProperty(&component, name, ConvertValue(mode, Variant(text)).ToText());
        }
    // A plain combo box keeps its selected entry through every change below.
    auto* combo = dynamic_cast<TComboBox*>(&component);
    if (HasPropertyOfType(component, "Items", "TStrings")) {
        const bool keep = combo && combo->Items.Count() > 0;
        // Read before the list is replaced, since setting the text anew can lose the selection.
        const std::int32_t selected = keep ? combo->ItemIndex : -1;
        ConvertLines(GetObjectProperty(&component, "Items"));
        if (keep)
            combo->ItemIndex = selected;
    }
    if (HasPropertyOfType(component, "Lines", "TStrings"))
        ConvertLines(GetObjectProperty(&component, "Lines"));
    if (HasPropertyOfType(component, "Style", "TComboBoxStyle")) {
        // The restyling reaches every TCustomComboBox with this property, but the selection is
        // only kept for a TComboBox, the class combo was cast to.
        auto* box = dynamic_cast<TCustomComboBox*>(&component);
        const std::int32_t selected = combo && combo->Items.Count() > 0 ? combo->ItemIndex : -1;
        if (box && box->Style == TCustomComboBox::csDropDown)
            box->Style = TCustomComboBox::csOwnerDrawVariable;
        else if (box && box->Style == TCustomComboBox::csDropDownList)
            box->Style = TCustomComboBox::csOwnerDrawFixed;
        // Puts the index back only if the style change lost it; an index that survived is left
        // alone.
        if (combo && combo->Items.Count() > 0 && combo->ItemIndex < 0)
            combo->ItemIndex = selected;
    } else if (HasPropertyOfType(component, "Style", "TListBoxStyle")) {
        auto* list = dynamic_cast<TListBox*>(&component);
        if (list && list->Style == TListBox::lbStandard)
            list->Style = TListBox::lbOwnerDrawFixed;
    }
    if (HasPropertyOfType(component, "Panels", "TStatusPanels"))
        if (auto* panels = dynamic_cast<TCollection*>(GetObjectProperty(&component, "Panels")))
            for (int p = 0; p < panels->Count(); ++p)
                if (auto* panel = dynamic_cast<TStatusPanel*>(&panels->Item(p)))
                    panel->Text = ConvertValue(mode, Variant(panel->Text)).ToText();
}

void TCodeConverter::ConvertListView(TListView& list) const {
    for (int c = 0; c < list.Columns.Count(); ++c) {
        auto& column = static_cast<TListColumn&>(list.Columns.Item(c));
        column.Caption = TextToBig5(column.Caption);
    }
    // An item's own caption belongs to the first column, so sub-item s belongs to column s + 1.
    // With 3 columns and 5 sub-items, s runs over 0 and 1, and the other three sub-items keep
    // their text.
    for (int i = 0; i < list.Items.Count(); ++i) {
        TListItem& item = list.Items.Item(i);
        item.Caption = TextToBig5(item.Caption);
        // Sub-items under the columns after the first, as far as they exist.
        for (int s = 0; s + 1 < list.Columns.Count() && s < item.SubItems.Count(); ++s)
            item.SubItems.Put(s, TextToBig5(item.SubItems[s]));
    }
}

// A component takes only the first branch that matches, so a class that also fits a later test
// must stand before it. Outside mode 2 the branches leave texts and styles alone, because
// TextToBig5 itself would convert in any mode.
void TCodeConverter::ConvertByClass(TComponent& component) const {
    auto big5 = [this](const std::string& text) { return TextToBig5(text); };
    // Mode 4 converts no text: only the menus' row applies.
    const bool texts = UICodeMode == 2;
    if (auto* list = dynamic_cast<TListView*>(&component)) {
        if (texts)
            ConvertListView(*list);
    } else if (auto* tabs = dynamic_cast<TTabSet*>(&component)) {
        if (!texts)
            return;
        // Saved because the tabs are replaced as one text, and put back afterwards so the same tab
        // stays selected.
        const std::int32_t selected = tabs->TabIndex;
        tabs->Tabs.SetText(big5(tabs->Tabs.Text()));
        tabs->TabIndex = selected;
    } else if (auto* own = dynamic_cast<ICodeConvertible*>(&component)) {
        if (texts)
            own->ConvertTexts(*this);
    } else if (auto* combo = dynamic_cast<TComboBox*>(&component)) {
        if (!texts)
            return;
        if (combo->Style != TCustomComboBox::csSimple)
            combo->Style = TCustomComboBox::csOwnerDrawFixed;
        if (combo->ItemIndex < 0)
            combo->ItemIndex = 0;
    } else if (auto* menu = dynamic_cast<TMenu*>(&component)) {
        if (UICodeMode == 2 || UICodeMode == 4)
            menu->OwnerDraw = true;
    } else if (auto* navigator = dynamic_cast<TDBNavigator*>(&component)) {
        if (!texts || navigator->Hints.Count() == 0)
            return;
        for (int h = 0; h < navigator->Hints.Count(); ++h)
            navigator->Hints.Put(h, big5(navigator->Hints[h]));
    } else if (auto* tree = dynamic_cast<TTreeView*>(&component)) {
        if (!texts)
            return;
        for (int n = 0; n < tree->Items.Count(); ++n)
            tree->Items.Item(n).Text = big5(tree->Items.Item(n).Text);
    } else if (auto* align = dynamic_cast<TStringAlignGrid*>(&component)) {
        if (!texts)
            return;
        // A cell, column or row may have no choice list of its own, so null is accepted. The fonts
        // below are tested for null in the same way.
        auto lines = [&](TStringList* list) {
            if (list)
                list->SetText(big5(list->Text()));
        };
        for (int c = 0; c < align->ColCount(); ++c) {
            for (int r = 0; r < align->RowCount(); ++r) {
                align->SetCellText(c, r, big5(align->GetCellText(c, r)));
                align->SetCellHint(c, r, big5(align->CellHint(c, r)));
                if (TFont* font = align->CellFont(c, r))
                    ApplyFontRule(UICodeMode, *font);
                lines(align->CellChoices(c, r));
            }
            for (bool fixed : {false, true})
                if (TFont* font = align->ColFont(c, fixed))
                    ApplyFontRule(UICodeMode, *font);
            // Stands outside the row loop so that a column's list is converted once; inside it,
            // the already converted text would go through the translator again for each row.
            lines(align->ColChoices(c));
        }
        for (int r = 0; r < align->RowCount(); ++r) {
            for (bool fixed : {false, true})
                if (TFont* font = align->RowFont(r, fixed))
                    ApplyFontRule(UICodeMode, *font);
            lines(align->RowChoices(r));
        }
    } else if (auto* grid = dynamic_cast<TStringGrid*>(&component)) {
        if (!texts)
            return;
        // Indexes start at 0, so fixed heading rows and columns are converted along with the data
        // cells.
        for (int c = 0; c < grid->ColCount(); ++c)
            for (int r = 0; r < grid->RowCount(); ++r)
                grid->SetCell(c, r, big5(grid->Cell(c, r)));
    }
}

} // namespace vantor
