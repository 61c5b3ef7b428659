// Applying an open language document to live components.
//
// TLangReader walks a component and everything it owns, finds the element
// of the document that belongs to each (the root element for a form or data
// module, the first element named like the component otherwise) and has a
// component reader assign every attribute of it.  An attribute's name is a
// path: "Caption", "Font.Name", "Items_2" (line 2 of a string list),
// "Columns_1.Caption" and "Items_0.Caption" (list views), "Items_3.Text"
// (the tree node at absolute index 3).  Attributes that name nothing, or
// values that do not convert, are skipped one by one.
#pragma once

#include "platform/Variant.h"
#include "platform/Xml.h"
#include "platform/components/Component.h"
#include "platform/components/StringList.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantor {

// A list line an attribute may name at most ("Items_65535"): a language
// file names the lines of the lists a form shows, never millions.
constexpr int kMaxListLine = 65535;

// What makes an open language document unusable, or empty: an attribute
// naming a list line beyond kMaxListLine ("line N: ..." of the document).
std::string LanguageDocumentProblem(const XmlDocument& document);

// Told the component being loaded and the element applied to it.
using TLoadComponentEvent = std::function<void(TComponent& component, const XmlNode& node)>;

class ILangRead {
public:
    virtual ~ILangRead() = default;
    virtual TComponent* GetComponent() const = 0;
    virtual std::optional<XmlNode> GetNode() const = 0;
    virtual void SetComponent(TComponent* component) = 0;
    virtual void SetNode(const XmlNode& node) = 0;
    // Applies one attribute: an integer picks it by position, text by name,
    // any other value picks nothing.
    virtual void ReadAttribute(const Variant& indexOrName) = 0;
    // Applies every attribute in document order.
    virtual void ReadAll() = 0;
};

class TComponentRead : public ILangRead {
public:
    TComponentRead(TComponent* component, const XmlNode& node)
        : component_(component), node_(node) {}
    TComponent* GetComponent() const override { return component_; }
    std::optional<XmlNode> GetNode() const override { return node_; }
    void SetComponent(TComponent* component) override { component_ = component; }
    void SetNode(const XmlNode& node) override { node_ = node; }
    void ReadAttribute(const Variant& indexOrName) override;
    void ReadAll() override;

protected:
    virtual void ReadProperty(const XmlNode& attribute);

private:
    TComponent* component_;
    std::optional<XmlNode> node_;
};

// Combo boxes keep their selected entry while their item texts change.
class TCustomComboBoxRead : public TComponentRead {
public:
    using TComponentRead::TComponentRead;
    void ReadAll() override;
};

class TwwDBCustomComboBoxRead : public TComponentRead {
public:
    using TComponentRead::TComponentRead;
    void ReadAll() override;
};

class TReaderFactory {
public:
    // The reader for the component's class.
    static std::shared_ptr<ILangRead> CreateReader(TComponent* component, const XmlNode& node);
};

class TLangReader {
public:
    explicit TLangReader(std::shared_ptr<XmlDocument> document) : document_(std::move(document)) {}
    virtual ~TLangReader() = default;

    // Applies the document to component and, in ownership order, to every
    // component it owns.
    virtual void LoadComponent(TComponent& component);
    // The first element named name anywhere in the document, or nothing.
    std::optional<XmlNode> FindNode(const std::string& name) const;
    // Name is listed, compared trimmed and without regard to case.
    bool IsExcluded(const std::string& name) const;
    void SetExcludeList(const TStringList* names);
    const TStringList& ExcludeList() const { return excludeList_; }

    TLoadComponentEvent AfterLoadComponent;
    TLoadComponentEvent BeforeLoadComponent;

protected:
    virtual void DoAfterLoadComponent(TComponent& component, const XmlNode& node);
    virtual void DoBeforeLoadComponent(TComponent& component, const XmlNode& node);

private:
    void Apply(TComponent& component, const XmlNode& node);
    TStringList excludeList_;
    std::shared_ptr<XmlDocument> document_;
};

} // namespace vantor
