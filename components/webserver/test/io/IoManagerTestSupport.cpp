/*
 * Builds a storage manager from preferences and turns its answers into plain values that a test
 * can compare. A test writes its mount-point records and device files, sets mSecurity if it wants
 * refusals, and then calls Start, which creates mManager; MountPoints and Entry go through that
 * manager and so need a successful Start. Files and zips are written directly below the fixture's
 * temporary folder, past the manager, so a test can arrange or check what lies on disk
 * independently of it.
 */
#include "IoManagerTestSupport.h"

#include <algorithm>
#include <filesystem>

#include "identity/nsWebserverPasswordContext.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "module/nsWebserverModule.h"
#include "nsIArray.h"
#include "nsIWebserverIOProvider.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"

namespace fs = std::filesystem;

// The module's own descriptor, linked in with its objects: the records
// name the providers by contract.
using vemto::webserver::kModule;

void IoManagerTest::SetUp() {
  IoTest::SetUp();
  ASSERT_EQ(NS_OK, kModule.loadProc());
  ASSERT_EQ(NS_OK, vemto::core::RegisterModule(&kModule));
  // The run tree's record, until a test asks for it.
  SetPref("vemto.webserver.io.mount-points.www.contract-id", std::string());
}

// The manager and the security stub are released before the base fixture is taken down, and the
// module is unloaded only after that.
void IoManagerTest::TearDown() {
  mManager = nullptr;
  mSecurity = nullptr;
  IoTest::TearDown();
  kModule.unloadProc();
}

// The type held by the variant picks the preference type: text, then number, and a bool is what
// remains. The assertions return from this method only, so a caller goes on after a failure.
void IoManagerTest::SetPref(const std::string& name, const PrefValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) {
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref(name.c_str(), text->c_str()));
  } else if (auto* number = std::get_if<int>(&value)) {
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref(name.c_str(), *number));
  } else {
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(name.c_str(), std::get<bool>(value)));
  }
}

// Writes only the keys given, so a key set earlier under the same name stays. The key "priority"
// of record "a" becomes "vemto.webserver.io.mount-points.a.priority".
void IoManagerTest::SetRecord(const std::string& name, const Record& record) {
  for (const auto& [key, value] : record) {
    SetPref("vemto.webserver.io.mount-points." + name + "." + key, value);
  }
}

Record IoManagerTest::FileRecord(const std::string& folder, const std::string& mountPoint,
                                 int priority) {
  // The contract is spelled as a std::string because, under the older conversion rules of
  // std::variant, a bare literal would become a bool here.
  return {{"contract-id", std::string("@vemto/webserver/fileioprovider;1")},
          {"base-uri", "file:///" + folder + "/"},
          {"temporary-directory", "file:///" + folder + "-tmp/"},
          {"mount-point", mountPoint},
          {"priority", priority}};
}

void IoManagerTest::SetLayeredRecords() {
  // This storage and "b" both sit at "/", so the priority, 10 against the default 0, decides which
  // one wins for a path they both hold.
  SetRecord("a", FileRecord("a", "/", 10));
  Record b = FileRecord("b", "/");
  b["can-write"] = false;
  SetRecord("b", b);
  SetRecord("media", FileRecord("m", "/media/"));
  SetRecord("deep", FileRecord("d", "/deep/er/"));
}

bool IoManagerTest::Start() {
  // The stub has to be registered before Init, during which the manager builds its first tree.
  // After a failed Init mManager is null again, so no half-started manager is left.
  if (mSecurity && NS_FAILED(vemto::test::StubSecurity::Register(mSecurity))) return false;
  mManager = new nsWebserverIOManager();
  if (NS_FAILED(mManager->Init())) {
    mManager = nullptr;
    return false;
  }
  return true;
}

std::vector<std::string> IoManagerTest::MountPoints() {
  std::vector<std::string> result;
  nsCOMPtr<nsIArray> providers;
  EXPECT_EQ(NS_OK, mManager->GetProviders(getter_AddRefs(providers)));
  uint32_t length = 0;
  if (!providers || NS_FAILED(providers->GetLength(&length))) return result;
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsIWebserverIOProvider> provider;
    EXPECT_EQ(NS_OK, providers->QueryElementAt(i, NS_GET_IID(nsIWebserverIOProvider),
                                               getter_AddRefs(provider)));
    nsString mountPoint;
    if (provider) {
      EXPECT_EQ(NS_OK, provider->GetMountPoint(mountPoint));
    }
    result.push_back(NS_ConvertUTF16toUTF8(mountPoint).get());
  }
  return result;
}

nsCOMPtr<nsIWebserverIOEntry> IoManagerTest::Entry(const char16_t* path, uint16_t flags,
                                                   nsIWebserverContext* context,
                                                   nsIWebserverIOTransaction* transaction) {
  nsCOMPtr<nsIWebserverIOEntry> entry;
  EXPECT_EQ(NS_OK, mManager->GetEntry(nsDependentString(path), context, transaction, flags,
                                      getter_AddRefs(entry)));
  return entry;
}

std::string IoManagerTest::Describe(nsIWebserverIOEntry* entry) {
  if (!entry) return "null";
  bool exists = false;
  bool isDirectory = false;
  (void)entry->GetExists(&exists);
  std::string kind;
  // A failing GetIsDirectory is what marks an entry as "missing"; a path that has a kind but
  // doesn't exist yet gives "file-missing" or "dir-missing".
  if (NS_FAILED(entry->GetIsDirectory(&isDirectory))) {
    kind = "missing";
  } else {
    nsString path;
    (void)entry->GetPath(path);
    kind = std::string(isDirectory ? "dir" : "file") + (exists ? "" : "-missing");
  }
  nsString path;
  (void)entry->GetPath(path);
  std::string text = kind + " " + NS_ConvertUTF16toUTF8(path).get();
  nsCOMPtr<nsIWebserverIOEntry> delegate;
  if (NS_SUCCEEDED(entry->GetDelegateEntry(getter_AddRefs(delegate))) && delegate) {
    nsCOMPtr<nsIFile> file;
    nsCOMPtr<nsIWebserverFileIOEntry> fileEntry = do_QueryInterface(delegate);
    nsAutoCString where;
    if (fileEntry && NS_SUCCEEDED(fileEntry->GetFile(getter_AddRefs(file)))) {
      (void)file->GetNativePath(where);
    }
    text += " -> " + std::string(where.get());
  }
  return text;
}

void IoManagerTest::WriteDeviceFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(PathOf(path)).parent_path());
  WriteWholeFile(PathOf(path), text);
}

void IoManagerTest::WriteZip(const std::string& path, const std::string& membersJson) {
  fs::create_directories(fs::path(PathOf(path)).parent_path());
  const std::string command =
      "python3 -c 'import sys, json, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
      "[z.writestr(n, d) for n, d in json.loads(sys.argv[2])]\n"
      "z.close()' " +
      PathOf(path) + " '" + membersJson + "'";
  // The script gets the zip's path and the JSON list as its arguments. It needs python3, and an
  // error in it gives a nonzero status, which fails the test.
  ASSERT_EQ(0, std::system(command.c_str()));
}

// True for folders too, which the listing tests rely on for deleted folders and their markers.
bool IoManagerTest::DeviceFileExists(const std::string& path) { return fs::exists(PathOf(path)); }

RefPtr<nsWebserverIOTransaction> IoManagerTest::NewTransaction() {
  RefPtr<nsWebserverIOTransactionManager> transactions = new nsWebserverIOTransactionManager();
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  return new nsWebserverIOTransaction(transactions, observers);
}

nsCOMPtr<nsIWebserverContext> IoManagerTest::ContextWith(const char16_t* property,
                                                         const char16_t* value) {
  RefPtr<nsWebserverPasswordContext> context = new nsWebserverPasswordContext();
  EXPECT_EQ(NS_OK, context->Init());
  EXPECT_EQ(NS_OK,
            context->SetPropertyAsAString(nsDependentString(property), nsDependentString(value)));
  return nsCOMPtr<nsIWebserverContext>(context.get());
}
