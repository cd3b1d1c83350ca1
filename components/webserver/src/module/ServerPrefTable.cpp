/*
 * Finds the table row that governs a preference name and judges values against that row.
 * FindServerPref returns a pointer into the constant table, which TakesValue reads to check type
 * and form. ServerPrefName goes the other way, from a row and a listener prefix to the full name.
 */
#include "module/ServerPrefTable.h"

namespace vemto::webserver {

namespace {

constexpr std::string_view kListener = "<listener>";

}  // namespace

const ServerPref* FindServerPref(std::string_view aName, std::span<const nsCString> aListeners) {
  for (const ServerPref& row : kServerPrefs) {
    if (!row.name.starts_with(kListener)) {
      if (row.name == aName) return &row;
      continue;
    }
    const std::string_view key = row.name.substr(kListener.size());  // ".port"
    if (!aName.ends_with(key)) continue;
    // What precedes the key must equal a whole listener name: "a.b.port" less ".port" leaves
    // "a.b", so a listener named "b" does not match.
    const std::string_view prefix = aName.substr(0, aName.size() - key.size());
    for (const nsCString& listener : aListeners)
      if (prefix == std::string_view(listener.get(), listener.Length())) return &row;
  }
  return nullptr;
}

nsCString ServerPrefName(const ServerPref& aRow, const nsACString& aListener) {
  if (!aRow.name.starts_with(kListener))
    return nsCString(aRow.name.data(), uint32_t(aRow.name.size()));
  const std::string_view key = aRow.name.substr(kListener.size());
  nsCString name(aListener);
  name.Append(key.data(), uint32_t(key.size()));
  return name;
}

bool TakesValue(const ServerPref& aRow, const vemto::prefs::PrefValue& aValue) {
  // Must come first: std::get below throws when the value holds another type.
  if (vemto::prefs::TypeOf(aValue) != aRow.type) return false;
  switch (aRow.form) {
    case PrefForm::Any:
      return true;
    case PrefForm::Range: {
      const int64_t number = std::get<int32_t>(aValue);
      return number >= aRow.min && number <= aRow.max;
    }
    case PrefForm::HeaderText:
      for (const char c : std::get<std::string>(aValue)) {
        // Where char is signed, a byte such as 0xC3 would be negative and fail the 0x20 test;
        // unsigned, it passes here.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
      }
      return true;
    case PrefForm::PrintableText:
    case PrefForm::DigestText: {
      const std::string& text = std::get<std::string>(aValue);
      // Counts bytes: with a max of 128, 128 pass and 129 fail. Empty text passes.
      if (text.size() > uint64_t(aRow.max)) return false;
      for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) return false;
        if (aRow.form == PrefForm::DigestText && (c == '"' || c == '\\')) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace vemto::webserver
