// The WebDAV properties the server knows, and the records of one PROPFIND
// or PROPPATCH: what the request wants, and what each entry of the answer
// holds for it.
#ifndef HTTPENGINE_WEBDAV_PROPERTYTABLE_H
#define HTTPENGINE_WEBDAV_PROPERTYTABLE_H

#include <cstdint>
#include <span>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"

namespace vemto::httpengine {

inline constexpr char16_t kServerPropertyNamespace[] = u"ns.vemto.appli.server";

// How a property gets its value: loaded from the entry while the walk runs
// (on the request's thread), or written by the answer itself (on the main
// thread, where the DOM and the services it asks live).
enum class PropertyRole : uint8_t {
  ResourceType,
  ContentType,
  LockDiscovery,
  SupportedLock,
  Privileges,
  HiddenResources,
  ContentLength,
  LastModified,
  CreationDate,
  ETag,
  Id,
  Owner,
};

struct PropertyDefinition {
  bool notInAllprop;  // answered only when a request names it
  const char16_t* ns;
  const char16_t* prefix;  // with its colon; for allprop answers
  const char16_t* name;
  PropertyRole role;
  bool loaded;  // has a loader; otherwise the answer writes it
};

// Every property, in the order allprop answers them.
std::span<const PropertyDefinition> PropertyTable();

// The row of exactly this namespace and local name, or null.
const PropertyDefinition* FindProperty(const nsAString& ns, const nsAString& localName);

// One property a request names (or allprop stands for).
struct WantedProperty {
  const PropertyDefinition* definition = nullptr;  // null: no row knows it
  nsString ns;
  nsString qualifiedName;  // as the request spelled it, prefix included
  nsString value;          // PROPPATCH: the new value's text
  bool remove = false;     // PROPPATCH: a removal
};

// The outcome of one property on one entry.
struct PropertyResult {
  const WantedProperty* property = nullptr;
  bool loaded = false;
  nsString value;
  // PROPPATCH: the status decided for it (200, 403, 409 or 424).
  uint16_t status = 0;
};

// Whether the entry's listing left children out for the user.
enum class HiddenState : uint8_t { Unknown, Some, None };

struct EntryAnswer {
  nsCOMPtr<nsIWebserverIOEntry> entry;
  nsString path;   // unescaped
  nsCString href;  // percent-escaped, as written in D:href
  bool isDirectory = false;
  HiddenState hidden = HiddenState::Unknown;
  std::vector<PropertyResult> results;  // one per wanted property, in order
};

}  // namespace vemto::httpengine

#endif
