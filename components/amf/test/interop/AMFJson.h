// The canonical JSON form of a second-generation AMF packet, through which
// the interop checks compare our codec with other AMF codecs.
//
// A packet:
//   {"version": 0 or 3,
//    "headers": [{"name": "...", "required": true|false, "value": V}, ...],
//    "bodies":  [{"target": "...", "response": "...", "value": V}, ...]}
//
// A value V is plain JSON where JSON says what it is, and a one-member
// object whose name starts with "$" where it does not:
//   null                  null (AMF0 null and undefined, AMF3 null)
//   true, false           a boolean
//   a number              a double (AMF0 number, AMF3 double); non-finite
//                         doubles as {"$double": "NaN" | "Infinity" |
//                         "-Infinity"}
//   {"$int": n}           an AMF3 integer (-268435456 to 268435455)
//   "text"                a UTF-8 string
//   {"$cstring": "text"}  an 8-bit string (the AMF0 xml document)
//   {"$bytes": "0a0b"}    an AMF3 byte array, as hex
//   []                    the empty array, whatever encoding it came in
//   [V, ...]              an array of values
//   {"name": V, ...}      an object (a property bag); names sorted; a name
//                         starting with "$" is not representable
#ifndef AMF_TEST_INTEROP_AMFJSON_H
#define AMF_TEST_INTEROP_AMFJSON_H

#include <string>

#include "nsCOMPtr.h"
#include "nsIAMFObject.h"
#include "nsIAMFObject2.h"

namespace vemto::amf::interop {

// The packet's canonical JSON text; NS_ERROR_FAILURE for a value with no
// form above.
nsresult PacketToJson(nsIAMFObject2* aPacket, std::string& aJson);

// A new packet from its JSON text; NS_ERROR_ILLEGAL_VALUE for text that is
// not JSON or not of the form above.
nsresult JsonToPacket(const std::string& aJson, nsCOMPtr<nsIAMFObject2>& aPacket);

// The same for the first generation, whose values map alike: an AMF3
// integer pattern is {"$int": n} with its sign; an array whose entries are
// exactly "0" to length - 1 is a JSON array (the empty one []), an array
// with named entries an object (dense entries under their decimal keys).
nsresult PacketToJson(nsIAMFObject* aPacket, std::string& aJson);
nsresult JsonToPacket(const std::string& aJson, nsCOMPtr<nsIAMFObject>& aPacket);

}  // namespace vemto::amf::interop

#endif
