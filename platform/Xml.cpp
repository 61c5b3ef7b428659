#include "Xml.h"

#include "Errors.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <limits>

namespace vantor {

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParseState {
    int code = 0;
    std::string reason;
};

// Keeps the first error of one parse.
void CollectError(void* userData, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
    auto* state = ctxt ? static_cast<ParseState*>(ctxt->_private) : nullptr;
    if (!state || state->code != 0 || !error)
        return;
    state->code = error->code;
    state->reason = error->message ? error->message : "XML parse error";
    while (!state->reason.empty() && (state->reason.back() == '\n' || state->reason.back() == ' '))
        state->reason.pop_back();
}

xmlNodePtr AsNode(void* p) {
    return static_cast<xmlNodePtr>(p);
}

std::string TakeXmlString(xmlChar* s) {
    std::string text = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return text;
}

} // namespace

std::string XmlNode::Name() const {
    return AsNode(node_)->name ? reinterpret_cast<const char*>(AsNode(node_)->name) : "";
}

std::string XmlNode::Text() const {
    return TakeXmlString(xmlNodeGetContent(AsNode(node_)));
}

std::optional<std::string> XmlNode::Attribute(const std::string& name) const {
    xmlNodePtr node = AsNode(node_);
    if (node->type != XML_ELEMENT_NODE)
        return std::nullopt;
    xmlAttrPtr attr = xmlHasProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
    if (!attr)
        return std::nullopt;
    return TakeXmlString(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
}

XmlNode XmlNodeList::Item(int index) const {
    if (index < 0 || index >= Count())
        throw Exception("XML node index out of range");
    return XmlNode(doc_, nodes_[static_cast<std::size_t>(index)]);
}

std::shared_ptr<XmlDocument> XmlDocument::Create() {
    return std::shared_ptr<XmlDocument>(new XmlDocument());
}

std::shared_ptr<XmlDocument> XmlDocument::ParseWith(const std::string& what, bool file,
                                                    std::string_view text) {
    std::shared_ptr<XmlDocument> doc(new XmlDocument());
    if (!file && text.empty()) {
        doc->errorCode_ = XML_ERR_DOCUMENT_EMPTY;
        doc->errorReason_ = "Document is empty";
        return doc;
    }
    if (!file && text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        doc->errorCode_ = XML_ERR_INTERNAL_ERROR;
        doc->errorReason_ = "Document is too large";
        return doc;
    }
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
    if (!ctxt)
        throw Exception("Cannot create an XML parser");
    ParseState state;
    ctxt->_private = &state;
    ctxt->sax->serror = CollectError;
    xmlDocPtr parsed =
        file ? xmlCtxtReadFile(ctxt.get(), what.c_str(), nullptr, kParseOptions)
             : xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                 "UTF-8", kParseOptions);
    doc->doc_ = parsed;
    doc->errorCode_ = state.code;
    doc->errorReason_ = state.reason;
    if (!parsed && doc->errorCode_ == 0) {
        doc->errorCode_ = XML_ERR_INTERNAL_ERROR;
        doc->errorReason_ = file ? "Cannot read " + what : "XML parse error";
    }
    if (doc->errorCode_ != 0 && parsed) {
        // A document with errors has no usable root.
        xmlFreeDoc(parsed);
        doc->doc_ = nullptr;
    }
    return doc;
}

std::shared_ptr<XmlDocument> XmlDocument::Parse(std::string_view text) {
    return ParseWith("", false, text);
}

std::shared_ptr<XmlDocument> XmlDocument::ParseFile(const std::string& fileName) {
    return ParseWith(fileName, true, {});
}

XmlDocument::~XmlDocument() {
    if (doc_)
        xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
}

bool XmlDocument::HasRoot() const {
    return doc_ && xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_));
}

XmlNodeList XmlDocument::SelectNodes(const std::string& xpath) const {
    if (!HasRoot())
        throw Exception("The XML document has no root element");
    xmlDocPtr doc = static_cast<xmlDocPtr>(doc_);
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc),
                                                                       xmlXPathFreeContext);
    if (!ctx)
        throw Exception("Cannot create an XPath context");
    ctx->node = xmlDocGetRootElement(doc);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()),
        xmlXPathFreeObject);
    if (!result || result->type != XPATH_NODESET)
        throw Exception("Invalid XPath pattern: " + xpath);
    std::vector<void*> nodes;
    if (result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(result->nodesetval->nodeTab[i]);
    return XmlNodeList(shared_from_this(), std::move(nodes));
}

} // namespace vantor
