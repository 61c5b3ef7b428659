// XML documents on libxml2, parsed safely: external entities and DTDs are
// never loaded, the network is never touched and entities are not expanded
// (entity bombs are refused by the parser).  Nodes and node lists keep their
// document alive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

class XmlDocument;

class XmlNode {
public:
    XmlNode(std::shared_ptr<const XmlDocument> doc, void* node)
        : doc_(std::move(doc)), node_(node) {}
    std::string Name() const;
    // The line of the element (of an attribute's element) in the text it
    // was parsed from; 0 when unknown.
    int Line() const;
    // The text content (an attribute's value for an attribute node).
    std::string Text() const;
    // The attribute's value; nothing when the element has no such attribute.
    std::optional<std::string> Attribute(const std::string& name) const;
    bool IsAttribute() const;
    bool IsElement() const;
    // An element's attributes in document order (none for other nodes).
    int AttributeCount() const;
    // The attribute node at index, or nothing when out of range.
    std::optional<XmlNode> AttributeAt(int index) const;
    // The attribute node of that name, or nothing.
    std::optional<XmlNode> AttributeNode(const std::string& name) const;
    // The first node the XPath 1.0 expression selects with this node as the
    // context node, or nothing.  Raises Exception for an invalid expression.
    std::optional<XmlNode> SelectSingleNode(const std::string& xpath) const;

private:
    std::shared_ptr<const XmlDocument> doc_;
    void* node_;
};

class XmlNodeList {
public:
    XmlNodeList(std::shared_ptr<const XmlDocument> doc, std::vector<void*> nodes)
        : doc_(std::move(doc)), nodes_(std::move(nodes)) {}
    int Count() const { return static_cast<int>(nodes_.size()); }
    XmlNode Item(int index) const;

private:
    std::shared_ptr<const XmlDocument> doc_;
    std::vector<void*> nodes_;
};

class XmlDocument : public std::enable_shared_from_this<XmlDocument> {
public:
    // An empty document (no root element).
    static std::shared_ptr<XmlDocument> Create();
    // Parses text given as UTF-8 (whatever its declaration says).  A text
    // that does not parse gives a document without root and an error.
    static std::shared_ptr<XmlDocument> Parse(std::string_view text);
    // Parses a file in the encoding it declares; a file declared GB2312 is
    // read as GB18030, which holds the GBK characters such files really
    // contain.  A file that cannot be read, or one above 64 MB, gives a
    // document without root and an error.
    static std::shared_ptr<XmlDocument> ParseFile(const std::string& fileName);

    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    bool HasRoot() const;
    // The root element, or nothing.
    std::optional<XmlNode> Root() const;
    // 0 when the text parsed; otherwise the parser's first error code.
    int ErrorCode() const { return errorCode_; }
    const std::string& ErrorReason() const { return errorReason_; }
    // The line of the first error, 0 when unknown.
    int ErrorLine() const { return errorLine_; }

    // Evaluates an XPath 1.0 expression with the root element as context
    // node.  Raises Exception for an invalid expression or a document without
    // root; a pattern that matches nothing gives an empty list.
    XmlNodeList SelectNodes(const std::string& xpath) const;

private:
    XmlDocument() = default;
    friend class XmlNode;
    // what: the file's name, empty for text.
    static std::shared_ptr<XmlDocument> ParseWith(const std::string& what, std::string_view text,
                                                  const char* encoding);
    // The nodes an expression selects from context (the root when null).
    std::vector<void*> Evaluate(const std::string& xpath, void* context) const;
    void* doc_ = nullptr;
    int errorCode_ = 0;
    std::string errorReason_;
    int errorLine_ = 0;
};

} // namespace vantor
