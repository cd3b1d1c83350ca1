// The answer is written as text, entry by entry as the entries are read,
// into a spool that goes to a temporary file once it is large: a thousand
// entries through the DOM cost a hundred times what the text does, and a
// folder of any size answers without the server's memory growing with it. Only what outside code
// writes into DOM elements (the lock provider's supported locks and lock
// discovery, the storage security service's additions) goes through a
// small document of its own, whose text is then copied in.
//
// The text is written on the request's own thread; only those small
// documents are made on the main thread, which owns the DOM and the
// security service. Written there whole, a folder of ten thousand files
// held every other WebDAV request back for about a second.
#include "webdav/Multistatus.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIHttpdLockToken.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsStreamUtils.h"
#include "response/XmlText.h"
#include "vemto/XmlUtils.h"
#include "webdav/MainThreadCall.h"

namespace vemto::httpengine {
namespace {

constexpr uint16_t kStatuses[] = {200, 404, 403, 409, 424};

std::string_view StatusLine(uint16_t aStatus) {
  switch (aStatus) {
    case 200:
      return "HTTP/1.1 200 OK";
    case 404:
      return "HTTP/1.1 404 Not Found";
    case 403:
      return "HTTP/1.1 403 Forbidden";
    case 409:
      return "HTTP/1.1 409 Conflict";
    default:
      return "HTTP/1.1 424 Failed Dependency";
  }
}

void AppendView(nsACString& aOut, std::string_view aText) {
  aOut.Append(aText.data(), uint32_t(aText.size()));
}

}  // namespace

// A property element's tags, as the request spelled its name: the opening
// one without its ">", declaring the namespace unless it is "DAV:" under the
// document's "D". Kept per answer in MultistatusCache.
struct Tags {
  nsCString open;
  nsCString close;
};

namespace {

Tags TagsOf(const WantedProperty& aProperty) {
  const NS_ConvertUTF16toUTF8 name(aProperty.qualifiedName);
  const NS_ConvertUTF16toUTF8 ns(aProperty.ns);
  Tags tags;
  tags.open.Append('<');
  tags.open.Append(name);
  tags.close.AppendLiteral("</");
  tags.close.Append(name);
  tags.close.Append('>');
  const int32_t colon = name.FindChar(':');
  const nsDependentCSubstring prefix(name, 0, colon < 0 ? 0 : uint32_t(colon));
  if (prefix.EqualsLiteral("D") && ns.EqualsLiteral("DAV:")) return tags;
  tags.open.Append(colon < 0 ? " xmlns=\"" : " xmlns:");
  if (colon >= 0) {
    tags.open.Append(prefix);
    tags.open.AppendLiteral("=\"");
  }
  AppendEscapedXml(tags.open, ns);
  tags.open.Append('"');
  return tags;
}

void WriteElement(nsACString& aOut, const Tags& aTags, const nsACString& aInner) {
  aOut.Append(aTags.open);
  if (aInner.IsEmpty()) {
    aOut.AppendLiteral("/>");
    return;
  }
  aOut.Append('>');
  aOut.Append(aInner);
  aOut.Append(aTags.close);
}

}  // namespace

// What every entry of one answer shares, made once.
struct MultistatusCache {
  std::map<const WantedProperty*, Tags> tags;
  std::map<const WantedProperty*, nsCString> supportedLocks;

  const Tags& TagsFor(const WantedProperty& aProperty) {
    auto found = tags.find(&aProperty);
    if (found == tags.end()) found = tags.emplace(&aProperty, TagsOf(aProperty)).first;
    return found->second;
  }
};

namespace {

// One "D:response": the properties' text gathered per status, written in
// status order.
class ResponseWriter {
 public:
  ResponseWriter(const MultistatusWriter& aWriter, const EntryAnswer& aEntry,
                 MultistatusCache& aCache)
      : mWriter(aWriter), mEntry(aEntry), mCache(aCache) {}

  nsresult Write(nsACString& out);

 private:
  nsCString& Bucket(uint16_t aStatus) {
    for (size_t i = 0; i < mBuckets.size(); ++i) {
      if (kStatuses[i] == aStatus) return mBuckets[i];
    }
    return mBuckets.back();
  }
  nsresult Property(const PropertyResult& result);
  void Element(uint16_t status, const WantedProperty& property, const nsACString& inner) {
    WriteElement(Bucket(status), mCache.TagsFor(property), inner);
  }
  // A value that may be missing: 200 with its text, else left out of an
  // allprop answer and 404 in any other.
  void Optional(const WantedProperty& property, bool present, const nsAString& value);
  bool ContentType(nsACString& type) const;
  // Whether the entry has the property: what a propname answer lists.
  bool Has(const PropertyResult& result) const;
  // The property element as the DOM code `fill` writes it into `element`,
  // made on the main thread.
  template <typename Fill>
  nsresult FromDom(const WantedProperty& property, Fill&& fill, nsACString& out);
  template <typename Fill>
  nsresult FromDomHere(const WantedProperty& property, Fill& fill, nsACString& out);

  const MultistatusWriter& mWriter;
  const EntryAnswer& mEntry;
  MultistatusCache& mCache;
  std::array<nsCString, std::size(kStatuses)> mBuckets;
};

nsresult ResponseWriter::Write(nsACString& aOut) {
  for (const PropertyResult& result : mEntry.results) {
    nsresult rv = Property(result);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  aOut.AppendLiteral("<D:response><D:href>");
  AppendEscapedXml(aOut, mEntry.href);
  aOut.AppendLiteral("</D:href>");
  for (size_t i = 0; i < mBuckets.size(); ++i) {
    if (mBuckets[i].IsEmpty()) continue;
    aOut.AppendLiteral("<D:propstat><D:prop>");
    aOut.Append(mBuckets[i]);
    aOut.AppendLiteral("</D:prop><D:status>");
    AppendView(aOut, StatusLine(kStatuses[i]));
    aOut.AppendLiteral("</D:status></D:propstat>");
  }
  aOut.AppendLiteral("</D:response>");
  return NS_OK;
}

template <typename Fill>
nsresult ResponseWriter::FromDom(const WantedProperty& aProperty, Fill&& aFill, nsACString& aOut) {
  return CallOnMainThread([&] { return FromDomHere(aProperty, aFill, aOut); });
}

template <typename Fill>
nsresult ResponseWriter::FromDomHere(const WantedProperty& aProperty, Fill& aFill,
                                     nsACString& aOut) {
  nsCOMPtr<nsIDOMDocument> document;
  nsresult rv = CreateXMLDocument(getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMElement> element;
  rv = CreateAndAddElementNS(document, document, aProperty.ns, aProperty.qualifiedName,
                             getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aFill(document.get(), element.get());
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> stream;
  uint32_t length = 0;
  rv = SerializeAndGetStream(document, &length, getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString text;
  rv = NS_ReadInputStreamToString(stream, text, length);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without the XML declaration: the element's own text.
  int32_t start = 0;
  if (StringBeginsWith(text, "<?xml"_ns)) {
    start = text.Find("?>");
    NS_ENSURE_TRUE(start >= 0, NS_ERROR_UNEXPECTED);
    start += 2;
    while (uint32_t(start) < text.Length() && (text[start] == '\n' || text[start] == '\r')) {
      ++start;
    }
  }
  aOut.Append(Substring(text, uint32_t(start)));
  return NS_OK;
}

void ResponseWriter::Optional(const WantedProperty& aProperty, bool aPresent,
                              const nsAString& aValue) {
  if (aPresent) {
    nsAutoCString inner;
    AppendEscapedXml(inner, NS_ConvertUTF16toUTF8(aValue));
    Element(200, aProperty, inner);
  } else if (!mWriter.allprop) {
    Element(404, aProperty, ""_ns);
  }
}

bool ResponseWriter::ContentType(nsACString& aType) const {
  if (mEntry.isDirectory) {
    aType.AssignLiteral("httpd/unix-directory");
    return true;
  }
  // The text after the last "." of the escaped path names the type.
  const std::string_view href(mEntry.href.BeginReading(), mEntry.href.Length());
  const size_t dot = href.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= href.size() || !mWriter.mime) return false;
  nsAutoCString extension(href.data() + dot + 1, uint32_t(href.size() - dot - 1));
  return NS_SUCCEEDED(mWriter.mime->GetTypeFromExtension(extension, aType)) && !aType.IsEmpty();
}

bool ResponseWriter::Has(const PropertyResult& aResult) const {
  const PropertyDefinition* row = aResult.property->definition;
  if (!row || row->loaded) return aResult.loaded;
  nsAutoCString type;
  switch (row->role) {
    case PropertyRole::ContentType:
      return ContentType(type);
    case PropertyRole::HiddenResources:
      return mEntry.hidden != HiddenState::Unknown;
    default:
      return true;
  }
}

nsresult ResponseWriter::Property(const PropertyResult& aResult) {
  const WantedProperty& property = *aResult.property;
  if (mWriter.namesOnly) {
    if (Has(aResult)) Element(200, property, ""_ns);
    return NS_OK;
  }
  if (mWriter.patch) {
    Element(aResult.status, property, ""_ns);
    return NS_OK;
  }
  const PropertyDefinition* row = property.definition;
  if (!row || row->loaded) {
    Optional(property, aResult.loaded, aResult.value);
    return NS_OK;
  }
  nsIWebserverSecurity* security = mWriter.security;
  const bool collection = mEntry.isDirectory;
  switch (row->role) {
    case PropertyRole::ResourceType: {
      const nsCString inner = collection ? "<D:collection/>"_ns : ""_ns;
      if (!security) {
        Element(200, property, inner);
        return NS_OK;
      }
      // What the service adds is its own affair; its failure changes nothing.
      return FromDom(
          property,
          [&](nsIDOMDocument* aDocument, nsIDOMElement* aElement) {
            if (collection) {
              nsresult rv =
                  CreateAndAddElementNS(aDocument, aElement, u"DAV:"_ns, u"collection"_ns, nullptr);
              NS_ENSURE_SUCCESS(rv, rv);
            }
            (void)security->AddResourceTypes(mEntry.path, mWriter.context, aDocument, aElement);
            return NS_OK;
          },
          Bucket(200));
    }
    case PropertyRole::ContentType: {
      nsAutoCString type;
      const bool present = ContentType(type);
      Optional(property, present, NS_ConvertASCIItoUTF16(type));
      return NS_OK;
    }
    case PropertyRole::LockDiscovery: {
      NS_ENSURE_TRUE(mWriter.locks, NS_ERROR_NOT_INITIALIZED);
      uint32_t count = 0;
      nsIHttpdLockToken** locks = nullptr;
      nsresult rv = mWriter.locks->GetLockTokens(mWriter.context, mEntry.path, &count, &locks);
      NS_ENSURE_SUCCESS(rv, rv);
      if (count == 0) {
        NS_Free(locks);
        Element(200, property, ""_ns);
        return NS_OK;
      }
      rv = FromDom(
          property,
          [&](nsIDOMDocument* aDocument, nsIDOMElement* aElement) {
            for (uint32_t i = 0; i < count; ++i) {
              nsresult result = locks[i]->AddToLockDiscovery(aDocument, aElement);
              NS_ENSURE_SUCCESS(result, result);
            }
            return NS_OK;
          },
          Bucket(200));
      NS_FREE_XPCOM_ISUPPORTS_POINTER_ARRAY(count, locks);
      return rv;
    }
    case PropertyRole::SupportedLock: {
      NS_ENSURE_TRUE(mWriter.locks, NS_ERROR_NOT_INITIALIZED);
      // The same for every entry: written once per request.
      auto cached = mCache.supportedLocks.find(&property);
      if (cached == mCache.supportedLocks.end()) {
        nsCString text;
        nsresult rv = FromDom(
            property,
            [&](nsIDOMDocument* aDocument, nsIDOMElement* aElement) {
              return mWriter.locks->AddToSupportedLock(aDocument, aElement);
            },
            text);
        NS_ENSURE_SUCCESS(rv, rv);
        cached = mCache.supportedLocks.emplace(&property, std::move(text)).first;
      }
      Bucket(200).Append(cached->second);
      return NS_OK;
    }
    case PropertyRole::Privileges:
      if (!security) {
        Element(200, property, "<D:read/>"_ns);
        return NS_OK;
      }
      return FromDom(
          property,
          [&](nsIDOMDocument* aDocument, nsIDOMElement* aElement) {
            nsresult rv =
                CreateAndAddElementNS(aDocument, aElement, u"DAV:"_ns, u"D:read"_ns, nullptr);
            NS_ENSURE_SUCCESS(rv, rv);
            (void)security->AddPrivileges(mEntry.path, mWriter.context, aDocument, aElement);
            return NS_OK;
          },
          Bucket(200));
    case PropertyRole::HiddenResources:
      switch (mEntry.hidden) {
        case HiddenState::Unknown:
          Element(404, property, ""_ns);
          return NS_OK;
        case HiddenState::Some:
          Element(200, property, "true"_ns);
          return NS_OK;
        case HiddenState::None:
          Element(200, property, "false"_ns);
          return NS_OK;
      }
      return NS_ERROR_UNEXPECTED;
    default:
      Optional(property, aResult.loaded, aResult.value);
      return NS_OK;
  }
}

nsresult StreamOf(const nsACString& aText, nsIInputStream** aBody, uint32_t* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  nsresult rv = NS_NewCStringInputStream(aBody, aText);
  NS_ENSURE_SUCCESS(rv, rv);
  *aLength = aText.Length();
  return NS_OK;
}

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

MultistatusDocument::MultistatusDocument(const MultistatusWriter& aWriter)
    : mWriter(aWriter), mCache(std::make_unique<MultistatusCache>()) {
  mBody.Text().AppendLiteral(kDeclaration);
  mBody.Text().AppendLiteral("<D:multistatus xmlns:D=\"DAV:\">");
}

MultistatusDocument::~MultistatusDocument() = default;

nsresult MultistatusDocument::Add(const EntryAnswer& aEntry) {
  nsresult rv = ResponseWriter(mWriter, aEntry, *mCache).Write(mBody.Text());
  NS_ENSURE_SUCCESS(rv, rv);
  return mBody.Flush();
}

nsresult MultistatusDocument::Finish(nsIInputStream** aBody, uint64_t* aLength) {
  mBody.Text().AppendLiteral("</D:multistatus>");
  return mBody.Finish(aBody, aLength);
}

nsresult WriteMultistatus(const MultistatusWriter& aWriter,
                          const std::vector<EntryAnswer>& aEntries, nsIInputStream** aBody,
                          uint64_t* aLength) {
  MultistatusDocument document(aWriter);
  for (const EntryAnswer& entry : aEntries) {
    nsresult rv = document.Add(entry);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return document.Finish(aBody, aLength);
}

nsresult WriteDavError(const nsAString& aCondition, nsIInputStream** aBody, uint32_t* aLength) {
  nsCString out;
  out.AppendLiteral(kDeclaration);
  out.AppendLiteral("<D:error xmlns:D=\"DAV:\"><D:");
  AppendEscapedXml(out, NS_ConvertUTF16toUTF8(aCondition));
  out.AppendLiteral("/></D:error>");
  return StreamOf(out, aBody, aLength);
}

}  // namespace vemto::httpengine
