/*
 * Reads two kinds of package description from a parsed DOM into plain structures and the widget's
 * API object. Both readers have CheckRoot confirm the root element, then walk the children of one
 * namespace and pick by local name. For widgets, localised elements compete through TakeLocalised,
 * and the texts that go into the API object are measured against a byte limit first.
 */
#include "config/PackageConfig.h"

#include "Log4Sequence.h"
#include "nsIDOMElement.h"
#include "nsLiteralString.h"
#include "nsReadableUtils.h"
#include "vemto/XmlUtils.h"

namespace vemto::widgetpkg {
namespace {

constexpr char16_t kWidgetNamespace[] = u"http://www.w3.org/ns/widgets";
constexpr char16_t kXmlNamespace[] = u"http://www.w3.org/XML/1998/namespace";
constexpr char16_t kRdfNamespace[] = u"http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char16_t kMafNamespace[] = u"http://maf.mozdev.org/metadata/rdf#";

// The length a text has in UTF-8, counted up to just past the bound.
size_t Utf8Length(const nsAString& aText) {
  // Counts without converting: "a", "é", "€" and one emoji give 1 + 2 + 3 + 4 = 10. The loop stops
  // once the bound is passed, so a huge text costs little, but a result above the bound is not the
  // full length.
  size_t length = 0;
  const char16_t* const end = aText.EndReading();
  for (const char16_t* c = aText.BeginReading(); c != end && length <= kMaxConfigText; ++c) {
    if (*c < 0x80) {
      length += 1;
    } else if (*c < 0x800) {
      length += 2;
    } else if (*c >= 0xD800 && *c <= 0xDBFF && c + 1 != end && c[1] >= 0xDC00 && c[1] <= 0xDFFF) {
      length += 4;  // a surrogate pair
      // Skips the pair's second half, which would otherwise be counted again as a lone surrogate.
      ++c;
    } else {
      length += 3;  // a lone surrogate becomes a three-byte replacement
    }
  }
  return length;
}

bool WithinBound(const nsAString& aText, const char* aWhat, nsILog4Logger* aLogger) {
  // The bound itself is allowed: 65536 bytes pass and 65537 are dropped.
  if (Utf8Length(aText) <= kMaxConfigText) return true;
  LOG4_WARN(aLogger, "widget configuration: %s longer than %u bytes dropped", aWhat,
            unsigned(kMaxConfigText));
  return false;
}

// An attribute's value, or empty when it is longer than a text may be.
void BoundedAttribute(nsIDOMElement* aElement, const char16_t* aName, nsILog4Logger* aLogger,
                      nsString& aField) {
  nsAutoString value;
  aElement->GetAttribute(nsDependentString(aName), value);
  if (WithinBound(value, NS_ConvertUTF16toUTF8(aName).get(), aLogger)) aField = value;
}

bool BeginsWith(const nsAString& aText, const nsACString& aPrefix) {
  // An empty prefix matches nothing; otherwise a configuration without a default locale would have
  // every language as its fallback. The test is one-way and ignores case: the locale "en" accepts
  // "en-GB", but "en-US" does not accept "en".
  if (aPrefix.IsEmpty() || aText.Length() < aPrefix.Length()) return false;
  return Substring(aText, 0, aPrefix.Length())
      .Equals(NS_ConvertASCIItoUTF16(aPrefix), nsCaseInsensitiveStringComparator());
}

// Which localised element of one kind was taken so far.
struct LocaleMarks {
  bool exact = false;     // one in the user's locale
  bool fallback = false;  // one in the configuration's default locale
};

// Takes the element's text into `aField` when it is the best so far for
// the user's locale; answers whether it did.
bool TakeLocalised(nsIDOMElement* aElement, const nsACString& aUserLocale,
                   const nsACString& aDefaultLocale, LocaleMarks& aMarks, nsString& aField,
                   nsILog4Logger* aLogger) {
  // An element in the user's locale is final. With user locale "de" and default "en", the elements
  // unmarked, "en", unmarked, "de" are taken, taken, skipped and taken.
  if (aMarks.exact) return false;
  bool hasLang = false;
  aElement->HasAttributeNS(nsDependentString(kXmlNamespace), u"lang"_ns, &hasLang);
  bool exact = false, fallback = false;
  if (!hasLang) {
    // An element without xml:lang ranks below the default locale, so it cannot replace a fallback.
    // It sets no mark itself and stays replaceable.
    if (aMarks.fallback) return false;
  } else {
    nsAutoString lang;
    aElement->GetAttributeNS(nsDependentString(kXmlNamespace), u"lang"_ns, lang);
    // The user's locale is tested first, so a language that fits both counts as exact.
    if (BeginsWith(lang, aUserLocale))
      exact = true;
    else if (BeginsWith(lang, aDefaultLocale))
      fallback = true;
    else
      return false;
  }
  nsAutoString text;
  // The marks change only after the text was read and fits. An unreadable or overlong element
  // therefore does not block a later one.
  if (NS_FAILED(GetElementTextValue(aElement, text, true)) ||
      !WithinBound(text, "localised text", aLogger))
    return false;
  aField = text;
  aMarks.exact |= exact;
  aMarks.fallback |= fallback;
  return true;
}

nsresult CheckRoot(nsIDOMDocument* aDocument, const char16_t* aName, const char16_t* aNamespace,
                   nsCOMPtr<nsIDOMElement>& aRoot) {
  NS_ENSURE_ARG_POINTER(aDocument);
  nsresult rv = aDocument->GetDocumentElement(getter_AddRefs(aRoot));
  NS_ENSURE_SUCCESS(rv, rv);
  // The getter can succeed without giving an element, as for an empty document.
  NS_ENSURE_TRUE(aRoot, NS_ERROR_FAILURE);
  nsAutoString localName, namespaceUri;
  aRoot->GetLocalName(localName);
  aRoot->GetNamespaceURI(namespaceUri);
  // Gecko's XML parser reports malformed input as a document with a parsererror root, so having a
  // document does not prove that parsing worked.
  NS_ENSURE_TRUE(localName != NS_LITERAL_STRING("parsererror"), NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(localName.Equals(aName), NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(namespaceUri.Equals(aNamespace), NS_ERROR_FAILURE);
  return NS_OK;
}

}  // namespace

nsresult ReadWidgetConfig(nsIDOMDocument* aDocument, const nsACString& aUserLocale,
                          nsINetUtil* aNetUtil, nsILog4Logger* aLogger, nsWgtAPI* aAPI,
                          WidgetStart& aStart) {
  NS_ENSURE_ARG_POINTER(aAPI);
  nsCOMPtr<nsIDOMElement> root;
  nsresult rv = CheckRoot(aDocument, u"widget", kWidgetNamespace, root);
  if (NS_FAILED(rv)) return rv;
  // Set before anything else is read, so it stays true when a later DOM call ends the reading with
  // an error.
  aStart.isWidget = true;

  BoundedAttribute(root, u"id", aLogger, aAPI->id);
  BoundedAttribute(root, u"version", aLogger, aAPI->version);
  nsAutoString defaultLocale;
  root->GetAttribute(u"defaultlocale"_ns, defaultLocale);
  // Must come before the walk over the children, because TakeLocalised compares their languages
  // with this value.
  if (WithinBound(defaultLocale, "defaultlocale", aLogger))
    CopyUTF16toUTF8(defaultLocale, aStart.defaultLocale);

  LocaleMarks nameMarks, descriptionMarks, authorMarks;
  size_t droppedPreferences = 0;
  const nsDependentString widgetNamespace(kWidgetNamespace);
  nsCOMPtr<nsIDOMElement> child;
  rv = GetFirstChildElementByName(root, getter_AddRefs(child), widgetNamespace, u"*"_ns);
  // A null child with a successful rv is the normal end; a failed step also ends the loop, and its
  // code is returned below.
  while (NS_SUCCEEDED(rv) && child) {
    nsAutoString kind;
    child->GetLocalName(kind);
    if (kind.EqualsLiteral(u"content")) {
      nsAutoString src, type;
      child->GetAttribute(u"src"_ns, src);
      child->GetAttribute(u"type"_ns, type);
      if (!type.IsEmpty()) {
        const NS_ConvertUTF16toUTF8 text(type);
        nsAutoCString parsedType, charset;
        bool hadCharset = false;
        // "text/html; charset=utf-8" is split into "text/html" and "utf-8". Without a parser, or
        // when parsing fails, the whole text becomes the type and the charset is emptied, so none
        // from an earlier content element remains.
        if (aNetUtil &&
            NS_SUCCEEDED(aNetUtil->ParseContentType(text, charset, &hadCharset, parsedType))) {
          aStart.contentType = parsedType;
          if (hadCharset) aStart.charset = charset;
        } else {
          aStart.contentType = text;
          aStart.charset.Truncate();
        }
      }
      if (!src.IsEmpty()) CopyUTF16toUTF8(src, aStart.src);
    } else if (kind.EqualsLiteral(u"name")) {
      // The short name belongs to its name element, so it is read only when that element was
      // taken. The author's href and email follow the same rule.
      if (TakeLocalised(child, aUserLocale, aStart.defaultLocale, nameMarks, aAPI->name, aLogger))
        BoundedAttribute(child, u"short", aLogger, aAPI->shortName);
    } else if (kind.EqualsLiteral(u"description")) {
      TakeLocalised(child, aUserLocale, aStart.defaultLocale, descriptionMarks, aAPI->description,
                    aLogger);
    } else if (kind.EqualsLiteral(u"author")) {
      if (TakeLocalised(child, aUserLocale, aStart.defaultLocale, authorMarks, aAPI->author,
                        aLogger)) {
        BoundedAttribute(child, u"href", aLogger, aAPI->authorHref);
        BoundedAttribute(child, u"email", aLogger, aAPI->authorEmail);
      }
    } else if (kind.EqualsLiteral(u"preference")) {
      nsAutoString name, value, readonly;
      child->GetAttribute(u"name"_ns, name);
      child->GetAttribute(u"value"_ns, value);
      child->GetAttribute(u"readonly"_ns, readonly);
      if (!name.IsEmpty() && WithinBound(name, "preference name", aLogger) &&
          WithinBound(value, "preference value", aLogger)) {
        // Tested before the count, so a repeated name is not reported as dropped. Once 1024 are
        // stored, a new name adds to droppedPreferences while a repeat does not.
        if (aAPI->HasPreference(name)) {
          // The first definition wins.
        } else if (aAPI->PreferenceCount() >= kMaxPreferences) {
          ++droppedPreferences;
        } else {
          // Only the exact text "true" makes a preference read-only; "TRUE" or a missing attribute
          // leaves it writable.
          aAPI->AddPreference(name, value, !readonly.EqualsLiteral(u"true"));
        }
      }
    }
    nsCOMPtr<nsIDOMElement> next;
    rv = GetNextElementByName(child, getter_AddRefs(next), widgetNamespace, u"*"_ns);
    child = next;
  }
  // One warning with the total, so a configuration with thousands of extra preferences cannot
  // flood the log.
  if (droppedPreferences)
    LOG4_WARN(aLogger, "widget configuration: %zu preferences beyond the first %zu dropped",
              droppedPreferences, kMaxPreferences);
  return rv;
}

nsresult ReadMaffConfig(nsIDOMDocument* aDocument, MaffStart& aStart) {
  nsCOMPtr<nsIDOMElement> root;
  nsresult rv = CheckRoot(aDocument, u"RDF", kRdfNamespace, root);
  if (NS_FAILED(rv)) return rv;
  const nsDependentString rdfNamespace(kRdfNamespace), mafNamespace(kMafNamespace);
  nsCOMPtr<nsIDOMElement> description;
  rv = GetFirstChildElementByName(root, getter_AddRefs(description), rdfNamespace,
                                  u"Description"_ns);
  // Without a Description, a successful rv is returned as it is and aStart keeps what it came
  // with.
  if (NS_FAILED(rv) || !description) return rv;
  nsCOMPtr<nsIDOMElement> child;
  rv = GetFirstChildElementByName(description, getter_AddRefs(child), mafNamespace, u"*"_ns);
  while (NS_SUCCEEDED(rv) && child) {
    nsAutoString kind, resource;
    child->GetLocalName(kind);
    child->GetAttributeNS(rdfNamespace, u"resource"_ns, resource);
    // The values stand in rdf:resource attributes, not in element text. An empty one is ignored
    // and does not wipe a value already found.
    if (!resource.IsEmpty()) {
      if (kind.EqualsLiteral(u"indexfilename"))
        CopyUTF16toUTF8(resource, aStart.indexFile);
      else if (kind.EqualsLiteral(u"charset"))
        CopyUTF16toUTF8(resource, aStart.charset);
    }
    nsCOMPtr<nsIDOMElement> next;
    rv = GetNextElementByName(child, getter_AddRefs(next), mafNamespace, u"*"_ns);
    child = next;
  }
  return rv;
}

}  // namespace vemto::widgetpkg
