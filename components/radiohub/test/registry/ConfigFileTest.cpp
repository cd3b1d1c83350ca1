// A device's ".config": one typed key written at a time, replaced whole and
// atomically; what the start-up scans read from it; and the JSON reader and
// writer it relies on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsIPropertyBag2.h"
#include "nsIStringInputStream.h"
#include "nsIWritablePropertyBag.h"
#include "registry/ConfigFile.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "registry/TableJournal.h"
#include "support/HubFixture.h"
#include "vemto/JsonUtils.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubFixture;

// Exercises the one-key JSON write, the two start-up readers and the JSON functions beneath them
// against real files in a temporary device root. Each test puts a file or FIFO at mConfig by plain
// file calls, goes through the hub or the registry functions, then compares the return code, the
// bytes on disk and the captured log. mConfig and ConfigObject() name the same file, once as a
// full path and once relative to the device root. The fixture's log capture is shared state, so
// the table-driven tests clear it before each case.
constexpr char kId[] = "vemto.radio-hub.device.id";

class ConfigFileTest : public HubFixture {
 protected:
  // The device's folder has to be made here, because Write() and mkfifo() create no parent
  // folders. The path spells the device in upper case while Set() passes it in lower case, so each
  // successful write also shows that the hub converts the name.
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    mConfig = DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin/07B45BA0/.config";
    fs::create_directories(fs::path(mConfig).parent_path());
  }
  // A missing file and an empty one both come back as "". Where the difference matters, the tests
  // ask fs::exists() as well.
  std::string Content() const {
    std::ifstream in(mConfig);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream truncates the file and closes it at the end of the statement, so the text
  // is in place before the next call. A failed open goes unnoticed.
  void Write(const std::string& aText) const { std::ofstream(mConfig) << aText; }
  nsresult Set(const char16_t* aKey, const nsRadioHub::typedValue& aValue) {
    return mHub->SetConfigKey(nsRadioHub::TAVRIN, "07b45ba0"_ns, nsDependentString(aKey), aValue);
  }
  nsCOMPtr<nsIFile> ConfigObject() const {
    nsCOMPtr<nsIFile> file;
    // EXPECT rather than ASSERT, since an ASSERT can only be used in a function returning void.
    EXPECT_EQ(NS_OK,
              vemto::radiohub::DeviceFile("/usr/tarsilo/profile/ux2100/tavrin/07B45BA0/.config"_ns,
                                          getter_AddRefs(file)));
    return file;
  }

  std::string mConfig;
};

// Runs Set() on each starting content. An equal value must leave the file alone, a different one
// replaces only its own key, and content that is no JSON object is dropped in favour of a new
// object: "[1,2]" becomes {"m":"none"}. Values compare with case, so "pincode" to "PinCode" is a
// change.
TEST_F(ConfigFileTest, KeysAreWrittenOnlyWhenTheyChange) {
  const std::string longText(5000, 'p');
  struct Case {
    const char* before;  // nullptr: no file
    const char16_t* key;
    nsRadioHub::typedValue value;
    const char* after;  // nullptr: the file is not rewritten
    const char* warning;
  };
  // The order matters at the end: the long-text case has neither before nor after, so the loop
  // checks only its mode, and the file it leaves is compared once the loop is done. It has to stay
  // last.
  const Case cases[] = {
      {nullptr, u"vemto.radio-hub.device.id", 3, R"({"vemto.radio-hub.device.id":3})", nullptr},
      {R"({"vemto.radio-hub.device.id":3})", u"vemto.radio-hub.device.id", 3, nullptr, nullptr},
      {R"({"vemto.radio-hub.device.id":3})", u"vemto.radio-hub.device.id", 4,
       R"({"vemto.radio-hub.device.id":4})", nullptr},
      {"not json", u"vemto.radio-hub.device.id", 2, R"({"vemto.radio-hub.device.id":2})", nullptr},
      {"", u"m", nsCString("none"), R"({"m":"none"})", nullptr},
      {"[1,2]", u"m", nsCString("none"), R"({"m":"none"})", nullptr},
      {R"({"a":true})", u"m", nsCString("pincode"), R"({"a":true,"m":"pincode"})",
       "Couldn't get property"},
      {R"({"m":"pincode"})", u"m", nsCString("pincode"), nullptr, nullptr},
      {R"({"m":"pincode"})", u"m", nsCString("PinCode"), R"({"m":"PinCode"})", nullptr},
      {nullptr, u"m", nsCString(longText.c_str()), nullptr, nullptr},  // checked below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after ? c.after : "unchanged");
    fs::remove(mConfig);
    if (c.before) Write(c.before);
    // Rewriting the same text would pass a comparison of content, so the modification time is what
    // shows that no write took place.
    const auto mtime = c.before ? fs::last_write_time(mConfig) : fs::file_time_type{};
    mCapture->Clear();
    ASSERT_EQ(NS_OK, Set(c.key, c.value));
    if (c.after) {
      EXPECT_EQ(c.after, Content());
    } else if (c.before) {
      EXPECT_EQ(c.before, Content());
      EXPECT_EQ(mtime, fs::last_write_time(mConfig));
    }
    if (c.warning) {
      EXPECT_EQ(1u, Logged(c.warning));
    }
    // A file left alone still has the mode the test's own stream gave it, so it is not checked.
    // Where a file did exist before, 0600 shows that the replacement does not take over the old
    // file's mode.
    if (c.after || !c.before) {  // written here: the hub's mode
      struct stat info {};
      ASSERT_EQ(0, stat(mConfig.c_str(), &info));
      EXPECT_EQ(0600, int(info.st_mode & 07777));
    }
  }
  // Reads the file of the last case: 5000 characters must arrive whole, not cut at some buffer
  // size.
  EXPECT_EQ(R"({"m":")" + longText + R"("})", Content());
  EXPECT_FALSE(fs::exists(mConfig + ".tmp"));
}

// Stands in for a full disk at the last moment before the new file takes the old one's place.
// Set() must hand back this same code.
nsresult FailBeforeRename() { return NS_ERROR_FILE_NO_DEVICE_SPACE; }

TEST_F(ConfigFileTest, AFailureBeforeTheRenameLeavesTheOldFile) {
  const std::string old = R"({"vemto.radio-hub.device.id":3,"x":"keep"})";
  Write(old);
  vemto::radiohub::testing::SetBeforeRenameHook(FailBeforeRename);
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, Set(u"vemto.radio-hub.device.id", 9));
  // While the hook is set, the writes fail, so it is cleared straight after the call. The check
  // before it is an EXPECT, which lets the test go on to this line even when it fails.
  vemto::radiohub::testing::SetBeforeRenameHook(nullptr);
  EXPECT_EQ(old, Content());
  EXPECT_FALSE(fs::exists(mConfig + ".tmp"));
  // A new file never appears empty: it is there with its key, or not at all.
  fs::remove(mConfig);
  vemto::radiohub::testing::SetBeforeRenameHook(FailBeforeRename);
  EXPECT_NE(NS_OK, Set(u"vemto.radio-hub.device.id", 1));
  vemto::radiohub::testing::SetBeforeRenameHook(nullptr);
  EXPECT_FALSE(fs::exists(mConfig));
}

// Gives the same file to GetConfigId() and SetDeviceInfoFromFS(). The first needs only the id; the
// second also needs manufacturer and type, yet it fills in the id before it fails:
// {"vemto.radio-hub.device.id":3} alone gives a failure and a record with id "3". An id of -1
// reads successfully but leaves the record's id empty.
TEST_F(ConfigFileTest, WhatTheScansReadFromAConfig) {
  struct Case {
    const char* content;  // nullptr: no file
    nsresult configId;
    int32_t id;
    nsresult deviceInfo;
    const char* recordId;  // the broadcaster's id afterwards
    const char* error;
  };
  // Has to follow the hub's message letter for letter, its spelling included, because the log is
  // searched for this text.
  const char* const bagError =
      "Can't create property bag from configuration file. This should never happend in here";
  const Case cases[] = {
      {nullptr, NS_ERROR_FAILURE, 0, NS_ERROR_FAILURE, "", "File doesn't exist."},
      {"", NS_ERROR_FAILURE, 0, NS_ERROR_FAILURE, "", bagError},
      {"[1]", NS_ERROR_FAILURE, 0, NS_ERROR_FAILURE, "", bagError},
      {"7", NS_ERROR_FAILURE, 0, NS_ERROR_FAILURE, "", bagError},
      {R"({"vemto.radio-hub.device.id":3})", NS_OK, 3, NS_ERROR_FAILURE, "3", nullptr},
      {R"({"vemto.radio-hub.device.id":-1})", NS_OK, -1, NS_ERROR_FAILURE, "", nullptr},
      {R"({"vemto.radio-hub.device.id":4,"vemto.radio-hub.device.manufacturer":"M",)"
       R"("vemto.radio-hub.device.type":"E500"})",
       NS_OK, 4, NS_OK, "4", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "no file");
    fs::remove(mConfig);
    if (c.content) Write(c.content);
    mCapture->Clear();
    int32_t id = 0;
    EXPECT_EQ(c.configId, mHub->GetConfigId(ConfigObject(), &id));
    EXPECT_EQ(c.id, id);
    // A new record for each case, so that an id or type from the case before cannot pass for one
    // just read.
    RefPtr<GAPBroadcaster> device = new GAPBroadcaster("E50012345678"_ns);
    EXPECT_EQ(c.deviceInfo, mHub->SetDeviceInfoFromFS(device, ConfigObject()));
    EXPECT_STREQ(c.recordId, device->mDeviceId.get());
    if (c.error) {
      // Two, because both readers log the same message for the same file.
      EXPECT_EQ(2u, Logged(c.error));
    }
    if (NS_SUCCEEDED(c.deviceInfo)) {
      EXPECT_STREQ("M", device->mManufacturerName.get());
      EXPECT_STREQ("E500", device->mDeviceType.get());
    }
  }
  int32_t id = 0;
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->GetConfigId(nullptr, &id));
  EXPECT_EQ(1u, Logged("File pointer is null."));
}

// What the registry relies on of the utility library's JSON functions.
TEST_F(ConfigFileTest, JsonContractOfTheRegistry) {
  // The result code is dropped on purpose: text that does not parse shows as a variant that yields
  // no bag, which bagOf() accepts, null included.
  auto parse = [](const char* aText) {
    nsCOMPtr<nsIVariant> v;
    JsonUtils::parseFromString(nsDependentCString(aText), getter_AddRefs(v));
    return v;
  };
  // Yields null unless the variant holds an object that is a property bag. A top-level array
  // therefore gives null even when its elements are objects.
  auto bagOf = [](nsIVariant* aVariant) {
    nsCOMPtr<nsISupports> object;
    if (aVariant) aVariant->GetAsISupports(getter_AddRefs(object));
    nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(object);
    return bag;
  };
  // 2147483651 is 2^31 + 3, above the largest int32_t (2147483647), so it shows that large
  // unsigned numbers survive parsing.
  nsCOMPtr<nsIVariant> v = parse(
      R"({"location":2147483651,"s":"t","b":true,"f":false,"i":-7,)"
      R"("boutonConfigurations":[{"buttonId":1,"enable":false},{"buttonId":3,"enable":true}]})");
  nsCOMPtr<nsIPropertyBag2> bag = bagOf(v);
  ASSERT_TRUE(bag);
  uint32_t location = 0;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsUint32(u"location"_ns, &location));
  EXPECT_EQ(2147483651u, location);
  nsAutoCString narrow, utf8;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsACString(u"s"_ns, narrow));
  EXPECT_EQ(NS_OK, bag->GetPropertyAsAUTF8String(u"s"_ns, utf8));
  EXPECT_STREQ("t", narrow.get());
  EXPECT_STREQ("t", utf8.get());
  // Each flag starts as the opposite of what is expected, so a getter that succeeds without
  // writing its result is caught.
  bool yes = false, no = true;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsBool(u"b"_ns, &yes));
  EXPECT_EQ(NS_OK, bag->GetPropertyAsBool(u"f"_ns, &no));
  EXPECT_TRUE(yes);
  EXPECT_FALSE(no);
  int32_t number = 0;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsInt32(u"i"_ns, &number));
  EXPECT_EQ(-7, number);

  nsCOMPtr<nsIVariant> array;
  ASSERT_EQ(NS_OK, bag->GetProperty(u"boutonConfigurations"_ns, getter_AddRefs(array)));
  uint16_t type = 0;
  array->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_ARRAY, type);  // 20
  uint16_t elementType = 0;
  nsIID elementIID;
  uint32_t count = 0;
  void* elements = nullptr;
  // The caller receives a malloc'ed buffer and one reference for each element, and has to give
  // both back.
  ASSERT_EQ(NS_OK, array->GetAsArray(&elementType, &elementIID, &count, &elements));
  ASSERT_EQ(2u, count);
  EXPECT_TRUE(elementType == nsIDataType::VTYPE_INTERFACE ||
              elementType == nsIDataType::VTYPE_INTERFACE_IS);
  auto** items = static_cast<nsISupports**>(elements);
  // An element is itself a variant around the bag, not the bag, hence the two steps. Index 1 must
  // be the object with buttonId 3: the array keeps its order.
  nsCOMPtr<nsIVariant> second = do_QueryInterface(items[1]);
  nsCOMPtr<nsIPropertyBag2> secondBag = bagOf(second);
  ASSERT_TRUE(secondBag);
  uint32_t buttonId = 0;
  EXPECT_EQ(NS_OK, secondBag->GetPropertyAsUint32(u"buttonId"_ns, &buttonId));
  EXPECT_EQ(3u, buttonId);
  // References first, buffer second, since the pointers live in the buffer. The second element's
  // smart pointers hold references of their own.
  for (uint32_t i = 0; i < count; ++i)
    if (items[i]) items[i]->Release();
  free(elements);

  // No bag: a top-level array, text that is not JSON, a 0-byte file.
  EXPECT_FALSE(bagOf(parse("[{}]")));
  EXPECT_FALSE(bagOf(parse("{")));
  Write("");
  nsCOMPtr<nsIVariant> none;
  nsCOMPtr<nsIWritablePropertyBag2> noBag;
  // An empty file is a success without a bag, so a caller must test the bag as well as the result.
  EXPECT_EQ(NS_OK, vemto::radiohub::ReadJsonObject(ConfigObject(), getter_AddRefs(none),
                                                   getter_AddRefs(noBag)));
  EXPECT_FALSE(noBag);

  // The writer's text reads back equal.
  nsAutoCString written, again;
  // Compares the text of the first writing with that of a second one made after reading it back,
  // so the order of members has to be stable too.
  ASSERT_EQ(NS_OK, JsonUtils::serializeToJSON(v, written));
  ASSERT_EQ(NS_OK, JsonUtils::serializeToJSON(parse(written.get()), again));
  EXPECT_EQ(written, again);
}

// What is no regular file, a FIFO with no writer ever to come, is refused
// at once: reading it, a key written into it, and a table record read from
// one, each fail without waiting, and the FIFO stays.
TEST_F(ConfigFileTest, AFifoIsRefusedNeverWaitedOn) {
  // An ordinary blocking open for reading would wait here for a writer, so a regression shows as a
  // test that hangs rather than one that fails.
  ASSERT_EQ(0, mkfifo(mConfig.c_str(), 0600));
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  EXPECT_EQ(NS_ERROR_FILE_UNKNOWN_TYPE,
            vemto::radiohub::ReadJsonObject(ConfigObject(), getter_AddRefs(variant),
                                            getter_AddRefs(bag)));
  EXPECT_EQ(NS_ERROR_FILE_UNKNOWN_TYPE, Set(u"vemto.radio-hub.device.id", 3));
  int32_t id = 0;
  EXPECT_NE(NS_OK, mHub->GetConfigId(ConfigObject(), &id));
  // Replacing by rename would succeed on a FIFO and silently swap it for a regular file; this
  // shows that the write was refused before that.
  EXPECT_TRUE(fs::is_fifo(mConfig));

  const std::string record = DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin.journal";
  ASSERT_EQ(0, mkfifo(record.c_str(), 0600));
  vemto::radiohub::TableChange change;
  bool found = false;
  EXPECT_EQ(NS_ERROR_FILE_UNKNOWN_TYPE,
            vemto::radiohub::ReadTableChange(vemto::radiohub::kTavrinJournal, 10,
                                             vemto::radiohub::CanonicalPsn, &change, &found));
  // Found stays true beside the error, so a caller can tell a record it cannot read from no record
  // at all.
  EXPECT_TRUE(found);
}

}  // namespace
