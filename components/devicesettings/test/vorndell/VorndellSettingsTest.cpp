// The content-management server and the application identity: defaults and
// stored values through both interfaces, what the setters write (each saved
// before it answers), stored ports of every width, and refused input.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SettingsTestFixture.h"
#include "nsString.h"
#include "vorndell/uiVorndell.h"

namespace {

// The tests seed and read the store under these literal keys, not through the area, so a key that
// changes in the area alone makes the filled rows fail.
constexpr char kName[] = "extensions.lastAppName";
constexpr char kVersion[] = "extensions.lastAppVersion";
constexpr char kEnable[] = "vemto.app-profile.richmedia-player.*.*.*.vornDell.enable";
constexpr char kHost[] = "vemto.app-profile.richmedia-player.*.*.*.vornDell.hostname";
constexpr char kPort[] = "vemto.app-profile.richmedia-player.*.*.*.vornDell.http-port";

// The status becomes its number as text, so that one string can hold both status and output: NS_OK
// with the default server reads "0 localhost:80".
std::string Result(nsresult rv) { return std::to_string(uint32_t(rv)); }

class VorndellSettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  // The area is released before the base fixture is torn down, so it never outlives what the base
  // set up for it.
  void TearDown() override {
    mArea = nullptr;
    SettingsTestFixture::TearDown();
  }

 public:  // the rows of the tables call these
  // Built on first use, so a test can fill or remove the preferences before the area exists. The
  // pointer is borrowed from mArea; setting mArea to null makes the next call build a new object.
  uiIVorndell* Area() {
    if (!mArea) mArea = new uiVorndell();
    return mArea;
  }
  std::string Server() {
    // The start values "old" and 1 differ from any expected answer, so an output that GetServer
    // left unwritten shows as "old:1".
    nsAutoCString host("old");
    uint16_t port = 1;
    nsresult rv = Area()->GetServer(host, &port);
    return Result(rv) + " " + host.get() + ":" + std::to_string(port);
  }

 protected:
  nsCOMPtr<uiIVorndell> mArea;
};

TEST_F(VorndellSettingsTest, EachOperationOnAnEmptyAndAFilledStore) {
  const struct {
    const char* name;
    std::function<std::string(VorndellSettingsTest*)> call;
    // Both strings hold the status number, then the output. `saves` tells whether the call is to
    // change the preferences file.
    const char* empty;
    const char* filled;
    bool saves;
  } rows[] = {
      {"GetName",
       [](VorndellSettingsTest* t) {
         // The name is asked through the second interface of the same object, reached by
         // QueryInterface.
         nsCOMPtr<uiIAppli> appli = do_QueryInterface(t->Area());
         nsAutoCString name("old");
         return Result(appli->GetName(name)) + " " + name.get();
       },
       "0 ", "0 player", false},
      {"GetVersion",
       [](VorndellSettingsTest* t) {
         nsAutoCString version("old");
         return Result(t->Area()->GetVersion(version)) + " " + version.get();
       },
       "0 ", "0 4.2.1", false},
      {"GetIsEnable",
       [](VorndellSettingsTest* t) {
         // Starts as true, so that "0 false" on the empty store proves the getter wrote its
         // answer.
         bool on = true;
         nsresult rv = t->Area()->GetIsEnable(&on);
         return Result(rv) + (on ? " true" : " false");
       },
       "0 false", "0 true", false},
      {"GetServer", [](VorndellSettingsTest* t) { return t->Server(); }, "0 localhost:80",
       "0 cms.example:50000", false},
      {"SetIsEnable",
       [](VorndellSettingsTest* t) {
         nsresult rv = t->Area()->SetIsEnable(true);
         return Result(rv) + " " + Dump({kEnable});
       },
       "0 vemto.app-profile.richmedia-player.*.*.*.vornDell.enable=true",
       "0 vemto.app-profile.richmedia-player.*.*.*.vornDell.enable=true", true},
      {"SetServer",
       [](VorndellSettingsTest* t) {
         // The expected text begins with two zeros: the status of this write, then that of the
         // read in Server(). 65535 is the highest port the parameter can carry.
         nsresult rv = t->Area()->SetServer("cms-2.example"_ns, 65535);
         return Result(rv) + " " + t->Server();
       },
       "0 0 cms-2.example:65535", "0 0 cms-2.example:65535", true},
  };
  for (bool filled : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (filled ? " filled" : " empty"));
      Restart();
      // Dropped after the restart, so that no row runs on an object left from the row before.
      mArea = nullptr;
      if (filled) {
        ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kName, "player"));
        ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kVersion, "4.2.1"));
        ASSERT_EQ(NS_OK, Prefs()->SetBoolPref(kEnable, true));
        ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kHost, "cms.example"));
        ASSERT_EQ(NS_OK, Prefs()->SetIntPref(kPort, -15536));  // 50000 by a signed writer
      }
      MarkUnsaved();
      // Taken just before the call, so a later difference comes from the row itself.
      const std::string file = PrefsFile();
      EXPECT_EQ(filled ? row.filled : row.empty, row.call(this));
      // The filled store is on already: switching it on changes nothing
      // and saves nothing.
      const bool changes = row.saves && !(filled && std::string(row.name) == "SetIsEnable");
      // Compared both ways: a getter that saves fails here, and so does a setter that answers
      // without having saved.
      EXPECT_EQ(changes, file != PrefsFile());
    }
  }
  // The last row run was SetServer on the filled store. Its port must stand in the file as 65535,
  // not in the signed form -1.
  const std::string saved = PrefsFile();
  EXPECT_NE(std::string::npos, saved.find(std::string("\"") + kPort + "\", 65535")) << saved;
  EXPECT_NE(std::string::npos, saved.find("\"cms-2.example\"")) << saved;
}

TEST_F(VorndellSettingsTest, StoredPortsOfEveryWidth) {
  // From -32768 to -1 the port is the stored value plus 65536: -15536 gives 50000. From 0 to 65535
  // it is read as it stands. Anything else gives the default 80; mere truncation to 16 bits would
  // turn 70000 into 4464 and -32769 into 32767.
  const struct {
    int32_t stored;
    uint16_t read;
  } cases[] = {{8080, 8080}, {-15536, 50000}, {-1, 65535}, {-32768, 32768},
               {0, 0},       {65535, 65535},  {70000, 80}, {-32769, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(NS_OK, Prefs()->SetIntPref(kPort, c.stored));
    mCapture->Clear();
    // No host is stored in this test, so the default one appears beside each port.
    EXPECT_EQ("0 localhost:" + std::to_string(c.read), Server());
    // The log shows the port as answered, not as stored: 65535 for a stored -1.
    EXPECT_EQ("DEBUG Getting preference " + std::string(kPort) + " = " + std::to_string(c.read),
              Lines("ui").back());
  }
}

TEST_F(VorndellSettingsTest, APortWriteRefusedByItsTypeIsTheAnswer) {
  // A string already stored under the port key makes the integer write fail.
  ASSERT_EQ(NS_OK, Prefs()->SetCharPref(kPort, "eighty"));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, Area()->SetServer("cms.example"_ns, 8080));
  EXPECT_EQ("DEBUG BAD", Lines("ui").back());
  // The host written before the refused port is put back.
  EXPECT_EQ(std::string(kHost) + "=-", Dump({kHost}));
  mCapture->Clear();
  ASSERT_EQ(NS_OK, Prefs()->DeleteBranch(kPort));
  EXPECT_EQ(NS_OK, Area()->SetServer("cms.example"_ns, 8080));
  EXPECT_EQ((std::vector<std::string>{
                "DEBUG Setting preference " + std::string(kHost) + " = cms.example",
                "DEBUG Setting preference " + std::string(kPort) + " = 8080", "DEBUG GOOD"}),
            Lines("ui"));
  // A host write refused the same way is no success either, and the port
  // is not written after it.
  ASSERT_EQ(NS_OK, Prefs()->DeleteBranch(kHost));
  // An integer under the host key now blocks the string write, and the port must keep the 8080 of
  // the call before.
  ASSERT_EQ(NS_OK, Prefs()->SetIntPref(kHost, 1));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, Area()->SetServer("cms.example"_ns, 8081));
  EXPECT_EQ(std::string(kPort) + "=8080", Dump({kPort}));
}

TEST_F(VorndellSettingsTest, RefusedInputWritesNothing) {
  // A valid server is stored first, so a refused call that wrote anything would show against it in
  // the file and in the final read.
  ASSERT_EQ(NS_OK, Area()->SetServer("cms.example"_ns, 8080));
  MarkUnsaved();
  const std::string file = PrefsFile();
  mCapture->Clear();
  // Each row has a single fault: port 0 with a good host, or a bad host with port 80.
  const struct {
    const char* host;
    uint16_t port;
  } refused[] = {{"cms.example", 0},
                 {"a b;c", 80},
                 {"cms.example/path", 80},
                 {"cms.example#x", 80},
                 {"\"cms\"", 80},
                 {"cms\r\n.example", 80},
                 {"", 80},
                 {"a\\b", 80},
                 {"$(id)", 80},
                 {"cms_1.example", 80}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.host);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetServer(nsDependentCString(r.host), r.port));
  }
  // The longest host name: four labels, three of the longest a label is.
  const std::string label(63, 'c');
  // Three labels of 63, three dots and 61 more make 253 characters. One more "c" makes 254 while
  // the last label, at 62, is still short enough, so only the total length can be the reason for
  // refusal.
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'c');
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetServer(nsCString((longest + "c").c_str()), 80));
  // The explicit length of 12 keeps the null and what follows it in the string; read as a C string
  // it would end at "cms".
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->SetServer(nsCString("cms\0.example", 12), 80));
  EXPECT_EQ("0 cms.example:8080", Server());
  EXPECT_EQ(file, PrefsFile());
  EXPECT_EQ(NS_OK, Area()->SetServer(nsCString(longest.c_str()), 80));
  // Addresses are accepted as well as names, IPv6 without brackets, and so is a hyphen inside a
  // label.
  for (const char* host : {"fd00::1", "192.0.2.1", "cms-1.example"})
    EXPECT_EQ(NS_OK, Area()->SetServer(nsDependentCString(host), 443)) << host;
  Area()->SetServer("cms.example"_ns, 8080);
  EXPECT_EQ("0 cms.example:8080", Server());

  // A null out-pointer is refused before anything is read.
  mCapture->Clear();
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Area()->GetIsEnable(nullptr));
  EXPECT_EQ((std::vector<std::string>{"WARN 'NS_ENSURE_TRUE(aRes) failed'"}), Lines("debug"));
  EXPECT_TRUE(Lines("ui").empty());
}

TEST_F(VorndellSettingsTest, WithoutPreferenceServiceEveryOperationFails) {
  // Removed before the first Area() call, so the object is also built without the service.
  RemovePreferenceService();
  nsAutoCString text("old");
  bool on = true;
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->GetName(text));
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->GetVersion(text));
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->GetIsEnable(&on));
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetIsEnable(false));
  EXPECT_EQ(std::to_string(uint32_t(NS_ERROR_FAILURE)) + " old:1", Server());
  EXPECT_EQ(NS_ERROR_FAILURE, Area()->SetServer("cms.example"_ns, 80));
  // A failed getter leaves its output alone, unlike a read of an empty store, which answers an
  // empty text and false.
  EXPECT_EQ("old", std::string(text.get()));
  EXPECT_TRUE(on);
  // One line for each of the six calls above, the one inside Server() included.
  EXPECT_EQ(6u, mCapture->Count("ui", "Can't get preferences service"));
  EXPECT_FALSE(Lines("debug").empty());
}

}  // namespace
