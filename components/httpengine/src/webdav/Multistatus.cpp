#include "webdav/Multistatus.h"

#include <array>
#include <string_view>

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIHttpdLockToken.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "vemto/XmlUtils.h"
#include "webdav/MainThreadCall.h"

namespace vemto::httpengine {
namespace {

const nsLiteralString kDav(u"DAV:");

struct Bucket {
  uint16_t status;
  const char16_t* line;
  nsCOMPtr<nsIDOMElement> propstat;
  nsCOMPtr<nsIDOMElement> prop;
};

// One "D:response": its property elements go into the "D:propstat" of their
// status, made on first use and attached, in status order, by Finish.
class ResponseWriter {
 public:
  ResponseWriter(const MultistatusWriter& aWriter, nsIDOMDocument* aDocument,
                 const EntryAnswer& aEntry)
      : mWriter(aWriter), mDocument(aDocument), mEntry(aEntry) {}

  nsresult Write(nsIDOMElement* aMultistatus);

 private:
  nsresult Property(const PropertyResult& result);
  nsresult Element(uint16_t status, const WantedProperty& property, nsIDOMElement** element);
  // A value that may be missing: 200 with its text, else left out of an
  // allprop answer and 404 in any other.
  nsresult Optional(const WantedProperty& property, bool present, const nsAString& value);
  nsresult Text(uint16_t status, const WantedProperty& property, const nsAString& value);
  nsresult LockDiscovery(nsIDOMElement* element);
  bool ContentType(nsACString& type) const;

  const MultistatusWriter& mWriter;
  nsIDOMDocument* mDocument;
  const EntryAnswer& mEntry;
  std::array<Bucket, 5> mBuckets = {{
      {200, u"HTTP/1.1 200 OK", nullptr, nullptr},
      {404, u"HTTP/1.1 404 Not Found", nullptr, nullptr},
      {403, u"HTTP/1.1 403 Forbidden", nullptr, nullptr},
      {409, u"HTTP/1.1 409 Conflict", nullptr, nullptr},
      {424, u"HTTP/1.1 424 Failed Dependency", nullptr, nullptr},
  }};
};

nsresult ResponseWriter::Write(nsIDOMElement* aMultistatus) {
  nsCOMPtr<nsIDOMElement> response, href;
  nsresult rv = CreateAndAddElementNS(mDocument, aMultistatus, kDav, u"D:response"_ns,
                                      getter_AddRefs(response));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = CreateAndAddElementNS(mDocument, response, kDav, u"D:href"_ns, getter_AddRefs(href));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddTextToNode(mDocument, href, NS_ConvertASCIItoUTF16(mEntry.href));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const PropertyResult& result : mEntry.results) {
    rv = Property(result);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (Bucket& bucket : mBuckets) {
    if (!bucket.propstat) continue;
    nsCOMPtr<nsIDOMNode> appended;
    rv = response->AppendChild(bucket.propstat, getter_AddRefs(appended));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIDOMElement> status;
    rv = CreateAndAddElementNS(mDocument, bucket.propstat, kDav, u"D:status"_ns,
                               getter_AddRefs(status));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = AddTextToNode(mDocument, status, nsDependentString(bucket.line));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ResponseWriter::Element(uint16_t aStatus, const WantedProperty& aProperty,
                                 nsIDOMElement** aElement) {
  Bucket* bucket = nullptr;
  for (Bucket& candidate : mBuckets) {
    if (candidate.status == aStatus) bucket = &candidate;
  }
  NS_ENSURE_TRUE(bucket, NS_ERROR_UNEXPECTED);
  nsresult rv;
  if (!bucket->propstat) {
    rv = mDocument->CreateElementNS(kDav, u"D:propstat"_ns, getter_AddRefs(bucket->propstat));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CreateAndAddElementNS(mDocument, bucket->propstat, kDav, u"D:prop"_ns,
                               getter_AddRefs(bucket->prop));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return CreateAndAddElementNS(mDocument, bucket->prop, aProperty.ns, aProperty.qualifiedName,
                               aElement);
}

nsresult ResponseWriter::Text(uint16_t aStatus, const WantedProperty& aProperty,
                              const nsAString& aValue) {
  nsCOMPtr<nsIDOMElement> element;
  nsresult rv = Element(aStatus, aProperty, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  if (aValue.IsEmpty()) return NS_OK;
  return AddTextToNode(mDocument, element, aValue);
}

nsresult ResponseWriter::Optional(const WantedProperty& aProperty, bool aPresent,
                                  const nsAString& aValue) {
  if (aPresent) return Text(200, aProperty, aValue);
  if (mWriter.allprop) return NS_OK;
  return Text(404, aProperty, u""_ns);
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

nsresult ResponseWriter::LockDiscovery(nsIDOMElement* aElement) {
  NS_ENSURE_TRUE(mWriter.locks, NS_ERROR_NOT_INITIALIZED);
  uint32_t count = 0;
  nsIHttpdLockToken** locks = nullptr;
  nsresult rv = mWriter.locks->GetLockTokens(mWriter.context, mEntry.path, &count, &locks);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < count && NS_SUCCEEDED(rv); ++i) {
    rv = locks[i]->AddToLockDiscovery(mDocument, aElement);
  }
  NS_FREE_XPCOM_ISUPPORTS_POINTER_ARRAY(count, locks);
  return rv;
}

nsresult ResponseWriter::Property(const PropertyResult& aResult) {
  const WantedProperty& property = *aResult.property;
  if (mWriter.patch) return Text(aResult.status, property, u""_ns);
  const PropertyDefinition* row = property.definition;
  if (!row || row->loaded) return Optional(property, aResult.loaded, aResult.value);

  nsCOMPtr<nsIDOMElement> element;
  nsresult rv = NS_OK;
  switch (row->role) {
    case PropertyRole::ResourceType:
      rv = Element(200, property, getter_AddRefs(element));
      NS_ENSURE_SUCCESS(rv, rv);
      if (mEntry.isDirectory) {
        rv = CreateAndAddElementNS(mDocument, element, kDav, u"collection"_ns, nullptr);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // What the service adds is its own affair; its failure changes nothing.
      if (mWriter.security) {
        (void)mWriter.security->AddResourceTypes(mEntry.path, mWriter.context, mDocument, element);
      }
      return NS_OK;
    case PropertyRole::ContentType: {
      nsAutoCString type;
      const bool present = ContentType(type);
      return Optional(property, present, NS_ConvertASCIItoUTF16(type));
    }
    case PropertyRole::LockDiscovery:
      rv = Element(200, property, getter_AddRefs(element));
      NS_ENSURE_SUCCESS(rv, rv);
      return LockDiscovery(element);
    case PropertyRole::SupportedLock:
      NS_ENSURE_TRUE(mWriter.locks, NS_ERROR_NOT_INITIALIZED);
      rv = Element(200, property, getter_AddRefs(element));
      NS_ENSURE_SUCCESS(rv, rv);
      return mWriter.locks->AddToSupportedLock(mDocument, element);
    case PropertyRole::Privileges:
      rv = Element(200, property, getter_AddRefs(element));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = CreateAndAddElementNS(mDocument, element, kDav, u"D:read"_ns, nullptr);
      NS_ENSURE_SUCCESS(rv, rv);
      if (mWriter.security) {
        (void)mWriter.security->AddPrivileges(mEntry.path, mWriter.context, mDocument, element);
      }
      return NS_OK;
    case PropertyRole::HiddenResources:
      switch (mEntry.hidden) {
        case HiddenState::Unknown:
          return Text(404, property, u""_ns);
        case HiddenState::Some:
          return Text(200, property, u"true"_ns);
        case HiddenState::None:
          return Text(200, property, u"false"_ns);
      }
      return NS_ERROR_UNEXPECTED;
    default:
      return Optional(property, aResult.loaded, aResult.value);
  }
}

nsresult WriteMultistatusHere(const MultistatusWriter& aWriter,
                              const std::vector<EntryAnswer>& aEntries, nsIInputStream** aBody,
                              uint32_t* aLength) {
  nsCOMPtr<nsIDOMDocument> document;
  nsresult rv = CreateXMLDocument(getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMElement> multistatus;
  rv = CreateAndAddElementNS(document, document, kDav, u"D:multistatus"_ns,
                             getter_AddRefs(multistatus));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const EntryAnswer& entry : aEntries) {
    rv = ResponseWriter(aWriter, document, entry).Write(multistatus);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return SerializeAndGetStream(document, aLength, aBody);
}

nsresult WriteDavErrorHere(const nsAString& aCondition, nsIInputStream** aBody, uint32_t* aLength) {
  nsCOMPtr<nsIDOMDocument> document;
  nsresult rv = CreateXMLDocument(getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMElement> error;
  rv = CreateAndAddElementNS(document, document, kDav, u"D:error"_ns, getter_AddRefs(error));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = CreateAndAddElementNS(document, error, kDav, u"D:"_ns + aCondition, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return SerializeAndGetStream(document, aLength, aBody);
}

}  // namespace

nsresult WriteMultistatus(const MultistatusWriter& aWriter,
                          const std::vector<EntryAnswer>& aEntries, nsIInputStream** aBody,
                          uint32_t* aLength) {
  return CallOnMainThread([&] { return WriteMultistatusHere(aWriter, aEntries, aBody, aLength); });
}

nsresult WriteDavError(const nsAString& aCondition, nsIInputStream** aBody, uint32_t* aLength) {
  return CallOnMainThread([&] { return WriteDavErrorHere(aCondition, aBody, aLength); });
}

}  // namespace vemto::httpengine
