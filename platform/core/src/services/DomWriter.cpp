#include "services/DomWriter.h"

#include <libxml/entities.h>

#include <utility>
#include <vector>

#include "nsError.h"
#include "services/DomTree.h"

namespace vemto::dom {
namespace {

// Trees built through the DOM have no parser depth limit; the writer
// recurses, so it sets its own.
constexpr int kMaxDepth = 4096;

// The entity a character needs in text content; null where it stands as
// itself.
const char* TextEntity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

// An attribute value also keeps its quote and its white space characters,
// which a reader would otherwise normalise.
const char* AttributeEntity(char c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    default:
      return TextEntity(c);
  }
}

void Escape(const std::string& text, const char* (*entity)(char), std::string& out) {
  for (char c : text) {
    if (const char* replacement = entity(c))
      out += replacement;
    else
      out += c;
  }
}

void EscapeText(const std::string& text, std::string& out) { Escape(text, TextEntity, out); }

void EscapeAttribute(const std::string& text, std::string& out) {
  Escape(text, AttributeEntity, out);
}

// Prefix bindings in force in the output, innermost last; "" is the default
// namespace, bound to "" (no namespace) at the start.
class Scope {
 public:
  Scope() { mBindings.push_back({"xml", kXmlNamespace}); }

  size_t Mark() const { return mBindings.size(); }
  void Restore(size_t mark) { mBindings.resize(mark); }

  const std::string* Lookup(const std::string& prefix) const {
    for (auto it = mBindings.rbegin(); it != mBindings.rend(); ++it)
      if (it->first == prefix) return &it->second;
    static const std::string kNone;
    return prefix.empty() ? &kNone : nullptr;
  }
  bool Binds(const std::string& prefix, const std::string& uri) const {
    const std::string* bound = Lookup(prefix);
    return bound && *bound == uri;
  }
  // A non-empty prefix currently bound to uri, if any.
  const std::string* PrefixFor(const std::string& uri) const {
    for (auto it = mBindings.rbegin(); it != mBindings.rend(); ++it)
      if (!it->first.empty() && it->second == uri && Binds(it->first, uri)) return &it->first;
    return nullptr;
  }
  void Bind(const std::string& prefix, const std::string& uri) {
    mBindings.push_back({prefix, uri});
  }

 private:
  std::vector<std::pair<std::string, std::string>> mBindings;
};

class Writer {
 public:
  explicit Writer(std::string& out) : mOut(out) {}

  nsresult Node(const xmlNode* node, int depth) {
    switch (node->type) {
      case XML_DOCUMENT_NODE:
        mOut += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        for (const xmlNode* child = node->children; child; child = child->next) {
          nsresult rv = Node(child, depth);
          if (NS_FAILED(rv)) return rv;
        }
        return NS_OK;
      case XML_ELEMENT_NODE:
        return Element(node, depth);
      case XML_ATTRIBUTE_NODE:
        EscapeText(AttributeValue(reinterpret_cast<const xmlAttr*>(node)), mOut);
        return NS_OK;
      case XML_TEXT_NODE:
        EscapeText(S(node->content), mOut);
        return NS_OK;
      case XML_ENTITY_REF_NODE:
        // Written as its text: the output carries no DTD to declare it.
        EscapeText(TextContent(node), mOut);
        return NS_OK;
      case XML_CDATA_SECTION_NODE: {
        std::string data = S(node->content);
        mOut += "<![CDATA[";
        for (size_t at; (at = data.find("]]>")) != std::string::npos;) {
          mOut += data.substr(0, at) + "]]]]><![CDATA[>";
          data.erase(0, at + 3);
        }
        mOut += data + "]]>";
        return NS_OK;
      }
      case XML_COMMENT_NODE:
        mOut += "<!--" + S(node->content) + "-->";
        return NS_OK;
      case XML_PI_NODE:
        mOut += "<?" + S(node->name);
        if (node->content && *node->content) mOut += " " + S(node->content);
        mOut += "?>";
        return NS_OK;
      default:
        return NS_OK;  // DTDs and declarations are not written
    }
  }

 private:
  // Binds prefix to uri on this element and records the declaration; a
  // second binding of one prefix on one element replaces the first.
  void Declare(const std::string& prefix, const std::string& uri) {
    for (auto& declared : mDeclared)
      if (declared.first == prefix) {
        declared.second = uri;
        mScope.Bind(prefix, uri);
        return;
      }
    mDeclared.push_back({prefix, uri});
    mScope.Bind(prefix, uri);
  }
  bool DeclaredHere(const std::string& prefix) const {
    for (const auto& declared : mDeclared)
      if (declared.first == prefix) return true;
    return false;
  }

  nsresult Element(const xmlNode* node, int depth) {
    if (depth >= kMaxDepth) return NS_ERROR_FAILURE;
    const size_t mark = mScope.Mark();
    mDeclared.clear();

    // The element's own namespace first: its declarations may not be
    // displaced by an attribute's.
    std::string uri = node->ns ? S(node->ns->href) : std::string();
    std::string prefix = node->ns ? S(node->ns->prefix) : std::string();
    if (prefix != "xml" && !mScope.Binds(prefix, uri)) Declare(prefix, uri);

    // The tree's own declarations, where they still fit: they may serve
    // prefixes used inside attribute values or text.
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
      std::string p = S(ns->prefix), u = S(ns->href);
      if (p == prefix || p == "xml" || mScope.Binds(p, u)) continue;
      if (!DeclaredHere(p)) Declare(p, u);
    }

    struct Attribute {
      std::string name;
      std::string value;
    };
    std::vector<Attribute> attributes;
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
      std::string name = S(attr->name);
      if (attr->ns) {
        std::string attrUri = S(attr->ns->href), attrPrefix = S(attr->ns->prefix);
        std::string chosen;
        if (attrPrefix == "xml") {
          chosen = "xml";
        } else if (!attrPrefix.empty() && mScope.Binds(attrPrefix, attrUri)) {
          chosen = attrPrefix;
        } else if (const std::string* existing = mScope.PrefixFor(attrUri)) {
          chosen = *existing;
        } else if (!attrPrefix.empty() && !DeclaredHere(attrPrefix)) {
          chosen = attrPrefix;
          Declare(chosen, attrUri);
        } else {
          for (int i = 0;; ++i) {
            chosen = "a" + std::to_string(i);
            if (!mScope.Lookup(chosen)) break;
          }
          Declare(chosen, attrUri);
        }
        name = chosen + ":" + name;
      }
      attributes.push_back({name, AttributeValue(attr)});
    }

    std::string tag = prefix.empty() ? S(node->name) : prefix + ":" + S(node->name);
    mOut += "<" + tag;
    for (const auto& declared : mDeclared) {
      mOut += declared.first.empty() ? " xmlns=\"" : " xmlns:" + declared.first + "=\"";
      EscapeAttribute(declared.second, mOut);
      mOut += "\"";
    }
    for (const auto& attribute : attributes) {
      mOut += " " + attribute.name + "=\"";
      EscapeAttribute(attribute.value, mOut);
      mOut += "\"";
    }
    mDeclared.clear();

    if (!node->children) {
      mOut += "/>";
      mScope.Restore(mark);
      return NS_OK;
    }
    mOut += ">";
    for (const xmlNode* child = node->children; child; child = child->next) {
      nsresult rv = Node(child, depth + 1);
      if (NS_FAILED(rv)) return rv;
    }
    mOut += "</" + tag + ">";
    mScope.Restore(mark);
    return NS_OK;
  }

  std::string& mOut;
  Scope mScope;
  std::vector<std::pair<std::string, std::string>> mDeclared;  // of the element being opened
};

}  // namespace

nsresult WriteNode(const xmlNode* node, std::string& out) {
  Writer writer(out);
  return writer.Node(node, 0);
}

}  // namespace vemto::dom
