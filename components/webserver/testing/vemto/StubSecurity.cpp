/*
 * Stands in for the storage security service and answers from sets that a test fills. The Check
 * methods funnel into Answer, which matches the path and the "<question> <path>" text against
 * those sets and notes change questions under a lock. Register puts one shared object behind the
 * service's contract, so the test and the code under test work on the same instance.
 */
#include "vemto/StubSecurity.h"

#include "mozilla/RefPtr.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/XmlUtils.h"

namespace vemto::test {

NS_IMPL_ISUPPORTS(StubSecurity, nsIWebserverSecurity)

namespace {

// This strong reference keeps the stub alive until another is registered, even if the test drops
// its own.
RefPtr<StubSecurity> gRegistered;

nsresult Construct(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  if (!gRegistered) return NS_ERROR_NOT_AVAILABLE;
  // Hands out the registered object itself, not a new one, so its notes stay readable through the
  // test's pointer.
  return gRegistered->QueryInterface(aIID, aResult);
}

}  // namespace

nsresult StubSecurity::Register(StubSecurity* aSecurity) {
  static const nsCID kSecurityCID = NS_WEBSERVERSECURITY_CID;
  // Construct reads this pointer at each creation, so a later Register swaps the stub. Registering
  // null makes creation answer NS_ERROR_NOT_AVAILABLE.
  gRegistered = aSecurity;
  return vemto::core::RegisterConstructor(kSecurityCID, NS_WEBSERVERSECURITY_CONTRACTID, Construct);
}

void StubSecurity::RefuseChanges(const std::string& aPath) {
  // The trailing space matters: "write " plus "/a" must equal the "write /a" that Answer builds.
  // "access" is left out, so the path stays visible.
  for (const char* question : {"create ", "rename ", "delete ", "write "})
    refused.insert(question + aPath);
}

std::vector<std::string> StubSecurity::Asked() {
  // The copy is made while the lock is held, so the caller can walk it while other threads go on
  // asking.
  std::lock_guard guard(mLock);
  return mAsked;
}

void StubSecurity::ClearAsked() {
  std::lock_guard guard(mLock);
  mAsked.clear();
}

nsresult StubSecurity::Answer(const char* aQuestion, const nsAString& aPath, bool* aAllowed) {
  const std::string path = NS_ConvertUTF16toUTF8(aPath).get();
  // The inner parentheses make a std::string first; two plain character pointers could not be
  // added.
  const std::string asked = aQuestion + (" " + path);
  // Leaves before the question is noted: a failing path does not appear in Asked(), and aAllowed
  // is not written.
  if (failing.count(path)) return NS_ERROR_FAILURE;
  if (std::string(aQuestion) != "access") {
    {
      // The lock ends with this block, before onAsked runs. std::mutex is not recursive, so a
      // callback that calls Asked() or ClearAsked() would otherwise lock it twice.
      std::lock_guard guard(mLock);
      mAsked.push_back(asked);
    }
    if (onAsked) onAsked(asked);
  }
  *aAllowed = !refused.count(path) && !refused.count(asked);
  return NS_OK;
}

NS_IMETHODIMP StubSecurity::CheckAccess(const nsAString& aPath, nsIWebserverContext*,
                                        bool* aAllowed) {
  return Answer("access", aPath, aAllowed);
}
NS_IMETHODIMP StubSecurity::CheckCreate(const nsAString& aPath, nsIWebserverContext*,
                                        bool* aAllowed) {
  return Answer("create", aPath, aAllowed);
}
NS_IMETHODIMP StubSecurity::CheckRename(const nsAString& aPath, nsIWebserverContext*,
                                        bool* aAllowed) {
  return Answer("rename", aPath, aAllowed);
}
NS_IMETHODIMP StubSecurity::CheckDelete(const nsAString& aPath, nsIWebserverContext*,
                                        bool* aAllowed) {
  return Answer("delete", aPath, aAllowed);
}
NS_IMETHODIMP StubSecurity::CheckWrite(const nsAString& aPath, nsIWebserverContext*,
                                       bool* aAllowed) {
  return Answer("write", aPath, aAllowed);
}
NS_IMETHODIMP StubSecurity::AddPrivileges(const nsAString&, nsIWebserverContext*,
                                          nsIDOMDocument* aDocument, nsIDOMElement* aElement) {
  if (!addsProperties) return NS_OK;
  return CreateAndAddElementNS(aDocument, aElement, u"DAV:"_ns, u"D:write"_ns, nullptr);
}
NS_IMETHODIMP StubSecurity::AddResourceTypes(const nsAString&, nsIWebserverContext*,
                                             nsIDOMDocument* aDocument, nsIDOMElement* aElement) {
  if (!addsProperties) return NS_OK;
  return CreateAndAddElementNS(aDocument, aElement, u"urn:test"_ns, u"t:signage"_ns, nullptr);
}

}  // namespace vemto::test
