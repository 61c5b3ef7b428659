/*
 * Wraps libxml2 trees in reference-counted documents. Text and files both end in ParseWith, which
 * runs the parser, keeps the first error and returns a document holding either a tree or an error
 * code, so callers test the result instead of catching an exception for bad XML. XPath queries
 * from a document or a node go through Evaluate, which returns raw node pointers. These are handed
 * out together with a shared pointer to the document, because the tree they point into is freed
 * with it.
 */
#include "Xml.h"

#include "Errors.h"

#include <algorithm>
#include <fstream>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <limits>

namespace vantor {

namespace {

// NONET stops network fetches. The other two only silence libxml2's own error output; CollectError
// still gets the errors through serror.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParseState {
    int code = 0;
    std::string reason;
    int line = 0;
};

// Keeps the first error of one parse.
void CollectError(void* userData, xmlErrorPtr error) {
    // The user data is the parser context, in whose _private field ParseWith has put its
    // ParseState. A code other than 0 means an error is already held, so follow-on errors are
    // dropped.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
    auto* state = ctxt ? static_cast<ParseState*>(ctxt->_private) : nullptr;
    if (!state || state->code != 0 || !error)
        return;
    state->code = error->code;
    state->line = error->line;
    state->reason = error->message ? error->message : "XML parse error";
    while (!state->reason.empty() && (state->reason.back() == '\n' || state->reason.back() == ' '))
        state->reason.pop_back();
}

// Serves attributes too: xmlAttr begins with the same fields as xmlNode (type, name, children,
// parent, next), so those can be read through the cast. Check type before reading a field that
// only elements have, such as properties.
xmlNodePtr AsNode(void* p) {
    return static_cast<xmlNodePtr>(p);
}

std::string LowerText(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Takes ownership of s: copies it and frees it with libxml2's own function. Pass only strings the
// caller has to free, never a pointer into the tree such as node->name. Null gives an empty
// string.
std::string TakeXmlString(xmlChar* s) {
    std::string text = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return text;
}

} // namespace

std::string XmlNode::Name() const {
    return AsNode(node_)->name ? reinterpret_cast<const char*>(AsNode(node_)->name) : "";
}

int XmlNode::Line() const {
    xmlNodePtr node = AsNode(node_);
    // An attribute has no line field of its own, so its element is asked instead.
    if (node->type == XML_ATTRIBUTE_NODE)
        node = node->parent;
    return node ? static_cast<int>(xmlGetLineNo(node)) : 0;
}

std::string XmlNode::Text() const {
    return TakeXmlString(xmlNodeGetContent(AsNode(node_)));
}

std::optional<std::string> XmlNode::Attribute(const std::string& name) const {
    xmlNodePtr node = AsNode(node_);
    if (node->type != XML_ELEMENT_NODE)
        return std::nullopt;
    // Looking the attribute up first keeps an empty value apart from a missing attribute: the one
    // gives an empty string, the other nothing.
    xmlAttrPtr attr = xmlHasProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
    if (!attr)
        return std::nullopt;
    return TakeXmlString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
}

bool XmlNode::IsAttribute() const {
    return AsNode(node_)->type == XML_ATTRIBUTE_NODE;
}

bool XmlNode::IsElement() const {
    return AsNode(node_)->type == XML_ELEMENT_NODE;
}

int XmlNode::AttributeCount() const {
    if (!IsElement())
        return 0;
    int n = 0;
    for (xmlAttrPtr a = AsNode(node_)->properties; a; a = a->next)
        ++n;
    return n;
}

std::optional<XmlNode> XmlNode::AttributeAt(int index) const {
    if (!IsElement() || index < 0)
        return std::nullopt;
    // Counts index down while walking the list: with index 2 the comparisons see 2, 1 and 0, so
    // the third attribute is returned. A list that ends sooner falls through to nothing.
    for (xmlAttrPtr a = AsNode(node_)->properties; a; a = a->next)
        if (index-- == 0)
            return XmlNode(doc_, a);
    return std::nullopt;
}

std::optional<XmlNode> XmlNode::AttributeNode(const std::string& name) const {
    if (!IsElement())
        return std::nullopt;
    xmlAttrPtr attr = xmlHasProp(AsNode(node_), reinterpret_cast<const xmlChar*>(name.c_str()));
    if (!attr)
        return std::nullopt;
    return XmlNode(doc_, attr);
}

std::optional<XmlNode> XmlNode::SelectSingleNode(const std::string& xpath) const {
    std::vector<void*> nodes = doc_->Evaluate(xpath, node_);
    if (nodes.empty())
        return std::nullopt;
    return XmlNode(doc_, nodes.front());
}

XmlNode XmlNodeList::Item(int index) const {
    if (index < 0 || index >= Count())
        throw Exception("XML node index out of range");
    return XmlNode(doc_, nodes_[static_cast<std::size_t>(index)]);
}

std::shared_ptr<XmlDocument> XmlDocument::Create() {
    return std::shared_ptr<XmlDocument>(new XmlDocument());
}

// Bad input is reported in the returned document, while failing to create a parser throws. A null
// encoding leaves the choice to libxml2, which goes by the document itself.
std::shared_ptr<XmlDocument> XmlDocument::ParseWith(const std::string& what, std::string_view text,
                                                    const char* encoding) {
    const bool file = !what.empty();
    std::shared_ptr<XmlDocument> doc(new XmlDocument());
    if (!file && text.empty()) {
        doc->errorCode_ = XML_ERR_DOCUMENT_EMPTY;
        doc->errorReason_ = "Document is empty";
        return doc;
    }
    // xmlCtxtReadMemory takes the length as an int, so a larger size would be mangled by the cast
    // below.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        doc->errorCode_ = XML_ERR_INTERNAL_ERROR;
        doc->errorReason_ = "Document is too large";
        return doc;
    }
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
    if (!ctxt)
        throw Exception("Cannot create an XML parser");
    ParseState state;
    // Must be set before the parse: CollectError finds state through _private, and state has to
    // live until the parse returns.
    ctxt->_private = &state;
    ctxt->sax->serror = CollectError;
    xmlDocPtr parsed = xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()),
                                         nullptr, encoding, kParseOptions);
    // The finished tree does not belong to the parser context, so it survives ctxt and is now the
    // document's to free.
    doc->doc_ = parsed;
    doc->errorCode_ = state.code;
    doc->errorReason_ = state.reason;
    doc->errorLine_ = state.line;
    // Entities are never read: a document that declares some in its DTD
    // would have them replaced in attribute values all the same.
    if (parsed && doc->errorCode_ == 0 && parsed->intSubset && parsed->intSubset->entities &&
        xmlHashSize(static_cast<xmlHashTablePtr>(parsed->intSubset->entities)) > 0) {
        doc->errorCode_ = XML_ERR_ENTITY_PROCESSING;
        doc->errorReason_ = "the document declares entities (<!ENTITY ...>), which are not read";
        doc->errorLine_ = 0;
    }
    // No tree and no reported error still has to yield a code other than 0, or the caller would
    // take the result for a success.
    if (!parsed && doc->errorCode_ == 0) {
        doc->errorCode_ = XML_ERR_INTERNAL_ERROR;
        doc->errorReason_ = file ? "Cannot read " + what : "XML parse error";
    }
    // A tree and an error can occur together: an undeclared namespace prefix is reported, yet
    // libxml2 still returns the tree. Clearing doc_ also keeps the destructor from freeing it
    // twice.
    if (doc->errorCode_ != 0 && parsed) {
        // A document with errors has no usable root.
        xmlFreeDoc(parsed);
        doc->doc_ = nullptr;
    }
    return doc;
}

std::shared_ptr<XmlDocument> XmlDocument::Parse(std::string_view text) {
    return ParseWith("", text, "UTF-8");
}

std::shared_ptr<XmlDocument> XmlDocument::ParseFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    auto failed = [](std::string reason) {
        std::shared_ptr<XmlDocument> doc(new XmlDocument());
        doc->errorCode_ = XML_ERR_INTERNAL_ERROR;
        doc->errorReason_ = std::move(reason);
        return doc;
    };
    if (!in)
        return failed("Cannot read " + fileName);
    // 64 << 20 is 67108864 bytes; a file of exactly that size is still accepted. The check comes
    // before the buffer is allocated.
    constexpr std::streamoff kLimit = 64 << 20;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size > kLimit)
        return failed("Document is too large: " + fileName);
    in.seekg(0);
    // tellg gives -1 on failure, which becomes a size of 0 here; the stream is then in a failed
    // state, so the read below reports the error.
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return failed("Cannot read " + fileName);
    if (bytes.empty())
        return failed("Document is empty");
    // The declaration of a GB2312 file: GB18030 reads every GB2312 and GBK
    // character the same, where a strict GB2312 parse would stop at the
    // first GBK-only one.
    const std::string head = LowerText(bytes.substr(0, 200));
    const std::size_t declared = head.find("encoding=");
    const char* encoding = nullptr;
    if (declared != std::string::npos && head.compare(0, 5, "<?xml") == 0) {
        // Skips the 9 characters of encoding= and the opening quote, 10 in all, then takes the 6
        // letters and digits that gb2312 would fill.
        const std::string value = head.substr(declared + 10, 6);
        if (value == "gb2312")
            encoding = "GB18030";
    }
    return ParseWith(fileName, bytes, encoding);
}

XmlDocument::~XmlDocument() {
    if (doc_)
        xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
}

bool XmlDocument::HasRoot() const {
    return doc_ && xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_));
}

// shared_from_this needs a shared pointer that already holds the document; the private constructor
// leaves creation to the factories, which provide one.
std::optional<XmlNode> XmlDocument::Root() const {
    if (!HasRoot())
        return std::nullopt;
    return XmlNode(shared_from_this(), xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_)));
}

std::vector<void*> XmlDocument::Evaluate(const std::string& xpath, void* context) const {
    if (!HasRoot())
        throw Exception("The XML document has no root element");
    xmlDocPtr doc = static_cast<xmlDocPtr>(doc_);
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc),
                                                                       xmlXPathFreeContext);
    if (!ctx)
        throw Exception("Cannot create an XPath context");
    // Relative paths start at this node, whereas a path beginning with a slash starts at the
    // document whatever the context is.
    ctx->node = context ? AsNode(context) : xmlDocGetRootElement(doc);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()),
        xmlXPathFreeObject);
    // An expression that is valid but yields no node set, such as count(//a), which gives a
    // number, is refused here as well.
    if (!result || result->type != XPATH_NODESET)
        throw Exception("Invalid XPath pattern: " + xpath);
    std::vector<void*> nodes;
    // The node set may be null when nothing matched, which leaves the list empty. The pointers
    // copied here belong to the tree.
    if (result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(result->nodesetval->nodeTab[i]);
    return nodes;
}

XmlNodeList XmlDocument::SelectNodes(const std::string& xpath) const {
    return XmlNodeList(shared_from_this(), Evaluate(xpath, nullptr));
}

} // namespace vantor
