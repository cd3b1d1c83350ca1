// amf_json: the interop checks' bridge to our codec.
//   amf_json decode   packet bytes on stdin -> canonical JSON on stdout
//   amf_json encode   canonical JSON on stdin -> packet bytes on stdout
// with the second-generation reader and writer; decode1, encode1-amf0 and
// encode1-amf3 do the same with the first generation's (its writer takes
// the encoding, not the packet's version).
// A failure prints {"error": "0x8000xxxx"} (the failure code) on stdout and
// exits with 2; a wrong use exits with 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "AMFJson.h"
#include "module/nsAMFModule.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFParser.h"
#include "nsIAMFParser2.h"
#include "nsIAMFSerializer.h"
#include "nsIAMFSerializer2.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"

namespace {

int Fail(nsresult aCode) {
  printf("{\"error\":\"0x%08x\"}\n", unsigned(aCode));
  return 2;
}

// Reads with the parser of aContract (nsIAMFParser or nsIAMFParser2) and
// prints the packet's JSON.
template <class Parser, class Packet>
int Decode(const char* aContract, const std::string& aInput) {
  nsCOMPtr<Parser> parser = do_CreateInstance(aContract);
  nsCOMPtr<Packet> packet;
  nsresult rv = parser->ParseFromString(nsDependentCSubstring(aInput.data(), aInput.size()),
                                        getter_AddRefs(packet));
  if (NS_FAILED(rv)) return Fail(rv);
  std::string json;
  rv = vemto::amf::interop::PacketToJson(packet, json);
  if (NS_FAILED(rv)) return Fail(rv);
  printf("%s\n", json.c_str());
  return 0;
}

// Makes the packet of the JSON and prints what aWrite makes of it.
template <class Packet, class WriteFn>
int Encode(const std::string& aInput, WriteFn&& aWrite) {
  nsCOMPtr<Packet> packet;
  nsresult rv = vemto::amf::interop::JsonToPacket(aInput, packet);
  if (NS_FAILED(rv)) return Fail(rv);
  nsCString bytes;
  rv = aWrite(packet, bytes);
  if (NS_FAILED(rv)) return Fail(rv);
  fwrite(bytes.get(), 1, bytes.Length(), stdout);
  return 0;
}

int Encode2(const std::string& aInput) {
  return Encode<nsIAMFObject2>(aInput, [](nsIAMFObject2* aPacket, nsACString& aBytes) {
    nsCOMPtr<nsIAMFSerializer2> writer = do_CreateInstance(NS_AMFSERIALIZER2_CONTRACTID);
    return writer->SerializeToString(aPacket, aBytes);
  });
}

int Encode1(const std::string& aInput, uint16_t aEncoding) {
  return Encode<nsIAMFObject>(aInput, [=](nsIAMFObject* aPacket, nsACString& aBytes) {
    nsCOMPtr<nsIAMFSerializer> writer = do_CreateInstance(NS_AMFSERIALIZER_CONTRACTID);
    return writer->SerializeToString(aPacket, aEncoding, aBytes);
  });
}

int Run(const std::string& aMode, const std::string& aInput) {
  if (aMode == "decode")
    return Decode<nsIAMFParser2, nsIAMFObject2>(NS_AMFPARSER2_CONTRACTID, aInput);
  if (aMode == "encode") return Encode2(aInput);
  if (aMode == "decode1")
    return Decode<nsIAMFParser, nsIAMFObject>(NS_AMFPARSER_CONTRACTID, aInput);
  if (aMode == "encode1-amf0") return Encode1(aInput, nsIAMFSerializer::ENCODING_AMF0);
  return Encode1(aInput, nsIAMFSerializer::ENCODING_AMF3);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "decode" && mode != "encode" && mode != "decode1" && mode != "encode1-amf0" &&
      mode != "encode1-amf3") {
    fprintf(stderr,
            "usage: amf_json decode|encode|decode1|encode1-amf0|encode1-amf3 < input > output\n");
    return 1;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (NS_FAILED(vemto::core::Startup()) || NS_FAILED(vemto::amf::kModule.loadProc()) ||
      NS_FAILED(vemto::core::RegisterModule(&vemto::amf::kModule))) {
    fprintf(stderr, "amf_json: the component model did not start\n");
    return 1;
  }
  int status = Run(mode, input);
  vemto::core::Shutdown();
  vemto::amf::kModule.unloadProc();
  return status;
}
