// Boxed primitives to variants and back, through the dispatcher and the
// serializer category.
#include <functional>
#include <type_traits>

#include "SerializersFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIDataType.h"
#include "nsISupportsPrimitives.h"
#include "nsString.h"

namespace {

// One row of the round trip. The two functions hide the box interface and the value type, so that
// boxes of different types fit into one array and one loop.
struct PrimitiveCase {
  // Names the row in the trace of a failed check. The serializer is not looked up by it in the
  // round trip.
  const char* interfaceName;
  // The interface asked of ParseObject, which decides the kind of box that comes back.
  nsIID iid;
  uint16_t variantType;                                 // what Serialize writes
  std::function<nsCOMPtr<nsISupports>()> make;          // the box, filled
  std::function<bool(nsISupports*)> holdsTheSameValue;  // a parsed box
};

// A case for box interface T holding aValue (a number, or a string class).
template <class T, class V>
PrimitiveCase Boxed(const char* aName, const char* aContract, V aValue, uint16_t aType) {
  // Both lambdas copy what they capture, because they run after Boxed has returned. For aContract
  // only the pointer is copied, so it has to point to text that lives on, as the contract ID
  // literals do.
  return {aName, NS_GET_IID(T), aType,
          [=] {
            nsCOMPtr<T> box = do_CreateInstance(aContract);
            // A box that could not be created is returned as null, and the test stops at its
            // ASSERT_TRUE.
            if (box) box->SetData(aValue);
            return nsCOMPtr<nsISupports>(box.get());
          },
          [=](nsISupports* aParsed) {
            // A null object or one without interface T leaves box null, and the row then counts as
            // not matching instead of crashing.
            nsCOMPtr<T> box = do_QueryInterface(aParsed);
            V value{};
            // Number boxes return their value through a pointer and string boxes through a
            // reference. if constexpr compiles only the branch that fits V, since the other one
            // would not build.
            if constexpr (std::is_arithmetic_v<V>) {
              // Exact equality is fine for the floating point rows too, as 1.5 and -0.125 have
              // exact binary forms.
              return box && NS_SUCCEEDED(box->GetData(&value)) && value == aValue;
            } else {
              return box && NS_SUCCEEDED(box->GetData(value)) && value.Equals(aValue);
            }
          }};
}

class PrimitiveSerializerTest : public SerializersTest {};

TEST_F(PrimitiveSerializerTest, EveryPrimitiveRoundTrips) {
  using D = nsIDataType;
  // The values need the full width and sign of their types. 200, 65000, 4000000000 and 1 << 63 are
  // too large for the signed type of the same width, and -2000000000 does not fit into 16 bits, so
  // a row sent through the wrong type would come back changed.
  const PrimitiveCase cases[] = {
      Boxed<nsISupportsPRInt16, int16_t>("nsISupportsPRInt16", NS_SUPPORTS_PRINT16_CONTRACTID,
                                         -12345, D::VTYPE_INT16),
      Boxed<nsISupportsPRInt32, int32_t>("nsISupportsPRInt32", NS_SUPPORTS_PRINT32_CONTRACTID,
                                         -2000000000, D::VTYPE_INT32),
      Boxed<nsISupportsPRInt64, int64_t>("nsISupportsPRInt64", NS_SUPPORTS_PRINT64_CONTRACTID,
                                         -(int64_t(1) << 60), D::VTYPE_INT64),
      Boxed<nsISupportsPRUint8, uint8_t>("nsISupportsPRUint8", NS_SUPPORTS_PRUINT8_CONTRACTID, 200,
                                         D::VTYPE_UINT8),
      Boxed<nsISupportsPRUint16, uint16_t>("nsISupportsPRUint16", NS_SUPPORTS_PRUINT16_CONTRACTID,
                                           65000, D::VTYPE_UINT16),
      Boxed<nsISupportsPRUint32, uint32_t>("nsISupportsPRUint32", NS_SUPPORTS_PRUINT32_CONTRACTID,
                                           4000000000u, D::VTYPE_UINT32),
      Boxed<nsISupportsPRUint64, uint64_t>("nsISupportsPRUint64", NS_SUPPORTS_PRUINT64_CONTRACTID,
                                           uint64_t(1) << 63, D::VTYPE_UINT64),
      // A time travels as a plain 64-bit integer.
      Boxed<nsISupportsPRTime, int64_t>("nsISupportsPRTime", NS_SUPPORTS_PRTIME_CONTRACTID,
                                        1500000000000000, D::VTYPE_INT64),
      Boxed<nsISupportsPRBool, bool>("nsISupportsPRBool", NS_SUPPORTS_PRBOOL_CONTRACTID, true,
                                     D::VTYPE_BOOL),
      Boxed<nsISupportsFloat, float>("nsISupportsFloat", NS_SUPPORTS_FLOAT_CONTRACTID, 1.5f,
                                     D::VTYPE_FLOAT),
      Boxed<nsISupportsDouble, double>("nsISupportsDouble", NS_SUPPORTS_DOUBLE_CONTRACTID, -0.125,
                                       D::VTYPE_DOUBLE),
      Boxed<nsISupportsCString, nsCString>("nsISupportsCString", NS_SUPPORTS_CSTRING_CONTRACTID,
                                           nsCString("bytes"), D::VTYPE_CSTRING),
      Boxed<nsISupportsString, nsString>("nsISupportsString", NS_SUPPORTS_STRING_CONTRACTID,
                                         nsString(u"wide \u00e9"), D::VTYPE_ASTRING),
  };
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = Provider();
  for (const PrimitiveCase& row : cases) {
    SCOPED_TRACE(row.interfaceName);
    // A new box for each row, filled with the row's value, so that no state passes from one row to
    // the next.
    nsCOMPtr<nsISupports> box = row.make();
    ASSERT_TRUE(box);
    nsCOMPtr<nsIWritableVariant> written = NewVariant();
    // Without an interface the dispatcher finds the serializer by category.
    ASSERT_EQ(NS_OK, mDispatcher->SerializeObject(provider, nullptr, box, written));
    uint16_t type = 0;
    written->GetDataType(&type);
    // Checked on its own, because a value could survive the round trip in a wider type and still
    // not be what the other side expects.
    EXPECT_EQ(row.variantType, type);

    nsCOMPtr<nsISupports> parsed;
    // The variant alone does not say which box to make: nsISupportsPRInt64 and nsISupportsPRTime
    // both travel as VTYPE_INT64. The row's IID settles it.
    ASSERT_EQ(NS_OK, mDispatcher->ParseObject(provider, written, row.iid, getter_AddRefs(parsed)));
    EXPECT_TRUE(row.holdsTheSameValue(parsed));
  }
}

TEST_F(PrimitiveSerializerTest, EmptyTextStaysAnEmptyText) {
  // Nothing is set on the box, so this is the text a new box starts with.
  nsCOMPtr<nsISupportsCString> box = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  nsCOMPtr<nsIWritableVariant> out = NewVariant();
  ASSERT_EQ(NS_OK, SerializerFor("nsISupportsCString")
                       ->Serialize(mDispatcher, nullptr, NS_GET_IID(nsISupportsCString), box, out));
  uint16_t type = 0;
  out->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_CSTRING, type);
  // Starts with "x" so that a getter that left its argument alone would not look like an empty
  // text.
  nsAutoCString text("x");
  EXPECT_EQ(NS_OK, out->GetAsACString(text));
  EXPECT_TRUE(text.IsEmpty());
}

TEST_F(PrimitiveSerializerTest, WhatIsNoHandledPrimitiveIsRefusedAndNothingIsWritten) {
  nsCOMPtr<nsIHttpdWebservicesSerializer> serializer = SerializerFor("nsISupportsPRInt32");
  nsCOMPtr<nsISupportsChar> character = do_CreateInstance(NS_SUPPORTS_CHAR_CONTRACTID);
  nsCOMPtr<nsIWritableVariant> out = NewVariant();
  // Asks with the general nsISupports, so the IID names no box type and the serializer has to
  // judge the object itself.
  const nsIID& any = NS_GET_IID(nsISupports);
  // A char box is a primitive, but one without a handled type, hence a plain failure. The variant
  // in the next check is no primitive at all and gives NS_ERROR_NO_INTERFACE.
  EXPECT_EQ(NS_ERROR_FAILURE, serializer->Serialize(mDispatcher, nullptr, any, character, out));
  EXPECT_EQ(NS_ERROR_NO_INTERFACE,
            serializer->Serialize(mDispatcher, nullptr, any, NewVariant(), out));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, serializer->Serialize(mDispatcher, nullptr, any, nullptr, out));
  // One output variant served all three refusals, so a single look at its type covers them.
  uint16_t type = 0;
  out->GetDataType(&type);
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY, type);

  nsCOMPtr<nsISupports> parsed;
  // nsISupportsPrimitive is the common base of the boxes and names no concrete one, so there is
  // nothing to create for it.
  EXPECT_EQ(NS_ERROR_FAILURE,
            serializer->Parse(mDispatcher, nullptr, out, NS_GET_IID(nsISupportsPrimitive),
                              getter_AddRefs(parsed)));
  EXPECT_FALSE(parsed);
}

TEST_F(PrimitiveSerializerTest, ParseReadsTheVariantInTheRowsType) {
  nsCOMPtr<nsIHttpdWebservicesSerializer> serializer = SerializerFor("nsISupportsCString");
  nsCOMPtr<nsIWritableVariant> value = NewVariant();
  // The variant holds wide text while a byte string box is asked for. The requested interface
  // picks the box, and the variant converts its value to suit.
  value->SetAsAString(u"hello"_ns);
  nsCOMPtr<nsISupports> parsed;
  ASSERT_EQ(NS_OK, serializer->Parse(mDispatcher, nullptr, value, NS_GET_IID(nsISupportsCString),
                                     getter_AddRefs(parsed)));
  nsCOMPtr<nsISupportsCString> text = do_QueryInterface(parsed);
  ASSERT_TRUE(text);
  nsAutoCString data;
  text->GetData(data);
  EXPECT_STREQ("hello", data.get());

  // A text that is no number fails the way the variant fails it.
  value->SetAsAString(u"many"_ns);
  // Drops the box of the first parse, so that the check for null at the end speaks about the
  // second one.
  parsed = nullptr;
  EXPECT_TRUE(NS_FAILED(serializer->Parse(mDispatcher, nullptr, value,
                                          NS_GET_IID(nsISupportsPRInt32), getter_AddRefs(parsed))));
  EXPECT_FALSE(parsed);
}

}  // namespace
