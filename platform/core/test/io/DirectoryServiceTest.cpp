// The directory service's keys, and callers' own definitions.
#include <cstdlib>
#include <string>

#include "IoTestFixture.h"
#include "nsDirectoryServiceUtils.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsSupportsPrimitives.h"

namespace {

// Answers the key's path, or an empty string when the lookup gives no folder; the lookup's own
// result goes to `rv`, so callers can check the two separately.
std::string SpecialPath(const char* key, nsresult* rv) {
  nsCOMPtr<nsIFile> dir;
  *rv = NS_GetSpecialDirectory(key, getter_AddRefs(dir));
  if (!dir) return std::string();
  nsAutoCString path;
  dir->GetNativePath(path);
  return std::string(path.get(), path.Length());
}

class DirectoryServiceTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    if (const char* tmp = std::getenv("TMPDIR")) mSavedTmp = tmp, mHadTmp = true;
  }
  // The environment belongs to the whole process, so without this a later test would still see the
  // scratch folder or the missing variable.
  void TearDown() override {
    if (mHadTmp)
      setenv("TMPDIR", mSavedTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    IoTest::TearDown();
  }

 private:
  std::string mSavedTmp;
  // Tells an unset TMPDIR from one set to an empty string, which `mSavedTmp` alone cannot do.
  bool mHadTmp = false;
};

TEST_F(DirectoryServiceTest, WellKnownKeysNameTheHostsFolders) {
  setenv("TMPDIR", Scratch("tmp").c_str(), 1);
  struct Case {
    const char* key;
    std::string path;
  } cases[] = {
      {"ProfD", ProfileDir()},
      {"TmpD", Scratch("tmp")},
      {"CurProcD", RunTreeDir()},
      {"XCurProcD", RunTreeDir()},
      {"GreD", RunTreeDir()},
      {"ARes", RunTreeDir()},
      {"DefRt", RunTreeDir() + "/defaults"},
      {"PrfDef", RunTreeDir() + "/defaults"},
  };
  for (const auto& c : cases) {
    nsresult rv;
    EXPECT_EQ(c.path, SpecialPath(c.key, &rv)) << c.key;
    EXPECT_EQ(NS_OK, rv) << c.key;
  }
  // TmpD follows the variable at each lookup: the same key that just gave the scratch folder must
  // now give /tmp.
  unsetenv("TMPDIR");
  nsresult rv;
  EXPECT_EQ("/tmp", SpecialPath("TmpD", &rv));
  EXPECT_EQ("", SpecialPath("NoSuchKey", &rv));
  EXPECT_TRUE(NS_FAILED(rv));
}

TEST_F(DirectoryServiceTest, EachCallerGetsItsOwnCopy) {
  nsCOMPtr<nsIFile> first;
  ASSERT_EQ(NS_OK, NS_GetSpecialDirectory("ProfD", getter_AddRefs(first)));
  // AppendNative changes the object in place, so if the service handed out a shared one, the next
  // lookup would end in "/changed".
  first->AppendNative("changed"_ns);
  nsresult rv;
  EXPECT_EQ(ProfileDir(), SpecialPath("ProfD", &rv));
}

TEST_F(DirectoryServiceTest, DefinedKeysCanBeSetTestedAndUndefined) {
  nsCOMPtr<nsIProperties> service = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  // Starts as true so that the check for false proves Has wrote its answer.
  bool has = true;
  EXPECT_EQ(NS_OK, service->Has("MyD", &has));
  EXPECT_FALSE(has);
  ASSERT_EQ(NS_OK, service->Set("MyD", FileAt(Scratch("mine"))));
  // A second Set is refused, not taken as an overwrite; the lookup below must still give "mine".
  EXPECT_EQ(NS_ERROR_FAILURE, service->Set("MyD", FileAt(Scratch("other"))));
  EXPECT_EQ(NS_OK, service->Has("MyD", &has));
  EXPECT_TRUE(has);
  nsresult rv;
  EXPECT_EQ(Scratch("mine"), SpecialPath("MyD", &rv));

  // A definition takes the place of a well-known folder, until undefined.
  ASSERT_EQ(NS_OK, service->Set("TmpD", FileAt(Scratch("own-tmp"))));
  EXPECT_EQ(Scratch("own-tmp"), SpecialPath("TmpD", &rv));
  ASSERT_EQ(NS_OK, service->Undefine("TmpD"));
  // Only the difference is checked, because the folder that returns depends on the TMPDIR the
  // tests were started with.
  EXPECT_NE(Scratch("own-tmp"), SpecialPath("TmpD", &rv));

  uint32_t count = 0;
  char** keys = nullptr;
  ASSERT_EQ(NS_OK, service->GetKeys(&count, &keys));
  // Copies the names, since the next line frees the strings along with their array.
  std::vector<std::string> names(keys, keys + count);
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, keys);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "MyD"));
  // ProfD was not set here, so the list must hold well-known keys as well as defined ones.
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "ProfD"));

  ASSERT_EQ(NS_OK, service->Undefine("MyD"));
  EXPECT_EQ(NS_ERROR_FAILURE, service->Undefine("MyD"));
  // Unlike TmpD, MyD has no well-known folder to fall back on.
  EXPECT_EQ("", SpecialPath("MyD", &rv));

  // Values that are not files come back as they were set.
  RefPtr<nsSupportsCString> value = new nsSupportsCString("text"_ns);
  ASSERT_EQ(NS_OK, service->Set("Text", value));
  nsCOMPtr<nsISupportsCString> back;
  ASSERT_EQ(NS_OK, service->Get("Text", NS_GET_IID(nsISupportsCString), getter_AddRefs(back)));
  nsAutoCString text;
  back->GetData(text);
  EXPECT_TRUE(text.EqualsLiteral("text"));
}

}  // namespace
