// Outside bytes as the XML body of PROPFIND, PROPPATCH, LOCK and UNLOCK:
// each reader fails cleanly or gives what it read, and the properties a
// PROPFIND names, answered with their own names as values, make a
// multistatus that parses again.
#include <vector>

#include "FuzzEnvironment.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMParser.h"
#include "nsIInputStream.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "webdav/LockXml.h"
#include "webdav/Multistatus.h"
#include "webdav/PropertyXml.h"

namespace {

nsCOMPtr<nsIInputStream> Stream(const uint8_t* data, size_t size) {
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(data),
                                      int32_t(size)))) {
    return nullptr;
  }
  return stream;
}

// The answer to the properties as text, parsed again.
void CheckAnswer(const std::vector<vemto::httpengine::WantedProperty>& wanted, bool patch) {
  vemto::httpengine::EntryAnswer entry;
  entry.href.AssignLiteral("/a%20b.txt");
  entry.path.AssignLiteral("/a b.txt");
  for (const auto& property : wanted) {
    vemto::httpengine::PropertyResult result;
    result.property = &property;
    result.loaded = true;
    result.value = property.qualifiedName + property.value;
    result.status = 424;
    entry.results.push_back(result);
  }
  std::vector<vemto::httpengine::EntryAnswer> entries;
  entries.push_back(std::move(entry));
  vemto::httpengine::MultistatusWriter writer;
  writer.patch = patch;
  nsCOMPtr<nsIInputStream> body;
  uint64_t length = 0;
  // Without a lock provider the lock properties fail the answer; any other
  // answer must be XML.
  if (NS_FAILED(
          vemto::httpengine::WriteMultistatus(writer, entries, getter_AddRefs(body), &length))) {
    return;
  }
  static nsCOMPtr<nsIDOMParser> parser = do_CreateInstance("@mozilla.org/xmlextras/domparser;1");
  FuzzCheck(parser, "the parser exists");
  nsCOMPtr<nsIDOMDocument> document;
  FuzzCheck(NS_SUCCEEDED(parser->ParseFromStream(body, "UTF-8", int32_t(length), "application/xml",
                                                 getter_AddRefs(document))),
            "a multistatus answer is well-formed XML");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  std::vector<vemto::httpengine::WantedProperty> wanted;
  vemto::httpengine::PropfindAsk ask = vemto::httpengine::PropfindAsk::Named;
  if (nsCOMPtr<nsIInputStream> stream = Stream(data, size);
      stream && NS_SUCCEEDED(vemto::httpengine::ParsePropfind(stream, wanted, ask))) {
    FuzzCheck(ask == vemto::httpengine::PropfindAsk::Named || wanted.empty(),
              "allprop and propname name no property");
    CheckAnswer(wanted, false);
  }
  if (nsCOMPtr<nsIInputStream> stream = Stream(data, size);
      stream && NS_SUCCEEDED(vemto::httpengine::ParsePropertyUpdate(stream, wanted))) {
    CheckAnswer(wanted, true);
  }
  vemto::httpengine::LockRequest request;
  nsAutoString owner;
  if (nsCOMPtr<nsIInputStream> stream = Stream(data, size)) {
    if (NS_SUCCEEDED(vemto::httpengine::ParseLockInfo(stream, request, owner))) {
      FuzzCheck(!owner.IsEmpty(), "a lock has an owner");
    }
  }
  bool commit = false;
  if (nsCOMPtr<nsIInputStream> stream = Stream(data, size)) {
    (void)vemto::httpengine::ParseTransactionInfo(stream, commit);
  }
  return 0;
}
