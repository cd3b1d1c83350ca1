/*
 * Checks JSON reading and writing from both ends: texts are parsed into variants, whose types and
 * contents are inspected, and variants are written back and compared as text. Objects turn into
 * property bags, arrays into variant arrays and numbers into the narrowest type that fits. Parse
 * and Write wrap the two directions for most tests, while refusals on the writing side call
 * serializeToJSON directly. Two small streams feed the parser in pieces or without end. Several
 * tests pin the limits on depth, text size and number of values, which hold for reading and
 * writing.
 */
#include <algorithm>
#include <string>

#include "DataTestSupport.h"
#include "nsHashPropertyBag.h"
#include "nsIInputStream.h"
#include "nsVariant.h"
#include "vemto/JsonUtils.h"
#include "vemto/VariantUtils.h"

namespace {

using DT = nsIDataType;

// Expects the given result and returns whatever was produced, which is null for a refused text.
// The failure message shows at most 80 characters, because some tests pass very large texts.
nsCOMPtr<nsIVariant> Parse(const std::string& aText, nsresult aExpected = NS_OK) {
  nsCOMPtr<nsIVariant> v;
  EXPECT_EQ(aExpected, JsonUtils::parseFromString(nsDependentCString(aText.data(), aText.size()),
                                                  getter_AddRefs(v)))
      << aText.substr(0, 80);
  return v;
}

// Only for values that must serialize; a failure is recorded here and whatever text there is comes
// back.
std::string Write(nsIVariant* aValue) {
  nsAutoCString text;
  EXPECT_EQ(NS_OK, JsonUtils::serializeToJSON(aValue, text));
  return text.get();
}

// The variant must not be null, so check a parse result before passing it in.
uint16_t TypeOf(nsIVariant* v) {
  uint16_t type = 0;
  v->GetDataType(&type);
  return type;
}

// The variant holds the bag as a plain interface, so it takes a second query to reach
// nsIPropertyBag2. If the value is not a bag, the failure is recorded and null is returned.
nsCOMPtr<nsIPropertyBag2> BagOf(nsIVariant* v) {
  nsCOMPtr<nsISupports> object;
  EXPECT_EQ(NS_OK, v->GetAsISupports(getter_AddRefs(object)));
  nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(object);
  EXPECT_TRUE(bag);
  return bag;
}

// A blocking stream over text, handing it out a few bytes at a time (or failing
// after them), so that reading is shown to loop.
class ChunkedStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  ChunkedStream(std::string aText, nsresult aEnd) : mText(std::move(aText)), mEnd(aEnd) {}

  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(uint64_t* aCount) override {
    *aCount = mText.size() - mPos;
    return NS_OK;
  }
  // Gives at most 7 bytes per call, so 20 bytes arrive as 7, 7, 6. After that a successful read of
  // 0 bytes marks the end, unless an error was chosen for it.
  NS_IMETHOD Read(char* aBuf, uint32_t aCount, uint32_t* aRead) override {
    // The error comes only once all the text has been handed out, so the reader already holds
    // everything when it sees the failure.
    if (mPos == mText.size() && NS_FAILED(mEnd)) return mEnd;
    *aRead = uint32_t(std::min<size_t>({aCount, 7, mText.size() - mPos}));
    std::memcpy(aBuf, mText.data() + mPos, *aRead);
    mPos += *aRead;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t*) override {
    // Leaves Read as the one way to get at the data.
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Blocking, so a read of 0 bytes means the end and not that data may come later.
  NS_IMETHOD IsNonBlocking(bool* aResult) override {
    *aResult = false;
    return NS_OK;
  }

 private:
  ~ChunkedStream() = default;
  std::string mText;
  size_t mPos = 0;
  // The result at the end of the text: a success code gives an ordinary end, a failure code is
  // returned from Read.
  nsresult mEnd;
};

NS_IMPL_ISUPPORTS(ChunkedStream, nsIInputStream)

// Endless spaces: only the size limit ends it.
class EndlessStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Close() override { return NS_OK; }
  // Reports 1 MiB however much has been read, so a reader cannot learn the total size from it.
  NS_IMETHOD Available(uint64_t* aCount) override {
    *aCount = 1 << 20;
    return NS_OK;
  }
  // Fills the whole buffer on every call. Spaces are valid before a JSON value, so the text never
  // becomes malformed on the way to the limit.
  NS_IMETHOD Read(char* aBuf, uint32_t aCount, uint32_t* aRead) override {
    std::memset(aBuf, ' ', aCount);
    *aRead = aCount;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(bool* aResult) override {
    *aResult = false;
    return NS_OK;
  }

 private:
  ~EndlessStream() = default;
};

NS_IMPL_ISUPPORTS(EndlessStream, nsIInputStream)

TEST_F(DataObjectsTest, JsonObjectsBecomeBagsAndArraysBecomeVariantArrays) {
  nsCOMPtr<nsIVariant> v =
      Parse(R"({"name":"caf\u00e9","count":3,"ok":true,"none":null,)"
            R"("list":[{"buttonId":1},{"buttonId":2}],"empty":[],"inner":{"x":1.5}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(DT::VTYPE_INTERFACE, TypeOf(v));
  nsCOMPtr<nsIPropertyBag2> bag = BagOf(v);
  nsCOMPtr<nsIWritablePropertyBag2> writable = do_QueryInterface(bag);
  EXPECT_TRUE(writable);  // callers change parsed bags in place

  nsAutoCString text;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsAUTF8String(u"name"_ns, text));
  EXPECT_EQ("caf\xC3\xA9"_ns, text);
  int32_t count = 0;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsInt32(u"count"_ns, &count));
  EXPECT_EQ(3, count);
  bool ok = false;
  EXPECT_EQ(NS_OK, bag->GetPropertyAsBool(u"ok"_ns, &ok));
  EXPECT_TRUE(ok);
  nsCOMPtr<nsIVariant> none;
  bag->GetProperty(u"none"_ns, getter_AddRefs(none));
  // A JSON null is stored as a property with an empty variant, so the name is still present in the
  // bag.
  EXPECT_EQ(DT::VTYPE_EMPTY, TypeOf(none));
  nsCOMPtr<nsIVariant> empty;
  bag->GetProperty(u"empty"_ns, getter_AddRefs(empty));
  // An empty array has a type of its own, so code that looks only for VTYPE_ARRAY would miss it.
  EXPECT_EQ(DT::VTYPE_EMPTY_ARRAY, TypeOf(empty));

  nsCOMPtr<nsIVariant> list;
  bag->GetProperty(u"list"_ns, getter_AddRefs(list));
  ASSERT_EQ(DT::VTYPE_ARRAY, TypeOf(list));
  nsVariantArrayHolder items;
  ASSERT_EQ(NS_OK, items.GetFrom(list));
  EXPECT_EQ(DT::VTYPE_INTERFACE_IS, items.mType);
  // This check is what permits casting the nsISupports elements to nsIVariant below.
  EXPECT_TRUE(items.mIID.Equals(NS_GET_IID(nsIVariant)));
  ASSERT_EQ(2u, items.mCount);
  nsCOMPtr<nsIPropertyBag2> second =
      BagOf(static_cast<nsIVariant*>(items.Elements<nsISupports*>()[1]));
  uint32_t buttonId = 0;
  EXPECT_EQ(NS_OK, second->GetPropertyAsUint32(u"buttonId"_ns, &buttonId));
  EXPECT_EQ(2u, buttonId);

  nsCOMPtr<nsIVariant> inner;
  bag->GetProperty(u"inner"_ns, getter_AddRefs(inner));
  double x = 0;
  EXPECT_EQ(NS_OK, BagOf(inner)->GetPropertyAsDouble(u"x"_ns, &x));
  EXPECT_EQ(1.5, x);
}

TEST_F(DataObjectsTest, JsonRoundTripsInMemberOrder) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {R"({"z":1,"a":[1,null,"x",[],{}],"m":{"deep":[true,false,{"k":"v"}]},"s":"q\"\\\n\u00e9"})",
       "{\"z\":1,\"a\":[1,null,\"x\",[],{}],\"m\":{\"deep\":[true,false,{\"k\":\"v\"}]},"
       "\"s\":\"q\\\"\\\\\\n\xC3\xA9\"}"},
      {"[1, 2147483647, 2147483648, -2147483649, 9223372036854775807, 18446744073709551615]",
       "[1,2147483647,2147483648,-2147483649,9223372036854775807,18446744073709551615]"},
      {"[0.1, -1.5, 1e300, 2.5e-10, 1.0]", "[0.1,-1.5,1e+300,2.5e-10,1.0]"},
      {R"( "just text" )", R"("just text")"},
      {"null", "null"},
      {"[]", "[]"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},  // a repeated name keeps its first place
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIVariant> v = Parse(c.text);
    ASSERT_TRUE(v) << c.text;
    std::string written = Write(v);
    EXPECT_EQ(c.written, written);
    nsCOMPtr<nsIVariant> again = Parse(written);
    ASSERT_TRUE(again);
    // Writing must be stable: the output, parsed and written again, gives the same text.
    EXPECT_EQ(written, Write(again));
  }
}

TEST_F(DataObjectsTest, JsonNumbersTakeTheSmallestFittingType) {
  // The cases sit on the borders: 2147483647 is the last 32-bit value and 2147483648 needs 64
  // bits, while 9223372036854775808 is 2^63 and fits only unsigned. A fraction or an exponent
  // makes a double even for a whole value such as 1e2, and a quoted number stays a string.
  const std::pair<const char*, uint16_t> cases[] = {
      {"0", DT::VTYPE_INT32},           {"-2147483648", DT::VTYPE_INT32},
      {"2147483647", DT::VTYPE_INT32},  {"2147483648", DT::VTYPE_INT64},
      {"-2147483649", DT::VTYPE_INT64}, {"9223372036854775808", DT::VTYPE_UINT64},
      {"1.5", DT::VTYPE_DOUBLE},        {"1e2", DT::VTYPE_DOUBLE},
      {"true", DT::VTYPE_BOOL},         {"\"7\"", DT::VTYPE_ASTRING},
  };
  for (const auto& [text, type] : cases) {
    nsCOMPtr<nsIVariant> v = Parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(type, TypeOf(v)) << text;
  }
  nsCOMPtr<nsIVariant> elements = Parse("[1,null]");
  nsVariantArrayHolder held;
  ASSERT_EQ(NS_OK, held.GetFrom(elements));
  ASSERT_EQ(2u, held.mCount);
  // A null element is an empty variant, not a missing one.
  auto* second = static_cast<nsIVariant*>(held.Elements<nsISupports*>()[1]);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(DT::VTYPE_EMPTY, TypeOf(second));
}

TEST_F(DataObjectsTest, MalformedJsonIsRefused) {
  // Besides broken syntax this covers empty and blank texts, text after a complete value, a byte
  // that is not valid UTF-8, and extensions such as single quotes, NaN and comments.
  const char* texts[] = {"",         "   ",       "{",           "[1,]",     "{\"a\":}", "tru",
                         "\"open",   "[1] x",     "{'a':1}",     "NaN",      "[1 2]",    "01",
                         "\"\xFF\"", "{\"a\" 1}", "[\"\\u12\"]", "/* c */ 1"};
  for (const char* text : texts) {
    nsCOMPtr<nsIVariant> v = Parse(text, NS_ERROR_ILLEGAL_VALUE);
    // A refusal must not leave a partly built value behind.
    EXPECT_FALSE(v) << text;
  }
}

TEST_F(DataObjectsTest, JsonNestingAndSizeAreBounded) {
  // Builds a value wrapped depth times: nested(2, "[", "]") is "[[1]]".
  auto nested = [](unsigned depth, const char* open, const char* close) {
    std::string text;
    for (unsigned i = 0; i < depth; ++i) text += open;
    text += "1";
    for (unsigned i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Tested on both sides: exactly this depth is read and written back whole, and one more is
  // refused, for arrays and objects alike.
  const unsigned limit = JsonUtils::kMaxDepth;
  nsCOMPtr<nsIVariant> deepest = Parse(nested(limit, "[", "]"));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(nested(limit, "[", "]"), Write(deepest));
  Parse(nested(limit + 1, "[", "]"), NS_ERROR_ILLEGAL_VALUE);
  nsCOMPtr<nsIVariant> objects = Parse(nested(limit, "{\"k\":", "}"));
  ASSERT_TRUE(objects);
  EXPECT_EQ(nested(limit, "{\"k\":", "}"), Write(objects));
  Parse(nested(limit + 1, "{\"k\":", "}"), NS_ERROR_ILLEGAL_VALUE);
  // Far too deep for any recursion: refused just the same.
  Parse(nested(100000, "[", "]"), NS_ERROR_ILLEGAL_VALUE);

  std::string big(JsonUtils::kMaxTextSize + 1, ' ');
  // A 1 followed by spaces is valid JSON, so the single byte over the limit is the only ground for
  // refusal.
  big[0] = '1';
  Parse(big, NS_ERROR_FILE_TOO_BIG);

  // A text of small values that would each become an object of its own.
  std::string many = "[";
  // Makes 300,001 zeros in about 600 KB. The error is not the one for size, so it is the number of
  // values that is refused.
  for (int i = 0; i < 300000; ++i) many += "0,";
  many += "0]";
  Parse(many, NS_ERROR_ILLEGAL_VALUE);
}

TEST_F(DataObjectsTest, JsonWritesEveryVariantType) {
  // Builds one variant from a setter and checks the setter's result, so a failed set is not
  // mistaken for a writing error.
  auto made = [](auto set) {
    RefPtr<nsVariant> v = new nsVariant();
    EXPECT_EQ(NS_OK, set(v.get()));
    return v;
  };
  int16_t shorts[] = {1, -2, 3};
  const char* strings[] = {"a", nullptr};
  bool flags[] = {true, false};
  // The float 0.1f has to come out as "0.1", not with the extra digits it gains when widened to
  // double. Null strings and null interfaces are written as null, also inside arrays.
  const std::pair<RefPtr<nsVariant>, std::string> cases[] = {
      {made([](nsVariant* v) { return v->SetAsFloat(0.1f); }), "0.1"},
      {made([](nsVariant* v) { return v->SetAsUint8(200); }), "200"},
      {made([](nsVariant* v) { return v->SetAsInt64(INT64_MIN); }), "-9223372036854775808"},
      {made([](nsVariant* v) { return v->SetAsChar('c'); }), R"("c")"},
      {made([](nsVariant* v) { return v->SetAsWChar(u'\u20AC'); }), "\"\xE2\x82\xAC\""},
      {made([](nsVariant* v) { return v->SetAsString(nullptr); }), "null"},
      {made([](nsVariant* v) { return v->SetAsVoid(); }), "null"},
      {made([](nsVariant* v) { return v->SetAsISupports(nullptr); }), "null"},
      {made([](nsVariant* v) { return v->SetAsACString("tab\there"_ns); }), R"("tab\there")"},
      {made([&](nsVariant* v) { return v->SetAsArray(DT::VTYPE_INT16, nullptr, 3, shorts); }),
       "[1,-2,3]"},
      {made([&](nsVariant* v) { return v->SetAsArray(DT::VTYPE_CHAR_STR, nullptr, 2, strings); }),
       R"(["a",null])"},
      {made([&](nsVariant* v) { return v->SetAsArray(DT::VTYPE_BOOL, nullptr, 2, flags); }),
       "[true,false]"},
      {made([](nsVariant* v) { return v->SetAsDouble(1.0 / 3); }), "0.3333333333333333"},
  };
  for (const auto& [variant, json] : cases) EXPECT_EQ(json, Write(variant));

  RefPtr<nsHashPropertyBag> bag = new nsHashPropertyBag();
  bag->SetPropertyAsInt32(u"b"_ns, 1);
  bag->SetPropertyAsAString(u"a"_ns, u"\u00e9"_ns);
  nsAutoCString text;
  EXPECT_EQ(NS_OK, JsonUtils::serializeToJSON(static_cast<nsIWritablePropertyBag*>(bag), text));
  // Names are written in the order they were set, b before a, and are not sorted.
  EXPECT_EQ("{\"b\":1,\"a\":\"\xC3\xA9\"}"_ns, text);

  RefPtr<nsVariant> opaque = made([](nsVariant* v) { return v->SetAsISupports(v); });
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, JsonUtils::serializeToJSON(opaque, text));  // holds itself
  // The variant holds a reference to itself, so it would never be freed unless emptied here.
  opaque->SetAsEmpty();
}

TEST_F(DataObjectsTest, JsonWritingStopsOnABagThatContainsItself) {
  RefPtr<nsHashPropertyBag> bag = new nsHashPropertyBag();
  nsIWritablePropertyBag2* typed = bag;
  // Following this property leads back to the same bag, so the writer has to stop by itself with
  // an error.
  typed->SetPropertyAsInterface(u"self"_ns, typed);
  nsAutoCString text;
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE,
            JsonUtils::serializeToJSON(static_cast<nsIWritablePropertyBag*>(bag), text));
  static_cast<nsIWritablePropertyBag*>(bag)->DeleteProperty(u"self"_ns);  // breaks the cycle
}

// A value that holds one object in many places is written out whole at
// each: the writer stops at the sizes the reader takes, so that a few
// hundred bytes of shared halves never expand into gigabytes, while what a
// text may hold is written back whole.
TEST_F(DataObjectsTest, JsonWritingIsBoundedByWhatATextMayHold) {
  // L(0) = {}, L(k) = {"a": L(k-1), "b": L(k-1)}: 2^(levels+1) - 1 objects.
  auto halves = [](int levels, const nsAString& text) {
    // The innermost bag carries the text, which is therefore written 2^levels times.
    RefPtr<nsHashPropertyBag> bag = new nsHashPropertyBag();
    static_cast<nsIWritablePropertyBag2*>(bag)->SetPropertyAsAString(u"t"_ns, text);
    // Each round adds one bag whose two properties point at the same bag below. Memory grows by
    // one bag per level while the written output doubles.
    for (int k = 0; k < levels; ++k) {
      RefPtr<nsHashPropertyBag> up = new nsHashPropertyBag();
      nsIWritablePropertyBag2* typed = up;
      typed->SetPropertyAsInterface(u"a"_ns, static_cast<nsIWritablePropertyBag2*>(bag));
      typed->SetPropertyAsInterface(u"b"_ns, static_cast<nsIWritablePropertyBag2*>(bag));
      // The previous bag stays alive through the two references the new one holds.
      bag = up;
    }
    return bag;
  };
  // 16,384 characters of one UTF-8 byte each.
  const nsString chunk(std::u16string(16 * 1024, u'x').c_str());
  const struct {
    int levels;
    nsString text;
    nsresult expected;
  } cases[] = {
      {30, u""_ns, NS_ERROR_ILLEGAL_VALUE},  // 2^31 objects
      {11, chunk, NS_ERROR_FILE_TOO_BIG},    // 2,048 copies of 16 KiB: few values, 32 MiB
      {10, u""_ns, NS_OK},
  };
  for (const auto& c : cases) {
    RefPtr<nsHashPropertyBag> bag = halves(c.levels, c.text);
    nsAutoCString text;
    // With 11 levels there are only 4,095 objects, so the text size decides; with 30 empty levels
    // it is the number of values. 10 levels give 2,047 objects and stay inside both limits.
    EXPECT_EQ(c.expected,
              JsonUtils::serializeToJSON(static_cast<nsIWritablePropertyBag*>(bag), text))
        << c.levels << " levels";
  }
}

TEST_F(DataObjectsTest, JsonReadsStreamsToTheirEnd) {
  // 2147483658 is above the signed 32-bit range, so reading it as uint32 below also checks the
  // conversion from the wider type.
  const std::string text = R"({"location":2147483658,"boutonConfigurations":[{"enable":true}]})";
  // At 7 bytes a read, names and numbers are split across reads and must be joined before parsing.
  nsCOMPtr<nsIInputStream> stream = new ChunkedStream(text, NS_OK);
  nsCOMPtr<nsIVariant> v;
  ASSERT_EQ(NS_OK, JsonUtils::parseFromStream(stream, getter_AddRefs(v)));
  uint32_t location = 0;
  EXPECT_EQ(NS_OK, BagOf(v)->GetPropertyAsUint32(u"location"_ns, &location));
  EXPECT_EQ(2147483658u, location);

  stream = new ChunkedStream(text, NS_BASE_STREAM_CLOSED);  // closed at the end: still complete
  EXPECT_EQ(NS_OK, JsonUtils::parseFromStream(stream, getter_AddRefs(v)));
  stream = new ChunkedStream(text, NS_BASE_STREAM_OSERROR);
  // Any other stream error is passed on unchanged and gives no value, even though the whole text
  // had arrived.
  EXPECT_EQ(NS_BASE_STREAM_OSERROR, JsonUtils::parseFromStream(stream, getter_AddRefs(v)));
  EXPECT_FALSE(v);
  // The first 20 characters end inside the number, at {"location":21474836, so the stream ends
  // normally but the text is incomplete.
  stream = new ChunkedStream(text.substr(0, 20), NS_OK);
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, JsonUtils::parseFromStream(stream, getter_AddRefs(v)));
  stream = new EndlessStream();
  // The limit has to be applied while reading, because this stream never reports an end.
  EXPECT_EQ(NS_ERROR_FILE_TOO_BIG, JsonUtils::parseFromStream(stream, getter_AddRefs(v)));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, JsonUtils::parseFromStream(nullptr, getter_AddRefs(v)));
}

}  // namespace
