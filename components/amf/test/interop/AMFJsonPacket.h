// What the two generations' JSON forms share: a packet written as one JSON
// text from its version and its header and body lists (List: the
// generation's list interface; aListToJson writes one list).
#ifndef AMF_TEST_INTEROP_AMFJSONPACKET_H
#define AMF_TEST_INTEROP_AMFJSONPACKET_H

#include <nlohmann/json.hpp>
#include <string>

#include "nsCOMPtr.h"
#include "nsError.h"

namespace vemto::amf::interop {

template <class List, class Packet, class ListToJson>
nsresult WritePacketJson(Packet* aPacket, ListToJson aListToJson, std::string& aJson) {
  uint16_t version = 0;
  nsCOMPtr<List> headers, bodies;
  aPacket->GetVersion(&version);
  aPacket->GetHeaders(getter_AddRefs(headers));
  aPacket->GetBodies(getter_AddRefs(bodies));
  nlohmann::json packet = {{"version", version}};
  nsresult rv = aListToJson(headers, true, packet["headers"]);
  if (NS_FAILED(rv)) return rv;
  rv = aListToJson(bodies, false, packet["bodies"]);
  if (NS_FAILED(rv)) return rv;
  try {
    aJson = packet.dump();
  } catch (const nlohmann::json::exception&) {
    return NS_ERROR_FAILURE;  // text that is no UTF-8
  }
  return NS_OK;
}

}  // namespace vemto::amf::interop

#endif
