/*
 * Holds the fixed table of known properties and finds a row by namespace and local name.
 */
#include "webdav/PropertyTable.h"

#include <array>

namespace vemto::httpengine {
namespace {

using R = PropertyRole;
constexpr const char16_t* kD = u"DAV:";

// The array size must match the rows: with fewer rows than 12 the rest would be zeroed, and
// FindProperty would build strings from their null pointers.
constexpr std::array<PropertyDefinition, 12> kTable = {{
    {false, kD, u"D:", u"resourcetype", R::ResourceType, false},
    {false, kD, u"D:", u"getcontenttype", R::ContentType, false},
    {false, kD, u"D:", u"lockdiscovery", R::LockDiscovery, false},
    {false, kD, u"D:", u"supportedlock", R::SupportedLock, false},
    {true, kD, u"D:", u"current-user-privilege-set", R::Privileges, false},
    {true, kServerPropertyNamespace, u"kap:", u"hidden-resources", R::HiddenResources, false},
    {false, kD, u"D:", u"getcontentlength", R::ContentLength, true},
    {false, kD, u"D:", u"getlastmodified", R::LastModified, true},
    {false, kD, u"D:", u"creationdate", R::CreationDate, true},
    {false, kD, u"D:", u"getetag", R::ETag, true},
    {false, kD, u"D:", u"id", R::Id, true},
    {false, kD, u"D:", u"owner", R::Owner, true},
}};

}  // namespace

std::span<const PropertyDefinition> PropertyTable() { return kTable; }

// Both parts must match exactly, case included: "DAV:" with "getetag" finds a row, "GetETag" does
// not. The prefix plays no part. The row lives in static storage, so WantedProperty can keep the
// pointer.
const PropertyDefinition* FindProperty(const nsAString& aNs, const nsAString& aLocalName) {
  for (const PropertyDefinition& row : kTable) {
    if (aNs.Equals(nsDependentString(row.ns)) && aLocalName.Equals(nsDependentString(row.name))) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace vemto::httpengine
