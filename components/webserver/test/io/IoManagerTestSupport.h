// Storage manager tests: mount-point records written as preferences, a
// manager started over them, and questions about the tree it built. The
// device root is the fixture's temporary folder, so the records' file URLs
// ("file:///a/") name folders in it. The run tree's own mount point is
// switched off unless a test wants it.
#ifndef WEBSERVER_TEST_IOMANAGERTESTSUPPORT_H
#define WEBSERVER_TEST_IOMANAGERTESTSUPPORT_H

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "IoTestSupport.h"
#include "io/nsWebserverIOManager.h"
#include "io/transaction/nsWebserverIOTransaction.h"
#include "nsIWebserverContext.h"
#include "vemto/StubSecurity.h"

using PrefValue = std::variant<std::string, int, bool>;
using Record = std::map<std::string, PrefValue>;

class IoManagerTest : public IoTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes "vemto.webserver.io.mount-points.<name>.<key>" for each key.
  void SetRecord(const std::string& name, const Record& record);
  // A file storage record at the device folder `folder` with its own
  // temporary folder, readable and writable unless the record says
  // otherwise.
  Record FileRecord(const std::string& folder, const std::string& mountPoint, int priority = 0);
  void SetPref(const std::string& name, const PrefValue& value);
  // Two storages at "/" in the device folders "a" (writable, priority 10)
  // and "b" (read-only), and two more at "/media/" and "/deep/er/".
  void SetLayeredRecords();
  std::string InA(const std::string& path) { return PathOf("a/" + path); }

  // Starts the manager (its first rebuild runs here); false on failure.
  bool Start();
  // The mount points of the mounted providers, the lowest precedence first.
  std::vector<std::string> MountPoints();

  nsCOMPtr<nsIWebserverIOEntry> Entry(const char16_t* path, uint16_t flags = 0,
                                      nsIWebserverContext* context = nullptr,
                                      nsIWebserverIOTransaction* transaction = nullptr);
  // What the entry is: "missing", "dir", "file" (existing) or "file-missing",
  // then "->" and its delegate's path and kind when it has one.
  static std::string Describe(nsIWebserverIOEntry* entry);
  // The device folder's file, for putting files in place.
  void WriteDeviceFile(const std::string& path, const std::string& text);
  bool DeviceFileExists(const std::string& path);
  // Writes a zip file of the device folder with the members of a JSON list
  // of [name, data] pairs.
  void WriteZip(const std::string& path, const std::string& membersJson);
  // A transaction of its own manager, announcing on the host's observers.
  RefPtr<nsWebserverIOTransaction> NewTransaction();
  nsCOMPtr<nsIWebserverContext> ContextWith(const char16_t* property, const char16_t* value);

  RefPtr<nsWebserverIOManager> mManager;
  RefPtr<vemto::test::StubSecurity> mSecurity;  // registered when a test sets it before Start
};

#endif
