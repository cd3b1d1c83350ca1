// Conversions between the data types a variant holds.
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

#include "data/VariantValue.h"

namespace vemto::variant {

namespace {

using DT = nsIDataType;

// Converts a stored Value to numbers, text, characters and IDs. Numeric reads take two steps:
// ToNumber turns numbers, booleans, characters and text into a Number, which keeps integers exact,
// and the NumberTo functions then fit it to the target type. ToUTF16 answers for wide text and
// single characters itself and goes through ToUTF8 for the rest. Interfaces and arrays have no
// conversion here and give NS_ERROR_CANNOT_CONVERT_DATA. Nothing here locks, so the caller must
// keep the Value from changing during a call.
bool IsNarrowText(uint16_t type) {
  return type == DT::VTYPE_CHAR_STR || type == DT::VTYPE_STRING_SIZE_IS ||
         type == DT::VTYPE_CSTRING || type == DT::VTYPE_UTF8STRING;
}
bool IsWideText(uint16_t type) {
  return type == DT::VTYPE_WCHAR_STR || type == DT::VTYPE_WSTRING_SIZE_IS ||
         type == DT::VTYPE_ASTRING || type == DT::VTYPE_DOMSTRING;
}

std::string_view TrimASCII(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Integers stay exact (as signed or unsigned 64-bit) so that "18446744073709551615"
// still reads as the largest uint64; everything else goes through double.
nsresult ParseNumber(std::string_view text, Number& n) {
  text = TrimASCII(text);
  if (text.empty()) return NS_ERROR_CANNOT_CONVERT_DATA;
  // Exact, lower-case words only: "true" reads as 1 and "false" as 0, so the text "true" also
  // gives 1 through GetAsInt32.
  if (text == "true" || text == "false") {
    n.kind = Number::kUnsigned;
    n.u = text == "true";
    return NS_OK;
  }
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
    n.kind = Number::kFloating;
    n.d = text == "NaN"    ? std::numeric_limits<double>::quiet_NaN()
          : text[0] == '-' ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
    return NS_OK;
  }
  // from_chars takes no '+' of its own; allow one, but not "+-1" or "++1".
  std::string_view body = text;
  bool plus = body.front() == '+';
  if (plus) body.remove_prefix(1);
  // The empty test also catches a lone "+", and must come before front() is called.
  if (body.empty() || body.front() == '+' || (plus && body.front() == '-'))
    return NS_ERROR_CANNOT_CONVERT_DATA;
  const char* first = body.data();
  const char* last = body.data() + body.size();
  // The sign selects the parse, since from_chars into an unsigned type takes no minus.
  if (body.front() == '-') {
    int64_t s = 0;
    auto r = std::from_chars(first, last, s);
    if (r.ec == std::errc() && r.ptr == last) {
      n.kind = Number::kSigned;
      n.s = s;
      return NS_OK;
    }
  } else {
    uint64_t u = 0;
    auto r = std::from_chars(first, last, u);
    // The whole text must be used up: "12.5" stops at the dot and "18446744073709551616" is out of
    // range, so both go on to the double parse below.
    if (r.ec == std::errc() && r.ptr == last) {
      n.kind = Number::kUnsigned;
      n.u = u;
      return NS_OK;
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // from_chars spells out "inf" and "nan" itself; only the forms above count.
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(d))
    return NS_ERROR_CANNOT_CONVERT_DATA;
  n.kind = Number::kFloating;
  n.d = d;
  return NS_OK;
}

// Fails when the number does not fit, and drops a fraction with a success code that says so. out
// is written only when the value fits.
template <class T>
nsresult NumberToInteger(const Number& n, T* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::kSigned:
      if constexpr (L::is_signed) {
        if (n.s < int64_t(L::min()) || n.s > int64_t(L::max()))
          return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      } else {
        if (n.s < 0 || uint64_t(n.s) > uint64_t(L::max())) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      }
      *out = T(n.s);
      return NS_OK;
    case Number::kUnsigned:
      if (n.u > uint64_t(L::max())) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      *out = T(n.u);
      return NS_OK;
    case Number::kFloating: {
      if (std::isnan(n.d)) return NS_ERROR_CANNOT_CONVERT_DATA;
      // Truncates toward zero before the range test, so -0.5 fits an unsigned type and becomes 0.
      double t = std::trunc(n.d);
      // Compare against powers of two, which doubles hold exactly: L::max()
      // of a 64-bit type rounds up when converted.
      double upper = std::ldexp(1.0, L::digits);  // one past the largest value
      // For int8_t digits is 7, so the range is -128 up to but not including 128: 127.9 becomes
      // 127 and 128.0 is refused. Infinity fails the same test.
      double lower = L::is_signed ? -upper : 0.0;
      if (!(t >= lower && t < upper)) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
      *out = T(t);
      return t == n.d ? NS_OK : NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA;
    }
  }
  return NS_ERROR_CANNOT_CONVERT_DATA;
}

// Integers beyond 2^53 may be rounded here without an error code: 9007199254740993 becomes
// 9007199254740992.
double NumberAsDouble(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      return double(n.s);
    case Number::kUnsigned:
      return double(n.u);
    case Number::kFloating:
      return n.d;
  }
  return 0;
}

}  // namespace

nsresult ToNumber(const Value& v, Number& n) {
  bool numeric = VisitNumeric(v, [&n](auto aNumber) {
    using T = decltype(aNumber);
    // Must be constexpr: with a plain if the branches for other types would still be compiled, and
    // braces reject the narrowing of a double to int64_t.
    if constexpr (std::is_floating_point_v<T>)
      n = {Number::kFloating, 0, 0, aNumber};
    else if constexpr (std::is_signed_v<T>)
      n = {Number::kSigned, aNumber};
    else
      n = {Number::kUnsigned, 0, aNumber};
  });
  if (numeric) return NS_OK;
  switch (v.type) {
    case DT::VTYPE_BOOL:
      n = {Number::kUnsigned, 0, v.u.b ? 1u : 0u};
      return NS_OK;
    // A char is a byte, never a negative number, whatever the compiler's char.
    case DT::VTYPE_CHAR:
      n = {Number::kUnsigned, 0, uint8_t(v.u.c)};
      return NS_OK;
    case DT::VTYPE_WCHAR:
      n = {Number::kUnsigned, 0, uint16_t(v.u.wc)};
      return NS_OK;
    default:
      break;
  }
  if (IsNarrowText(v.type))
    return ParseNumber(std::string_view(v.narrow.get(), v.narrow.Length()), n);
  if (IsWideText(v.type)) {
    // The lossy conversion below is right only for ASCII; other characters could turn into
    // different ones and be read as digits.
    if (!IsASCII(v.wide)) return NS_ERROR_CANNOT_CONVERT_DATA;
    NS_LossyConvertUTF16toASCII ascii(v.wide);
    return ParseNumber(std::string_view(ascii.get(), ascii.Length()), n);
  }
  return NS_ERROR_CANNOT_CONVERT_DATA;
}

nsresult NumberToInt8(const Number& n, int8_t* out) { return NumberToInteger(n, out); }
nsresult NumberToInt16(const Number& n, int16_t* out) { return NumberToInteger(n, out); }
nsresult NumberToInt32(const Number& n, int32_t* out) { return NumberToInteger(n, out); }
nsresult NumberToInt64(const Number& n, int64_t* out) { return NumberToInteger(n, out); }
nsresult NumberToUint8(const Number& n, uint8_t* out) { return NumberToInteger(n, out); }
nsresult NumberToUint16(const Number& n, uint16_t* out) { return NumberToInteger(n, out); }
nsresult NumberToUint32(const Number& n, uint32_t* out) { return NumberToInteger(n, out); }
nsresult NumberToUint64(const Number& n, uint64_t* out) { return NumberToInteger(n, out); }

nsresult NumberToFloat(const Number& n, float* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  double d = NumberAsDouble(n);
  // Only size counts as loss: 1e39 is refused, 0.1 is rounded with NS_OK, and infinity and NaN
  // pass through.
  if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
    return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
  *out = float(d);
  return NS_OK;
}

nsresult NumberToDouble(const Number& n, double* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  *out = NumberAsDouble(n);
  return NS_OK;
}

// A nonzero number is true, without truncation first, so 0.5 gives true, and so does NaN because
// it compares unequal to 0.
nsresult NumberToBool(const Number& n, bool* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  switch (n.kind) {
    case Number::kSigned:
      *out = n.s != 0;
      break;
    case Number::kUnsigned:
      *out = n.u != 0;
      break;
    case Number::kFloating:
      *out = n.d != 0;
      break;
  }
  return NS_OK;
}

nsresult ToUTF8(const Value& v, nsACString& text) {
  // Clears first, so a value that cannot be converted leaves empty text.
  text.Truncate();
  bool numeric = VisitNumeric(v, [&text](auto aNumber) {
    if constexpr (std::is_floating_point_v<decltype(aNumber)>)
      text.AppendFloat(aNumber);
    else
      text.AppendInt(aNumber);
  });
  if (numeric) return NS_OK;
  switch (v.type) {
    case DT::VTYPE_BOOL:
      if (v.u.b)
        text.AssignLiteral("true");
      else
        text.AssignLiteral("false");
      return NS_OK;
    case DT::VTYPE_CHAR:
      text.Assign(v.u.c);
      return NS_OK;
    case DT::VTYPE_WCHAR: {
      nsAutoString one;
      one.Assign(v.u.wc);
      CopyUTF16toUTF8(one, text);
      return NS_OK;
    }
    case DT::VTYPE_ID: {
      char buf[nsID::kIDStringLength];
      v.u.id.ToProvidedString(buf);
      text.Assign(buf);
      return NS_OK;
    }
    case DT::VTYPE_VOID:
    case DT::VTYPE_EMPTY:
      text.SetIsVoid(true);
      return NS_OK;
    default:
      break;
  }
  if (IsNarrowText(v.type)) {
    text.Assign(v.narrow);
    return NS_OK;
  }
  if (IsWideText(v.type)) {
    CopyUTF16toUTF8(v.wide, text);
    // The void flag is carried over by hand so that a null wide string does not read as an empty
    // one.
    if (v.wide.IsVoid()) text.SetIsVoid(true);
    return NS_OK;
  }
  return NS_ERROR_CANNOT_CONVERT_DATA;
}

nsresult ToUTF16(const Value& v, nsAString& text) {
  text.Truncate();
  // Copied directly, as a trip through UTF-8 would not preserve unpaired surrogates.
  if (IsWideText(v.type)) {
    text.Assign(v.wide);
    return NS_OK;
  }
  if (v.type == DT::VTYPE_CHAR) {  // a lone byte is Latin-1: it cannot be UTF-8
    text.Assign(char16_t(uint8_t(v.u.c)));
    return NS_OK;
  }
  if (v.type == DT::VTYPE_WCHAR) {
    text.Assign(v.u.wc);
    return NS_OK;
  }
  nsAutoCString narrow;
  nsresult rv = ToUTF8(v, narrow);
  if (NS_FAILED(rv)) return rv;
  CopyUTF8toUTF16(narrow, text);
  if (narrow.IsVoid()) text.SetIsVoid(true);
  return NS_OK;
}

namespace {

// The character whose code is the value's number, when the code fits Code.
template <class Code, class Char>
nsresult CharFromNumber(const Value& v, Char* out) {
  // Uses the value as a character code: 65 gives 'A', and 300 does not fit the uint8_t that ToChar
  // asks for.
  Number n;
  nsresult rv = ToNumber(v, n);
  if (NS_FAILED(rv)) return rv;
  Code code = 0;
  rv = NumberToInteger(n, &code);
  if (NS_FAILED(rv)) return rv;
  *out = Char(code);
  // Returns rv and not NS_OK, so 65.5 gives 'A' together with
  // NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA.
  return rv;
}

}  // namespace

nsresult ToChar(const Value& v, char* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  if (v.type == DT::VTYPE_CHAR) {
    *out = v.u.c;
    return NS_OK;
  }
  // One character of text is taken as that character, so "7" gives '7' and not code 7.
  if (IsNarrowText(v.type) && v.narrow.Length() == 1) {
    *out = v.narrow.First();
    return NS_OK;
  }
  if (IsWideText(v.type) && v.wide.Length() == 1) {
    if (v.wide.First() > 0xFF) return NS_ERROR_LOSS_OF_SIGNIFICANT_DATA;
    *out = char(uint8_t(v.wide.First()));
    return NS_OK;
  }
  // Text of another length must not reach CharFromNumber, which would parse "65" and return 'A'.
  if (IsNarrowText(v.type) || IsWideText(v.type)) return NS_ERROR_CANNOT_CONVERT_DATA;
  return CharFromNumber<uint8_t>(v, out);
}

nsresult ToWChar(const Value& v, char16_t* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  if (v.type == DT::VTYPE_WCHAR) {
    *out = v.u.wc;
    return NS_OK;
  }
  if (IsWideText(v.type) && v.wide.Length() == 1) {
    *out = v.wide.First();
    return NS_OK;
  }
  // Decoded first because the limit is one UTF-16 unit, not one byte: the two UTF-8 bytes C3 A9
  // give U+00E9, while a character that needs a surrogate pair is refused.
  if (IsNarrowText(v.type)) {
    nsAutoString wide;
    CopyUTF8toUTF16(v.narrow, wide);
    if (wide.Length() != 1) return NS_ERROR_CANNOT_CONVERT_DATA;
    *out = wide.First();
    return NS_OK;
  }
  if (IsWideText(v.type)) return NS_ERROR_CANNOT_CONVERT_DATA;
  return CharFromNumber<uint16_t>(v, out);
}

nsresult ToID(const Value& v, nsID* out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  if (v.type == DT::VTYPE_ID) {
    *out = v.u.id;
    return NS_OK;
  }
  nsAutoCString text;
  if (IsNarrowText(v.type)) {
    text.Assign(v.narrow);
  } else if (IsWideText(v.type)) {
    CopyUTF16toUTF8(v.wide, text);
  } else {
    return NS_ERROR_CANNOT_CONVERT_DATA;
  }
  text.Trim(" \t\r\n");
  // Parsed into a local, so out keeps its old content when the text is not an ID.
  nsID id{};
  if (!id.Parse(text.get())) return NS_ERROR_CANNOT_CONVERT_DATA;
  *out = id;
  return NS_OK;
}

// Exchanges every field. The three array fields must travel together, because the destructor frees
// arrayData by arrayType and arrayCount. Store calls this under its lock, so it only moves content
// and leaves the freeing to the other Value's destructor.
void Value::Swap(Value& other) {
  std::swap(type, other.type);
  std::swap(u, other.u);
  nsCString n(std::move(narrow));
  narrow = std::move(other.narrow);
  other.narrow = std::move(n);
  nsString w(std::move(wide));
  wide = std::move(other.wide);
  other.wide = std::move(w);
  object.swap(other.object);
  std::swap(iid, other.iid);
  std::swap(arrayType, other.arrayType);
  std::swap(arrayCount, other.arrayCount);
  std::swap(arrayData, other.arrayData);
}

}  // namespace vemto::variant
