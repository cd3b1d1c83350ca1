/*
 * Checks the primitive boxes, small objects that hold one value each, through their public
 * interfaces. A shared template creates a numeric box by contract and then checks its type code,
 * its initial value, a stored value and its printed form; one test feeds it a row per numeric
 * kind. The string, ID, void and interface-pointer boxes are checked by hand, because their
 * getters differ in shape. Buffers that come back from ToString and from the ID getters belong to
 * the test, which releases them with NS_Free.
 */
#include <cstring>
#include <string>

#include "DataTestSupport.h"
#include "nsSupportsPrimitives.h"

namespace {

// Creates the box by contract, checks its type code, stores aValue and reads
// it back, and compares its text form.
template <class Iface, class T>
void CheckBox(const char* aContract, uint16_t aType, T aValue, const char* aText) {
  SCOPED_TRACE(aContract);
  // Starts as a failure, so the check below passes only if do_CreateInstance wrote NS_OK.
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<Iface> box = do_CreateInstance(aContract, &rv);
  // A failed ASSERT returns from this helper alone, so the rows after it in the calling test still
  // run.
  ASSERT_EQ(NS_OK, rv);
  nsCOMPtr<nsISupportsPrimitive> primitive = do_QueryInterface(box);
  ASSERT_TRUE(primitive);
  uint16_t type = 0;
  EXPECT_EQ(NS_OK, primitive->GetType(&type));
  EXPECT_EQ(aType, type);
  T initial{};
  EXPECT_EQ(NS_OK, box->GetData(&initial));
  EXPECT_EQ(T{}, initial);
  EXPECT_EQ(NS_OK, box->SetData(aValue));
  // Starts at zero while the rows store nonzero values, so a match shows that GetData wrote the
  // stored one.
  T read{};
  EXPECT_EQ(NS_OK, box->GetData(&read));
  EXPECT_EQ(aValue, read);
  char* text = nullptr;
  ASSERT_EQ(NS_OK, box->ToString(&text));
  EXPECT_STREQ(aText, text);
  NS_Free(text);
}

using P = nsISupportsPrimitive;

TEST_F(DataObjectsTest, NumberBoxesKeepTheirValueAndPrintIt) {
  // The unsigned rows store the maximum of their type, so a detour through a signed type of the
  // same width would show: 4294967295 held as a signed 32-bit number would print as -1.
  CheckBox<nsISupportsPRBool>("@mozilla.org/supports-PRBool;1", P::TYPE_PRBOOL, true, "true");
  CheckBox<nsISupportsPRUint8>("@mozilla.org/supports-PRUint8;1", P::TYPE_PRUINT8, uint8_t(255),
                               "255");
  CheckBox<nsISupportsPRUint16>("@mozilla.org/supports-PRUint16;1", P::TYPE_PRUINT16,
                                uint16_t(65535), "65535");
  CheckBox<nsISupportsPRUint32>("@mozilla.org/supports-PRUint32;1", P::TYPE_PRUINT32, UINT32_MAX,
                                "4294967295");
  CheckBox<nsISupportsPRUint64>("@mozilla.org/supports-PRUint64;1", P::TYPE_PRUINT64, UINT64_MAX,
                                "18446744073709551615");
  CheckBox<nsISupportsPRTime>("@mozilla.org/supports-PRTime;1", P::TYPE_PRTIME,
                              int64_t(1700000000000000), "1700000000000000");
  CheckBox<nsISupportsChar>("@mozilla.org/supports-char;1", P::TYPE_CHAR, 'x', "x");
  CheckBox<nsISupportsPRInt16>("@mozilla.org/supports-PRInt16;1", P::TYPE_PRINT16, int16_t(-32768),
                               "-32768");
  CheckBox<nsISupportsPRInt32>("@mozilla.org/supports-PRInt32;1", P::TYPE_PRINT32, int32_t(-7),
                               "-7");
  // INT64_MIN has no positive counterpart in 64 bits, so text made by negating the value first
  // would overflow here.
  CheckBox<nsISupportsPRInt64>("@mozilla.org/supports-PRInt64;1", P::TYPE_PRINT64, INT64_MIN,
                               "-9223372036854775808");
  CheckBox<nsISupportsFloat>("@mozilla.org/supports-float;1", P::TYPE_FLOAT, 0.5f, "0.5");
  // 0.1 has no exact binary form; the box has to print the short text and not 0.10000000000000001.
  CheckBox<nsISupportsDouble>("@mozilla.org/supports-double;1", P::TYPE_DOUBLE, 0.1, "0.1");
}

TEST_F(DataObjectsTest, StringBoxesWorkByContractClassAndConstructor) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsISupportsCString> narrow = do_CreateInstance("@mozilla.org/supports-cstring;1", &rv);
  ASSERT_EQ(NS_OK, rv);
  narrow->SetData("caf\xC3\xA9"_ns);
  nsAutoCString text;
  narrow->GetData(text);
  EXPECT_EQ("caf\xC3\xA9"_ns, text);
  char* str = nullptr;
  ASSERT_EQ(NS_OK, narrow->ToString(&str));
  EXPECT_STREQ("caf\xC3\xA9", str);
  NS_Free(str);

  const nsCID stringCID = NS_SUPPORTS_STRING_CID;
  // Runs the same checks on a box made from the class ID and on one made from the contract ID.
  for (nsCOMPtr<nsISupportsString> wide :
       {nsCOMPtr<nsISupportsString>(do_CreateInstance(stringCID)),
        nsCOMPtr<nsISupportsString>(do_CreateInstance(NS_SUPPORTS_STRING_CONTRACTID))}) {
    ASSERT_TRUE(wide);
    uint16_t type = 0;
    wide->GetType(&type);
    EXPECT_EQ(P::TYPE_STRING, type);
    wide->SetData(u"\u20AC"_ns);
    char16_t* wstr = nullptr;
    ASSERT_EQ(NS_OK, wide->ToString(&wstr));
    EXPECT_EQ(u"\u20AC"_ns, nsDependentString(wstr));
    NS_Free(wstr);
  }

  RefPtr<nsSupportsCString> made = new nsSupportsCString("direct"_ns);
  made->GetData(text);
  EXPECT_EQ("direct"_ns, text);
}

TEST_F(DataObjectsTest, IDVoidAndInterfaceBoxes) {
  nsCOMPtr<nsISupportsID> id = do_CreateInstance("@mozilla.org/supports-id;1");
  ASSERT_TRUE(id);
  // A pointer that is neither null nor dereferenced: the null check below passes only if GetData
  // overwrote it.
  nsID* read = reinterpret_cast<nsID*>(1);
  EXPECT_EQ(NS_OK, id->GetData(&read));
  EXPECT_EQ(nullptr, read);  // nothing stored yet
  const nsID stored = NS_GET_IID(nsISupportsID);
  id->SetData(&stored);
  ASSERT_EQ(NS_OK, id->GetData(&read));
  ASSERT_NE(nullptr, read);
  EXPECT_TRUE(read->Equals(stored));
  NS_Free(read);
  char* text = nullptr;
  id->ToString(&text);
  char expected[nsID::kIDStringLength];
  stored.ToProvidedString(expected);
  EXPECT_STREQ(expected, text);
  NS_Free(text);

  nsCOMPtr<nsISupportsVoid> opaque = do_CreateInstance("@mozilla.org/supports-void;1");
  ASSERT_TRUE(opaque);
  int target = 0;
  opaque->SetData(&target);
  void* back = nullptr;
  opaque->GetData(&back);
  EXPECT_EQ(&target, back);

  nsCOMPtr<nsISupportsInterfacePointer> pointer =
      do_CreateInstance("@mozilla.org/supports-interface-pointer;1");
  ASSERT_TRUE(pointer);
  uint16_t type = 0;
  pointer->GetType(&type);
  EXPECT_EQ(P::TYPE_INTERFACE_POINTER, type);
  pointer->SetData(opaque);
  const nsID iid = NS_GET_IID(nsISupportsVoid);
  pointer->SetDataIID(&iid);
  nsCOMPtr<nsISupports> data;
  pointer->GetData(getter_AddRefs(data));
  // Compares COM identity, because one object can have different addresses through different
  // interfaces.
  EXPECT_TRUE(SameCOMIdentity(data, opaque));
  nsID* dataIID = nullptr;
  ASSERT_EQ(NS_OK, pointer->GetDataIID(&dataIID));
  EXPECT_TRUE(dataIID->Equals(iid));
  NS_Free(dataIID);
}

}  // namespace
