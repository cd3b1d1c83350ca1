// The HDCP status record becomes a bag of exactly keyStatus, supported and
// version; nothing is parsed back.
#include <set>
#include <string>

#include "SerializersFixture.h"
#include "nsIDataType.h"
#include "nsIProperty.h"
#include "nsIPropertyBag2.h"
#include "nsISimpleEnumerator.h"
#include "nsISystemHDCPStructure.h"
#include "nsString.h"

namespace {

// A record with chosen values; its version getter can be made to fail.
class HDCPRecord final : public nsISystemHDCPStructure {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  HDCPRecord(bool aSupported, const char* aVersion, bool aKeyStatus,
             nsresult aVersionResult = NS_OK)
      : mSupported(aSupported),
        mVersion(aVersion),
        mKeyStatus(aKeyStatus),
        mVersionResult(aVersionResult) {}

  NS_IMETHOD GetSupported(bool* aValue) override {
    *aValue = mSupported;
    return NS_OK;
  }
  NS_IMETHOD GetVersion(nsACString& aValue) override {
    // The text is written even when mVersionResult is a failure, so a serializer that ignored the
    // result would still find a believable version.
    aValue = mVersion;
    return mVersionResult;
  }
  NS_IMETHOD GetKeyStatus(bool* aValue) override {
    *aValue = mKeyStatus;
    return NS_OK;
  }

 private:
  ~HDCPRecord() = default;
  bool mSupported;
  nsCString mVersion;
  bool mKeyStatus;
  nsresult mVersionResult;
};

NS_IMPL_ISUPPORTS(HDCPRecord, nsISystemHDCPStructure)

class HDCPSerializerTest : public SerializersTest {
 protected:
  // The names of the bag the variant holds.
  static std::set<std::string> Names(nsIPropertyBag2* aBag) {
    // A set, because the order in which the bag enumerates its properties does not matter to the
    // tests.
    std::set<std::string> names;
    nsCOMPtr<nsISimpleEnumerator> properties;
    aBag->GetEnumerator(getter_AddRefs(properties));
    bool more = false;
    // A bag without an enumerator yields no names, and a failing HasMoreElements ends the loop
    // instead of running it forever.
    while (properties && NS_SUCCEEDED(properties->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      properties->GetNext(getter_AddRefs(element));
      nsCOMPtr<nsIProperty> property = do_QueryInterface(element);
      nsAutoString name;
      // An element that is no property leaves the name empty. The empty name still goes into the
      // set, so the comparison with the three expected names fails on it.
      if (property) property->GetName(name);
      names.insert(NS_ConvertUTF16toUTF8(name).get());
    }
    return names;
  }
};

TEST_F(HDCPSerializerTest, TheBagHoldsExactlyTheThreeValues) {
  struct Row {
    bool supported;
    const char* version;
    bool keyStatus;
  };
  // In both rows supported and keyStatus differ, so a serializer that swapped the two would be
  // caught. The empty version checks that the property is still written, as an empty text.
  const Row rows[] = {{true, "2.2", false}, {false, "", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    RefPtr<HDCPRecord> record = new HDCPRecord(row.supported, row.version, row.keyStatus);
    nsCOMPtr<nsIWritableVariant> out = NewVariant();
    // The dispatcher picks the serializer by the interface the record answers.
    ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(Provider(), nullptr, record, out));
    nsCOMPtr<nsISupports> held;
    ASSERT_EQ(NS_OK, out->GetAsISupports(getter_AddRefs(held)));
    nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(held);
    ASSERT_TRUE(bag);
    EXPECT_EQ((std::set<std::string>{"keyStatus", "supported", "version"}), Names(bag));
    // Starts as the opposite of the expected value, so a getter that reports success without
    // writing is noticed.
    bool value = !row.keyStatus;
    EXPECT_EQ(NS_OK, bag->GetPropertyAsBool(u"keyStatus"_ns, &value));
    EXPECT_EQ(row.keyStatus, value);
    // value now holds keyStatus, which is the opposite of supported in both rows, so it needs no
    // new start value.
    EXPECT_EQ(NS_OK, bag->GetPropertyAsBool(u"supported"_ns, &value));
    EXPECT_EQ(row.supported, value);
    nsCOMPtr<nsIVariant> version;
    bag->Get(u"version"_ns, getter_AddRefs(version));
    ASSERT_TRUE(version);
    uint16_t type = 0;
    version->GetDataType(&type);
    EXPECT_EQ(nsIDataType::VTYPE_CSTRING, type);
    nsAutoCString text;
    version->GetAsACString(text);
    EXPECT_STREQ(row.version, text.get());
  }
}

TEST_F(HDCPSerializerTest, RefusalsWriteNothing) {
  nsCOMPtr<nsIHttpdWebservicesSerializer> serializer = SerializerFor("nsISystemHDCPStructure");
  RefPtr<HDCPRecord> record = new HDCPRecord(true, "1.4", true);
  // Same values as record, but its version getter fails, so the difference in the results comes
  // from that failure alone.
  RefPtr<HDCPRecord> broken = new HDCPRecord(true, "1.4", true, NS_ERROR_NOT_AVAILABLE);
  const nsIID& iid = NS_GET_IID(nsISystemHDCPStructure);
  nsCOMPtr<nsIWritableVariant> out = NewVariant();
  // The object is right and the interface is not: the serializer goes by the IID it is given
  // before it accepts a record.
  EXPECT_EQ(NS_ERROR_FAILURE,
            serializer->Serialize(mDispatcher, nullptr, NS_GET_IID(nsIPropertyBag), record, out));
  // The getter's own error has to come through unchanged and not as a general failure.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, serializer->Serialize(mDispatcher, nullptr, iid, broken, out));
  // The output variant doubles as an object that is no HDCP record.
  EXPECT_EQ(NS_ERROR_NO_INTERFACE, serializer->Serialize(mDispatcher, nullptr, iid, out, out));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, serializer->Serialize(mDispatcher, nullptr, iid, nullptr, out));
  uint16_t type = 0;
  out->GetDataType(&type);
  // Still empty after all four refusals. For the broken record this means that no bag with only
  // some of the values was handed out.
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY, type);

  // Fills out with a real bag first, so that Parse is refused on a value this serializer wrote
  // itself and not merely on an empty one.
  ASSERT_EQ(NS_OK, serializer->Serialize(mDispatcher, nullptr, iid, record, out));
  nsCOMPtr<nsISupports> parsed;
  EXPECT_EQ(NS_ERROR_FAILURE,
            serializer->Parse(mDispatcher, nullptr, out, iid, getter_AddRefs(parsed)));
  EXPECT_FALSE(parsed);
}

}  // namespace
