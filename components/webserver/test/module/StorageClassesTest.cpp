// The storage classes that the module makes: what their Init needs, which
// interfaces they answer, and how their factories make them.
#include <cstdlib>
#include <string>
#include <vector>

#include "NetserverModuleFixture.h"
#include "mozilla/Module.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIWeakReference.h"
#include "nsIWebserverFileIOProvider.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOProvider.h"
#include "nsIWebserverIOTransaction.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsIWebserverMemoryIOProvider.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DataRecorder.h"

namespace {

// Copies the text before freeing it, because ToString hands over a buffer that the caller must
// release. A null buffer becomes an empty string, since a std::string can't be built from null.
std::string Text(const nsIID& aIID) {
  char* text = aIID.ToString();
  std::string result = text ? text : "";
  NS_Free(text);
  return result;
}

// Hands out the ordinary observer service itself, not a new object, so what is announced through
// the inter-process contract reaches observers added to "@mozilla.org/observer-service;1".
nsresult HostObserversPeer(nsISupports*, const nsIID& aIID, void** aResult) {
  return CallGetService("@mozilla.org/observer-service;1", aIID, aResult);
}
// Makes a new plain object on each call. It succeeds only for an interface that this object
// answers, so it serves where a peer merely has to exist.
nsresult PlainPeer(nsISupports*, const nsIID& aIID, void** aResult) {
  return CallCreateInstance("@mozilla.org/supports-PRBool;1", nullptr, aIID, aResult);
}
// Nulls the result before failing, so the caller is never left with a stale pointer, and returns a
// code distinct from out-of-memory that a test can recognise further up.
nsresult RefusingPeer(nsISupports*, const nsIID&, void** aResult) {
  *aResult = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

class StorageClassesTest : public NetserverModuleFixture {
 protected:
  // The storage security and inter-process observer services that the two
  // managers need come with their own subsystems; stand-ins serve here.
  void RegisterManagerPeers() {
    // The class IDs made up in this file differ only in their last byte (1, 2 and 3), which keeps
    // the registrations apart.
    const nsCID securityCID = {
        0x6a0d1c11, 0x2b4e, 0x4f5a, {0x8c, 0x2d, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};
    const nsCID observersCID = {
        0x6a0d1c11, 0x2b4e, 0x4f5a, {0x8c, 0x2d, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}};
    // ASSERT_EQ returns from the function it stands in, which must therefore be void; that is why
    // this is a helper without a result.
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(securityCID, "@vemto/webserver/security;1",
                                                      PlainPeer));
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(observersCID, "@vemto/ipc/observerservice;1",
                                                      HostObserversPeer));
  }
};

TEST_F(StorageClassesTest, EachClassAnswersItsInterfaces) {
  // Has to come before the first manager is created, because the managers look for these peers
  // while they are being made.
  RegisterManagerPeers();
  struct Row {
    const char* contract;
    std::vector<nsIID> answered;
    std::vector<nsIID> refused;
  };
  // Named once because it is expected of three classes and refused by the transaction manager.
  const nsIID weak = NS_GET_IID(nsISupportsWeakReference);
  // The refused lists matter as much as the answered ones: the two providers share
  // nsIWebserverIOProvider, and each must refuse the other's special interface.
  const Row kRows[] = {
      {"@vemto/webserver/iomanager;1",
       {NS_GET_IID(nsIWebserverIOManager), NS_GET_IID(nsIObserver), weak},
       {NS_GET_IID(nsIWebserverIOProvider)}},
      {"@vemto/webserver/iotransactionmanager;1",
       {NS_GET_IID(nsIWebserverIOTransactionManager)},
       {weak, NS_GET_IID(nsIObserver)}},
      {"@vemto/webserver/memoryioprovider;1",
       {NS_GET_IID(nsIWebserverIOProvider), NS_GET_IID(nsIWebserverMemoryIOProvider), weak},
       {NS_GET_IID(nsIWebserverFileIOProvider)}},
      {"@vemto/webserver/fileioprovider;1",
       {NS_GET_IID(nsIWebserverIOProvider), NS_GET_IID(nsIWebserverFileIOProvider), weak},
       {NS_GET_IID(nsIWebserverMemoryIOProvider)}},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.contract);
    nsresult rv = NS_ERROR_FAILURE;
    // Asked for as plain nsISupports, so that creation doesn't depend on any of the interfaces
    // checked below.
    nsCOMPtr<nsISupports> object = do_CreateInstance(row.contract, &rv);
    // Ends the test on failure, since the loops below dereference the object; the checks in them
    // only record a failure and go on to the next interface.
    ASSERT_EQ(NS_OK, rv);
    for (const nsIID& iid : row.answered) {
      nsCOMPtr<nsISupports> view;
      EXPECT_EQ(NS_OK, object->QueryInterface(iid, getter_AddRefs(view))) << Text(iid);
    }
    for (const nsIID& iid : row.refused) {
      nsCOMPtr<nsISupports> view;
      // Expects the exact code, so a QueryInterface that fails for some other reason doesn't count
      // as a refusal.
      EXPECT_EQ(NS_NOINTERFACE, object->QueryInterface(iid, getter_AddRefs(view))) << Text(iid);
    }
  }
}

// The memory provider needs the IO service; its factory answers the
// failure itself, not an out-of-memory code.
TEST_F(StorageClassesTest, TheMemoryProviderAnswersTheFailureOfItsInit) {
  const nsCID refusingCID = {
      0x6a0d1c11, 0x2b4e, 0x4f5a, {0x8c, 0x2d, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03}};
  // Puts the refusing factory under the IO service's contract, so the request for that service
  // during creation fails with NS_ERROR_NOT_AVAILABLE.
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(
                       refusingCID, "@mozilla.org/network/io-service;1", RefusingPeer));
  // Starts as success, so the check below passes only if the creation really wrote the failure.
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> provider = do_CreateInstance("@vemto/webserver/memoryioprovider;1", &rv);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, rv);
  EXPECT_FALSE(provider);
  // The file provider has no Init and needs nothing.
  nsCOMPtr<nsISupports> files = do_CreateInstance("@vemto/webserver/fileioprovider;1", &rv);
  // rv still held the memory provider's failure before this creation, so NS_OK here was written by
  // the file provider's own.
  EXPECT_EQ(NS_OK, rv);
}

// Each request for a provider makes a new one: every mount point has its
// own. The memory provider's factory runs its Init (so the table spells
// keys at once); the file provider waits for the storage tree's.
TEST_F(StorageClassesTest, ProvidersAreMadeAfreshForEveryRequest) {
  for (const char* contract :
       {"@vemto/webserver/memoryioprovider;1", "@vemto/webserver/fileioprovider;1"}) {
    SCOPED_TRACE(contract);
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsIWebserverIOProvider> first = do_CreateInstance(contract, &rv);
    ASSERT_EQ(NS_OK, rv);
    nsCOMPtr<nsIWebserverIOProvider> second = do_CreateInstance(contract, &rv);
    ASSERT_EQ(NS_OK, rv);
    // Both are still held at this point, so the second can't have been given the first one's
    // address again after a release.
    EXPECT_NE(first.get(), second.get());
  }

  nsCOMPtr<nsIWebserverMemoryIOProvider> memory =
      do_CreateInstance("@vemto/webserver/memoryioprovider;1");
  ASSERT_TRUE(memory);
  // Added with a plain space and asked for below as "a%20b.txt": the entry is found only if the
  // table's key is in the escaped spelling.
  ASSERT_EQ(NS_OK, memory->AddEntry(u"a b.txt"_ns, "x"_ns));
  nsCOMPtr<nsIWebserverIOEntry> entry;
  ASSERT_EQ(NS_OK, memory->ConstructEntry(u"a%20b.txt"_ns, false, nullptr, nullptr,
                                          getter_AddRefs(entry)));
  bool exists = false;
  // A successful ConstructEntry is not taken as proof that the entry was found; exists starts
  // false and has to be set by the entry.
  EXPECT_EQ(NS_OK, entry->GetExists(&exists));
  EXPECT_TRUE(exists);

  nsCOMPtr<nsIWebserverIOProvider> files = do_CreateInstance("@vemto/webserver/fileioprovider;1");
  ASSERT_TRUE(files);
  // The same instance is asked again for the same name after Init, so the two answers differ only
  // through that call.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED,
            files->ConstructEntry(u"a"_ns, false, nullptr, nullptr, getter_AddRefs(entry)));
  const std::string spec = "file://" + mTemp + "/files/";
  ASSERT_EQ(NS_OK, files->Init(nullptr, nsCString(spec.c_str()), u"/f/"_ns, u""_ns, false, false));
  EXPECT_EQ(NS_OK, files->ConstructEntry(u"a"_ns, false, nullptr, nullptr, getter_AddRefs(entry)));
}

// The manager's transactions announce their changes on the inter-process
// observer service that the manager's Init takes.
TEST_F(StorageClassesTest, TransactionsAnnounceOnTheInterProcessObserverService) {
  RegisterManagerPeers();
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  ASSERT_TRUE(observers);
  // Keeps the data of each notification it receives, for the comparison at the end.
  RefPtr<vemto::test::DataRecorder> recorder = new vemto::test::DataRecorder();
  // The false asks for a strong reference: the service keeps the recorder alive until it is
  // removed below.
  ASSERT_EQ(NS_OK, observers->AddObserver(recorder, "webserver.file.mkcol", false));

  nsCOMPtr<nsIWebserverIOProvider> files = do_CreateInstance("@vemto/webserver/fileioprovider;1");
  ASSERT_TRUE(files);
  const std::string spec = "file://" + mTemp + "/files/";
  ASSERT_EQ(NS_OK, files->Init(nullptr, nsCString(spec.c_str()), u"/f/"_ns, u""_ns, false, false));
  nsCOMPtr<nsIWebserverIOEntry> entry;
  // The name is relative to the provider's mount point "/f/", whereas Mkcol below is given the
  // full path "/f/new/".
  ASSERT_EQ(NS_OK,
            files->ConstructEntry(u"new/"_ns, true, nullptr, nullptr, getter_AddRefs(entry)));

  // Fetched only after the peers are registered, because its Init takes the inter-process observer
  // service, here the one the recorder listens on.
  nsCOMPtr<nsIWebserverIOTransactionManager> manager =
      do_GetService("@vemto/webserver/iotransactionmanager;1");
  ASSERT_TRUE(manager);
  nsCOMPtr<nsIWebserverIOTransaction> transaction;
  ASSERT_EQ(NS_OK, manager->CreateAnonymousTransaction(getter_AddRefs(transaction)));
  ASSERT_EQ(NS_OK, transaction->Mkcol(u"/f/new/"_ns, entry));
  ASSERT_EQ(NS_OK, transaction->Commit());
  observers->RemoveObserver(recorder, "webserver.file.mkcol");
  // Comparing the whole list demands exactly one announcement, carrying the full path "/f/new/"
  // and not the provider's "new/".
  EXPECT_EQ(std::vector<std::string>{"{dest:\"/f/new/\"}"}, recorder->data);
}

}  // namespace
