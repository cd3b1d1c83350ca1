/*
 * Splits a Digest value into the fields of DigestParams in one pass, with a state machine that
 * goes from name to value and back at a comma or space. FieldNamed picks the string a value goes
 * to; a null field lets an unknown parameter be walked through without being stored. ReadHexNumber
 * turns hex text, such as a nonce's time, into a number.
 */
#include "auth/DigestParams.h"

#include <string_view>

namespace vemto::httpengine {

namespace {

nsCString* FieldNamed(DigestParams& aParams, std::string_view aName) {
  struct Field {
    const char* name;
    nsCString DigestParams::*member;
  };
  static constexpr Field kFields[] = {
      {"nonce", &DigestParams::nonce},
      {"nc", &DigestParams::nc},
      {"algorithm", &DigestParams::algorithm},
      {"realm", &DigestParams::realm},
      {"qop", &DigestParams::qop},
      {"cnonce", &DigestParams::cnonce},
      {"opaque", &DigestParams::opaque},
      {"uri", &DigestParams::uri},
      {"username", &DigestParams::username},
      {"response", &DigestParams::response},
  };
  for (const Field& field : kFields)
    if (aName == field.name) return &(aParams.*field.member);
  return nullptr;
}

}  // namespace

bool IsDigestValue(const nsACString& aValue) {
  return aValue.Length() >= 6 && Substring(aValue, 0, 6).LowerCaseEqualsLiteral("digest");
}

DigestParams ParseDigestParams(const nsACString& aValue) {
  DigestParams params;
  const std::string_view text(aValue.BeginReading(), aValue.Length());
  enum class State { Name, ValueStart, Token, Quoted } state = State::Name;
  // Six is the length of "Digest", which the caller checks with IsDigestValue; a shorter value
  // would skip the loop and give empty fields.
  size_t nameStart = 6;
  size_t valueStart = 0;
  bool nameBegun = false;
  bool escaped = false;
  nsCString* field = nullptr;
  for (size_t i = 6; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case State::Name:
        if (c == '=') {
          field = FieldNamed(params, text.substr(nameStart, i - nameStart));
          state = State::ValueStart;
        } else if (c == ' ' && !nameBegun) {
          nameStart = i + 1;
        } else {
          nameBegun = true;
        }
        break;
      case State::ValueStart:
        if (c == '"') {
          state = State::Quoted;
        } else if (c != ' ') {
          valueStart = i;
          state = State::Token;
          // A one-character value at the very end gets no turn in Token, so it is stored here.
          if (i + 1 == text.size() && field) field->Assign(text.data() + valueStart, 1);
        }
        break;
      case State::Token:
        if (c == ' ' || c == ',') {
          if (field) field->Assign(text.data() + valueStart, uint32_t(i - valueStart));
          field = nullptr;
          nameStart = i + 1;
          nameBegun = false;
          state = State::Name;
        } else if (i + 1 == text.size() && field) {
          // No separator follows the last value, so the current character is counted in: for a
          // final "auth", i + 1 - valueStart is 4.
          field->Assign(text.data() + valueStart, uint32_t(i + 1 - valueStart));
        }
        break;
      case State::Quoted:
        if (escaped) {
          if (field) field->Append(c);
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          // The value is complete: with the field cleared, Token skips to the separator and cannot
          // overwrite it with an empty text.
          field = nullptr;
          valueStart = i + 1;
          state = State::Token;
        } else if (field) {
          field->Append(c);
        }
        break;
    }
  }
  return params;
}

std::optional<uint64_t> ReadHexNumber(std::string_view aText) {
  // Sixteen digits of four bits fill 64, so the shift below never loses any: "1f" gives 1, then 1
  // << 4 | 15 = 31.
  if (aText.empty() || aText.size() > 16) return std::nullopt;
  uint64_t number = 0;
  for (const char c : aText) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    number = number << 4 | uint64_t(digit);
  }
  return number;
}

}  // namespace vemto::httpengine
