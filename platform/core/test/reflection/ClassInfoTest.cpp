// Class information built from a static table, reached through QueryInterface
// as components expose it.
#include <gtest/gtest.h>

#include <string>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIRunnable.h"
#include "vemto/ClassInfo.h"

namespace {

// One brace initialiser serves kTestCID and both class-information tables below, so Listed and
// Mapped carry the same CID.
#define TEST_CLASSINFO_CID                                                         \
  {                                                                                \
    0xe7380fd7, 0x7722, 0x4739, { 0x83, 0x12, 0x98, 0xd2, 0x7a, 0xbd, 0xe6, 0x6b } \
  }
constexpr nsCID kTestCID = TEST_CLASSINFO_CID;

// Answers through the list form of QueryInterface.
class Listed final : public nsIObserver, public nsIRunnable {
 public:
  // Both bases derive from nsISupports, so a Listed pointer must be cast to one of them before it
  // can stand for an nsISupports.
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t*) override { return NS_OK; }
  NS_IMETHOD Run() override { return NS_OK; }

 private:
  ~Listed() = default;
};

// The table names nsIRunnable first while the QueryInterface list names nsIObserver first. The
// difference lets the test tell that GetInterfaces reports this table and not the other list.
NS_IMPL_CLASSINFO(Listed, "Listed", nsIClassInfo::THREADSAFE | nsIClassInfo::SINGLETON_CLASSINFO,
                  TEST_CLASSINFO_CID, nsIRunnable, nsIObserver)
NS_IMPL_ISUPPORTS_CI(Listed, nsIObserver, nsIRunnable)

// Answers through an interface map, without a script class name.
class Mapped final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t*) override { return NS_OK; }

 private:
  ~Mapped() = default;
};

// A null name means the class has no scriptable helper: GetScriptableHelper then succeeds and
// hands back null.
NS_IMPL_CLASSINFO(Mapped, nullptr, 0, TEST_CLASSINFO_CID, nsIObserver)
NS_IMPL_ADDREF(Mapped)
NS_IMPL_RELEASE(Mapped)
NS_INTERFACE_MAP_BEGIN(Mapped)
NS_INTERFACE_MAP_ENTRY(nsIObserver)
NS_INTERFACE_MAP_ENTRY(nsISupports)
NS_INTERFACE_MAP_ENTRY_CLASSINFO(Mapped)
NS_INTERFACE_MAP_END

TEST(ClassInfo, ReportsTheTableWithCallerOwnedCopies) {
  RefPtr<Listed> object = new Listed();
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(static_cast<nsIObserver*>(object.get()));
  ASSERT_TRUE(info);
  // Asking through the other base must lead to the same class-information object, which the
  // pointer comparison checks.
  nsCOMPtr<nsIClassInfo> again = do_QueryInterface(static_cast<nsIRunnable*>(object.get()));
  EXPECT_EQ(info.get(), again.get());  // one object for the class

  uint32_t count = 0;
  nsID** iids = nullptr;
  ASSERT_EQ(NS_OK, info->GetInterfaces(&count, &iids));
  ASSERT_EQ(2u, count);
  EXPECT_TRUE(iids[0]->Equals(NS_GET_IID(nsIRunnable)));  // the table's order
  EXPECT_TRUE(iids[1]->Equals(NS_GET_IID(nsIObserver)));
  // The caller owns the array and each ID in it; the macro frees both, so it needs the count that
  // GetInterfaces returned.
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, iids);

  uint32_t flags = 0;
  ASSERT_EQ(NS_OK, info->GetFlags(&flags));
  // The two flags given in Listed's table, combined with OR.
  EXPECT_EQ(0x22u, flags);
  nsID* cid = nullptr;
  ASSERT_EQ(NS_OK, info->GetClassID(&cid));
  ASSERT_TRUE(cid);
  EXPECT_TRUE(cid->Equals(kTestCID));
  NS_Free(cid);
  // This form writes into the caller's storage, so unlike the GetClassID result there is nothing
  // to free.
  nsCID noAlloc{};
  EXPECT_EQ(NS_OK, info->GetClassIDNoAlloc(&noAlloc));
  EXPECT_TRUE(noAlloc.Equals(kTestCID));
  // The pointer starts as a non-null dummy, so finding null afterwards shows that GetContractID
  // wrote it.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(NS_OK, info->GetContractID(&text));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(NS_OK, info->GetClassDescription(&text));
  EXPECT_EQ(nullptr, text);

  nsCOMPtr<nsISupports> helper;
  ASSERT_EQ(NS_OK, info->GetScriptableHelper(getter_AddRefs(helper)));
  nsCOMPtr<nsIGenericLanguageHelper> language = do_QueryInterface(helper);
  ASSERT_TRUE(language);
  char* className = nullptr;
  ASSERT_EQ(NS_OK, language->GetClassName(&className));
  // The name is the second argument of NS_IMPL_CLASSINFO, handed out as a copy that the caller
  // frees.
  EXPECT_STREQ("Listed", className);
  NS_Free(className);
}

TEST(ClassInfo, InterfaceMapEntryAndAbsentHelper) {
  RefPtr<Mapped> object = new Mapped();
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(static_cast<nsIObserver*>(object.get()));
  ASSERT_TRUE(info);
  nsCOMPtr<nsISupports> helper;
  ASSERT_EQ(NS_OK, info->GetScriptableHelper(getter_AddRefs(helper)));
  // An absent helper is reported as NS_OK with a null pointer, so callers must test the pointer
  // and not just the result.
  EXPECT_FALSE(helper);
  // The class object itself still answers its own interfaces.
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(static_cast<nsIObserver*>(object.get()));
  EXPECT_EQ(static_cast<nsIObserver*>(object.get()), observer.get());
}

TEST(ClassInfo, GenericLanguageHelperCarriesNameAndFlags) {
  nsCOMPtr<nsISupports> helper;
  ASSERT_EQ(NS_OK, GetGenericLanguageHelper(getter_AddRefs(helper), "RadioHub", 7));
  nsCOMPtr<nsIGenericLanguageHelper> language = do_QueryInterface(helper);
  ASSERT_TRUE(language);
  uint32_t flags = 0;
  ASSERT_EQ(NS_OK, language->GetScriptableFlags(&flags));
  EXPECT_EQ(7u, flags);
  // A non-null dummy again: the refused call has to clear it, not merely return an error.
  nsISupports* none = reinterpret_cast<nsISupports*>(1);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, GetGenericLanguageHelper(&none, nullptr, 0));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, GetGenericLanguageHelper(nullptr, "X", 0));
}

}  // namespace
