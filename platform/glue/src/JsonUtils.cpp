/*
 * Converts between JSON text and variants, with property bags for objects and variant arrays for
 * arrays. Reading feeds parser events to VariantBuilder, which keeps open containers on an
 * explicit stack and hands each finished one to its parent. Writing goes the other way: JsonWriter
 * walks the value recursively into an ordered JSON tree, which WriteText then prints. Both
 * directions limit nesting depth, number of values and text size, and report failures as result
 * codes. A builder or writer carries running totals, so each conversion needs a new one.
 */
#include "vemto/JsonUtils.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nsHashPropertyBag.h"
#include "nsIArray.h"
#include "nsIInputStream.h"
#include "nsIProperty.h"
#include "nsISimpleEnumerator.h"
#include "nsVariant.h"
#include "vemto/VariantUtils.h"

using DT = nsIDataType;

namespace {

// Values (of any kind) one text may hold. Each becomes an object of its own,
// so a text of small numbers would otherwise cost far more memory than its
// size suggests.
constexpr size_t kMaxValues = size_t(1) << 18;

// ---- reading ------------------------------------------------------------------------

// Builds variants as the parser reports values, so that nesting never turns
// into recursion and every limit is checked before anything is made.
class VariantBuilder {
 public:
  using json = nlohmann::json;

  // A new variant is already empty, which is how JSON null is represented.
  bool null() {
    RefPtr<nsVariant> v = new nsVariant();
    return Add(v);
  }
  bool boolean(bool aValue) {
    RefPtr<nsVariant> v = new nsVariant();
    v->SetAsBool(aValue);
    return Add(v);
  }
  bool number_integer(json::number_integer_t aValue) {
    RefPtr<nsVariant> v = new nsVariant();
    // The parser reports integers with a minus sign here and the others to number_unsigned. The
    // narrowest of the two types is used: -5 becomes an Int32, -3000000000 an Int64.
    if (aValue >= INT32_MIN && aValue <= INT32_MAX)
      v->SetAsInt32(int32_t(aValue));
    else
      v->SetAsInt64(aValue);
    return Add(v);
  }
  bool number_unsigned(json::number_unsigned_t aValue) {
    RefPtr<nsVariant> v = new nsVariant();
    // Picks the first type that fits: 2147483647 is an Int32, 2147483648 an Int64 and
    // 9223372036854775808 a Uint64.
    if (aValue <= uint64_t(INT32_MAX))
      v->SetAsInt32(int32_t(aValue));
    else if (aValue <= uint64_t(INT64_MAX))
      v->SetAsInt64(int64_t(aValue));
    else
      v->SetAsUint64(aValue);
    return Add(v);
  }
  bool number_float(json::number_float_t aValue, const json::string_t&) {
    RefPtr<nsVariant> v = new nsVariant();
    // A number written with a fraction or exponent stays a double even if whole, so 1.0 does not
    // become an Int32.
    v->SetAsDouble(aValue);
    return Add(v);
  }
  bool string(json::string_t& aValue) {
    RefPtr<nsVariant> v = new nsVariant();
    v->SetAsAString(NS_ConvertUTF8toUTF16(aValue.data(), uint32_t(aValue.size())));
    return Add(v);
  }
  // The parser interface demands this callback, but JSON text has no binary values.
  bool binary(json::binary_t&) { return Fail(NS_ERROR_ILLEGAL_VALUE); }

  bool start_object(size_t) {
    // Depth and value count are checked before the bag exists. The size argument is ignored, as
    // text does not announce its element count.
    if (!Open()) return false;
    Frame frame;
    frame.bag = new nsHashPropertyBag();
    mFrames.push_back(std::move(frame));
    return true;
  }
  bool key(json::string_t& aKey) {
    // The key waits in the object's frame until Add receives its value. A nested container pushes
    // its own frame, so this key is still there when that container closes.
    mFrames.back().key.Assign(NS_ConvertUTF8toUTF16(aKey.data(), uint32_t(aKey.size())));
    return true;
  }
  bool end_object() {
    // The bag is moved out and the frame popped before Add runs, because Add stores into whichever
    // frame is on top, which must now be the parent.
    RefPtr<nsHashPropertyBag> bag = std::move(mFrames.back().bag);
    mFrames.pop_back();
    RefPtr<nsVariant> v = new nsVariant();
    v->SetAsISupports(static_cast<nsIWritablePropertyBag*>(bag.get()));
    return Add(v);
  }
  bool start_array(size_t) {
    if (!Open()) return false;
    mFrames.emplace_back();
    return true;
  }
  bool end_array() {
    std::vector<nsCOMPtr<nsIVariant>> items = std::move(mFrames.back().items);
    mFrames.pop_back();
    RefPtr<nsVariant> v = new nsVariant();
    if (items.empty()) {
      // An empty array has its own variant type, with no element type or data pointer to supply.
      v->SetAsEmptyArray();
    } else {
      // Borrowed pointers in the layout SetAsArray expects; items holds the references during the
      // call.
      std::vector<nsIVariant*> raw;
      raw.reserve(items.size());
      for (const auto& item : items) raw.push_back(item.get());
      nsresult rv = v->SetAsArray(DT::VTYPE_INTERFACE_IS, &NS_GET_IID(nsIVariant),
                                  uint32_t(raw.size()), raw.data());
      if (NS_FAILED(rv)) return Fail(rv);
    }
    return Add(v);
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
    return Fail(NS_ERROR_ILLEGAL_VALUE);
  }

  nsresult Result() const { return mResult; }
  already_AddRefed<nsIVariant> TakeRoot() { return mRoot.forget(); }

 private:
  // One open container. A non-null bag makes it an object that uses key; otherwise it is an array
  // that uses items.
  struct Frame {
    RefPtr<nsHashPropertyBag> bag;  // null for an array
    nsString key;
    std::vector<nsCOMPtr<nsIVariant>> items;
  };

  bool Fail(nsresult aResult) {
    // The first failure wins, so a later one cannot hide the specific cause. Returning false tells
    // the parser to stop.
    if (NS_SUCCEEDED(mResult)) mResult = aResult;
    return false;
  }
  bool Open() {
    // The new container is not on the stack yet, so exactly kMaxDepth may be open at once and the
    // next is refused.
    if (mFrames.size() >= JsonUtils::kMaxDepth) return Fail(NS_ERROR_ILLEGAL_VALUE);
    return Count();
  }
  // The 262144th value passes and the 262145th fails.
  bool Count() { return ++mValues <= kMaxValues || Fail(NS_ERROR_ILLEGAL_VALUE); }

  // Puts a finished value in its place: the root if nothing is open, else the next array item or
  // the property named by the pending key.
  bool Add(nsVariant* aValue) {
    // Containers were counted when they opened.
    uint16_t type = DT::VTYPE_EMPTY;
    aValue->GetDataType(&type);
    bool container =
        type == DT::VTYPE_ARRAY || type == DT::VTYPE_EMPTY_ARRAY || type == DT::VTYPE_INTERFACE;
    // For [1,[]] the total is 3: the outer array on opening, the 1 here, and the inner array on
    // opening.
    if (!container && !Count()) return false;
    if (mFrames.empty()) {
      mRoot = aValue;
      return true;
    }
    Frame& top = mFrames.back();
    if (!top.bag) {
      top.items.emplace_back(aValue);
      return true;
    }
    // With a repeated key the later value replaces the earlier, so {"a":1,"a":2} leaves 2, though
    // both were counted.
    nsresult rv = top.bag->SetProperty(top.key, aValue);
    return NS_SUCCEEDED(rv) || Fail(rv);
  }

  std::vector<Frame> mFrames;
  nsCOMPtr<nsIVariant> mRoot;
  size_t mValues = 0;
  nsresult mResult = NS_OK;
};

// ---- writing ------------------------------------------------------------------------

using ojson = nlohmann::ordered_json;

// A float is written as its own shortest text, not as the longer double it
// widens to (0.1f, not 0.10000000149011612).
double FloatForJson(float aValue) {
  // The shortest text of 0.1f is 0.1, and parsing that gives the double nearest 0.1, which prints
  // as 0.1 again.
  nsAutoCString text;
  text.AppendFloat(aValue);
  return std::strtod(text.get(), nullptr);
}

// Walks a value recursively. Two guards bound the recursion: the JSON
// nesting (objects and arrays, at most kMaxDepth, as for reading) and the
// chain of objects being visited, which also ends variants that hold
// themselves without any container in between. Two more bound the walk as a
// whole, as for reading: at most kMaxValues values and kMaxTextSize bytes of
// text and names. A value that holds one object in many places (a decoded
// packet's references do) is written out whole at each, so without them a
// few hundred bytes of shared halves would expand into gigabytes.
class JsonWriter {
 public:
  nsresult Variant(nsIVariant* aValue, ojson& aOut);
  nsresult Object(nsISupports* aObject, ojson& aOut);
  nsresult Bag(nsIPropertyBag* aBag, ojson& aOut);

 private:
  // Held for the extent of one container or one visited object.
  class Guard {
   public:
    // The counter goes up even when the limit is passed, so the destructor's decrement matches in
    // both cases. Callers must check Result before going deeper.
    Guard(unsigned& aCounter, unsigned aLimit) : mCounter(aCounter) { mOk = ++mCounter <= aLimit; }
    ~Guard() { --mCounter; }
    nsresult Result() const { return mOk ? NS_OK : NS_ERROR_ILLEGAL_VALUE; }

   private:
    unsigned& mCounter;
    bool mOk;
  };
  // One level of nesting can take several visits: a property holding a variant that holds a bag
  // costs three (Object, Variant, Object). Four per level leaves room for that without cutting off
  // values within kMaxDepth.
  static constexpr unsigned kMaxVisits = 4 * JsonUtils::kMaxDepth + 4;

  nsresult List(nsIArray* aArray, ojson& aOut);
  nsresult Elements(const nsVariantArrayHolder& aArray, ojson& aOut);
  nsresult Text(const nsACString& aText, ojson& aOut);
  nsresult Value() { return ++mValues <= kMaxValues ? NS_OK : NS_ERROR_ILLEGAL_VALUE; }
  // Adds to a running total for the whole walk, so many short texts hit the limit just as one long
  // text does.
  nsresult Bytes(size_t aLength) {
    mBytes += aLength;
    return mBytes <= JsonUtils::kMaxTextSize ? NS_OK : NS_ERROR_FILE_TOO_BIG;
  }

  // The guards bring mDepth and mVisits back down as the walk returns, while mValues and mBytes
  // only grow.
  unsigned mDepth = 0;
  unsigned mVisits = 0;
  size_t mValues = 0;
  size_t mBytes = 0;
};

nsresult JsonWriter::Text(const nsACString& aText, ojson& aOut) {
  // A void string becomes null; an empty one goes on and becomes "".
  if (aText.IsVoid()) {
    aOut = nullptr;
    return NS_OK;
  }
  nsresult rv = Bytes(aText.Length());
  if (NS_FAILED(rv)) return rv;
  aOut = std::string(aText.get(), aText.Length());
  return NS_OK;
}

// Chooses the JSON form by asking which interfaces the object supports. The order matters: an
// object that is both a bag and an array is written as an object.
nsresult JsonWriter::Object(nsISupports* aObject, ojson& aOut) {
  Guard visit(mVisits, kMaxVisits);
  if (NS_FAILED(visit.Result())) return visit.Result();
  if (!aObject) {
    aOut = nullptr;
    return NS_OK;
  }
  // Variant does its own counting, so this must precede the Value call below or a wrapped value
  // would count twice.
  if (nsCOMPtr<nsIVariant> variant = do_QueryInterface(aObject)) return Variant(variant, aOut);
  nsresult rv = Value();
  if (NS_FAILED(rv)) return rv;
  if (nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(aObject)) return Bag(bag, aOut);
  if (nsCOMPtr<nsIArray> array = do_QueryInterface(aObject)) return List(array, aOut);
  // One object without a JSON form fails the whole conversion rather than being dropped or written
  // as null.
  return NS_ERROR_CANNOT_CONVERT_DATA;
}

nsresult JsonWriter::List(nsIArray* aArray, ojson& aOut) {
  Guard level(mDepth, JsonUtils::kMaxDepth);
  if (NS_FAILED(level.Result())) return level.Result();
  uint32_t length = 0;
  nsresult rv = aArray->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  aOut = ojson::array();
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISupports> element;
    rv = aArray->QueryElementAt(i, NS_GET_IID(nsISupports), getter_AddRefs(element));
    // In that case element stays null and Object writes a null, which keeps later elements at
    // their own indexes.
    if (NS_FAILED(rv) && rv != NS_ERROR_NULL_POINTER) return rv;  // null elements are null
    ojson item;
    rv = Object(element, item);
    if (NS_FAILED(rv)) return rv;
    aOut.push_back(std::move(item));
  }
  return NS_OK;
}

nsresult JsonWriter::Bag(nsIPropertyBag* aBag, ojson& aOut) {
  Guard level(mDepth, JsonUtils::kMaxDepth);
  if (NS_FAILED(level.Result())) return level.Result();
  nsCOMPtr<nsISimpleEnumerator> properties;
  nsresult rv = aBag->GetEnumerator(getter_AddRefs(properties));
  if (NS_FAILED(rv)) return rv;
  aOut = ojson::object();
  bool more = false;
  while (NS_SUCCEEDED(properties->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = properties->GetNext(getter_AddRefs(item));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIProperty> property = do_QueryInterface(item);
    if (!property) return NS_ERROR_UNEXPECTED;
    nsAutoString name;
    nsCOMPtr<nsIVariant> value;
    rv = property->GetName(name);
    if (NS_SUCCEEDED(rv)) rv = property->GetValue(getter_AddRefs(value));
    if (NS_FAILED(rv)) return rv;
    ojson member;
    // Goes through Object, not Variant, because a property may hold a null value and Variant would
    // dereference it.
    rv = Object(value, member);
    if (NS_FAILED(rv)) return rv;
    NS_ConvertUTF16toUTF8 key(name);
    rv = Bytes(key.Length());
    if (NS_FAILED(rv)) return rv;
    // The ordered type keeps members in enumeration order; a name seen twice keeps its first
    // position with the later value.
    aOut[std::string(key.get(), key.Length())] = std::move(member);
  }
  return NS_OK;
}

// Writes a typed array by reading its buffer as the C++ type that matches mType; a mismatched case
// would misread the memory. The level guard makes nested arrays count towards kMaxDepth.
nsresult JsonWriter::Elements(const nsVariantArrayHolder& aArray, ojson& aOut) {
  Guard level(mDepth, JsonUtils::kMaxDepth);
  if (NS_FAILED(level.Result())) return level.Result();
  aOut = ojson::array();
  for (uint32_t i = 0; i < aArray.mCount; ++i) {
    ojson item;  // null unless set below
    // An interface element counts where it is walked.
    if (aArray.mType != DT::VTYPE_INTERFACE && aArray.mType != DT::VTYPE_INTERFACE_IS) {
      nsresult rv = Value();
      if (NS_FAILED(rv)) return rv;
    }
    switch (aArray.mType) {
      case DT::VTYPE_INT8:
        // An int8_t is an integer to the JSON library, so this yields a number, not a character.
        item = aArray.Elements<int8_t>()[i];
        break;
      case DT::VTYPE_INT16:
        item = aArray.Elements<int16_t>()[i];
        break;
      case DT::VTYPE_INT32:
        item = aArray.Elements<int32_t>()[i];
        break;
      case DT::VTYPE_INT64:
        item = aArray.Elements<int64_t>()[i];
        break;
      case DT::VTYPE_UINT8:
        item = aArray.Elements<uint8_t>()[i];
        break;
      case DT::VTYPE_UINT16:
        item = aArray.Elements<uint16_t>()[i];
        break;
      case DT::VTYPE_UINT32:
        item = aArray.Elements<uint32_t>()[i];
        break;
      case DT::VTYPE_UINT64:
        item = aArray.Elements<uint64_t>()[i];
        break;
      case DT::VTYPE_FLOAT:
        item = FloatForJson(aArray.Elements<float>()[i]);
        break;
      case DT::VTYPE_DOUBLE:
        item = aArray.Elements<double>()[i];
        break;
      case DT::VTYPE_BOOL:
        item = aArray.Elements<bool>()[i];
        break;
      case DT::VTYPE_CHAR:
        // Wrapped in a one-character string because a bare char would be stored as a number.
        item = std::string(1, aArray.Elements<char>()[i]);
        break;
      case DT::VTYPE_WCHAR: {
        // Converts a single UTF-16 unit, so half of a surrogate pair standing alone cannot be kept
        // as it was.
        NS_ConvertUTF16toUTF8 text(&aArray.Elements<char16_t>()[i], 1);
        item = std::string(text.get(), text.Length());
        break;
      }
      case DT::VTYPE_ID:
        // A null ID pointer leaves the item null. IDs and single characters have a small fixed
        // size, so the value count limits them without Bytes.
        if (const nsID* id = aArray.Elements<nsID*>()[i]) {
          char text[nsID::kIDStringLength];
          id->ToProvidedString(text);
          item = std::string(text);
        }
        break;
      case DT::VTYPE_CHAR_STR:
        // A null pointer stays null in the output, while a pointer to "" gives an empty string.
        if (const char* text = aArray.Elements<char*>()[i]) {
          nsresult rv = Text(nsDependentCString(text), item);
          if (NS_FAILED(rv)) return rv;
        }
        break;
      case DT::VTYPE_WCHAR_STR:
        if (const char16_t* text = aArray.Elements<char16_t*>()[i]) {
          nsresult rv = Text(NS_ConvertUTF16toUTF8(text), item);
          if (NS_FAILED(rv)) return rv;
        }
        break;
      case DT::VTYPE_INTERFACE:
      case DT::VTYPE_INTERFACE_IS: {
        // Going back through Object keeps the visit, depth and value limits in force for nested
        // content.
        nsresult rv = Object(aArray.Elements<nsISupports*>()[i], item);
        if (NS_FAILED(rv)) return rv;
        break;
      }
      default:
        return NS_ERROR_CANNOT_CONVERT_DATA;
    }
    aOut.push_back(std::move(item));
  }
  return NS_OK;
}

// Dispatches on the stored type, so a number stays a number and is not turned into text. aValue
// must not be null; Object filters nulls for nested values and serializeToJSON does so for the
// root.
nsresult JsonWriter::Variant(nsIVariant* aValue, ojson& aOut) {
  // Object takes a visit too, so a variant that leads back to itself through Object runs out of
  // visits instead of stack.
  Guard visit(mVisits, kMaxVisits);
  if (NS_FAILED(visit.Result())) return visit.Result();
  nsresult rv = Value();
  if (NS_FAILED(rv)) return rv;
  uint16_t type = DT::VTYPE_EMPTY;
  rv = aValue->GetDataType(&type);
  if (NS_FAILED(rv)) return rv;
  switch (type) {
    case DT::VTYPE_EMPTY:
    case DT::VTYPE_VOID:
      aOut = nullptr;
      return NS_OK;
    case DT::VTYPE_INT8:
    case DT::VTYPE_INT16:
    case DT::VTYPE_INT32:
    // JSON numbers carry no width, so all signed sizes share the widest getter: a 5 prints the
    // same from an Int8 or an Int64.
    case DT::VTYPE_INT64: {
      int64_t n = 0;
      rv = aValue->GetAsInt64(&n);
      if (NS_SUCCEEDED(rv)) aOut = n;
      return rv;
    }
    case DT::VTYPE_UINT8:
    case DT::VTYPE_UINT16:
    case DT::VTYPE_UINT32:
    // Kept apart from the signed types so that values above 9223372036854775807 survive.
    case DT::VTYPE_UINT64: {
      uint64_t n = 0;
      rv = aValue->GetAsUint64(&n);
      if (NS_SUCCEEDED(rv)) aOut = n;
      return rv;
    }
    case DT::VTYPE_FLOAT: {
      float f = 0;
      rv = aValue->GetAsFloat(&f);
      if (NS_SUCCEEDED(rv)) aOut = FloatForJson(f);
      return rv;
    }
    case DT::VTYPE_DOUBLE: {
      double d = 0;
      rv = aValue->GetAsDouble(&d);
      // JSON has no NaN or infinity; the library prints such doubles as null.
      if (NS_SUCCEEDED(rv)) aOut = d;
      return rv;
    }
    case DT::VTYPE_BOOL: {
      bool b = false;
      rv = aValue->GetAsBool(&b);
      if (NS_SUCCEEDED(rv)) aOut = b;
      return rv;
    }
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS: {
      nsCOMPtr<nsISupports> object;
      rv = aValue->GetAsISupports(getter_AddRefs(object));
      if (NS_FAILED(rv)) return rv;
      return Object(object, aOut);
    }
    case DT::VTYPE_ARRAY: {
      // Must stay alive until Elements returns, since the elements are read out of it.
      nsVariantArrayHolder array;
      rv = array.GetFrom(aValue);
      if (NS_FAILED(rv)) return rv;
      return Elements(array, aOut);
    }
    case DT::VTYPE_EMPTY_ARRAY:
      aOut = ojson::array();
      return NS_OK;
    default: {
      // Characters, IDs and every kind of text.
      nsAutoCString text;
      rv = aValue->GetAsAUTF8String(text);
      if (NS_FAILED(rv)) return rv;
      return Text(text, aOut);
    }
  }
}

nsresult WriteText(const ojson& aJson, nsACString& aText) {
  try {
    // Malformed UTF-16 was already replaced on conversion; replace anything
    // left rather than fail a whole reply over one character.
    std::string text = aJson.dump(-1, ' ', false, ojson::error_handler_t::replace);
    aText.Assign(text.data(), uint32_t(text.size()));
    return NS_OK;
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
}

}  // namespace

nsresult JsonUtils::parseFromText(std::string_view aText, nsIVariant** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  // A text of exactly kMaxTextSize is accepted. The check comes before parsing, so an oversized
  // text costs no allocation.
  if (aText.size() > kMaxTextSize) return NS_ERROR_FILE_TOO_BIG;
  VariantBuilder builder;
  bool ok = false;
  try {
    // The parser requires the whole text to be one value, so "1 2" fails on the second number.
    ok = nlohmann::json::sax_parse(aText.begin(), aText.end(), &builder);
  } catch (const std::exception&) {
    ok = false;
  }
  // Prefers the builder's recorded cause; the general code covers a stop without one, such as an
  // exception.
  if (!ok) return NS_FAILED(builder.Result()) ? builder.Result() : NS_ERROR_ILLEGAL_VALUE;
  *aResult = builder.TakeRoot().take();
  return *aResult ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
}

nsresult JsonUtils::parseFromString(const nsACString& aText, nsIVariant** aResult) {
  return parseFromText(std::string_view(aText.get(), aText.Length()), aResult);
}

nsresult JsonUtils::parseFromStream(nsIInputStream* aStream, nsIVariant** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (!aStream) return NS_ERROR_NULL_POINTER;
  std::string text;
  char buffer[16384];
  for (;;) {
    uint32_t read = 0;
    nsresult rv = aStream->Read(buffer, sizeof(buffer), &read);
    // A closed stream is treated as a normal end, like a read of zero bytes.
    if (rv == NS_BASE_STREAM_CLOSED) break;
    if (NS_FAILED(rv)) return rv;
    if (read == 0) break;
    // Checked before appending, so the collected text never grows past the limit however long the
    // stream is.
    if (text.size() + read > kMaxTextSize) return NS_ERROR_FILE_TOO_BIG;
    text.append(buffer, read);
  }
  return parseFromText(text, aResult);
}

nsresult JsonUtils::serializeToJSON(nsIVariant* aValue, nsACString& aText) {
  if (!aValue) return NS_ERROR_NULL_POINTER;
  ojson json;
  // The writer lives for this one call. aText is not touched until the whole value has been
  // converted.
  nsresult rv = JsonWriter().Variant(aValue, json);
  if (NS_FAILED(rv)) return rv;
  return WriteText(json, aText);
}

nsresult JsonUtils::serializeToJSON(nsIPropertyBag* aBag, nsACString& aText) {
  if (!aBag) return NS_ERROR_NULL_POINTER;
  ojson json;
  // Starts at Bag, so the root takes a depth level but no visit and no value count; its members
  // are counted as usual.
  nsresult rv = JsonWriter().Bag(aBag, json);
  if (NS_FAILED(rv)) return rv;
  return WriteText(json, aText);
}
