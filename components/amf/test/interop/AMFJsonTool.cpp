// amf_json: the interop checks' bridge to our codec.
//   amf_json decode   packet bytes on stdin -> canonical JSON on stdout
//   amf_json encode   canonical JSON on stdin -> packet bytes on stdout
// A failure prints {"error": "0x8000xxxx"} (the failure code) on stdout and
// exits with 2; a wrong use exits with 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "AMFJson.h"
#include "module/nsAMFModule.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFParser2.h"
#include "nsIAMFSerializer2.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"

namespace {

int Fail(nsresult aCode) {
  printf("{\"error\":\"0x%08x\"}\n", unsigned(aCode));
  return 2;
}

int Decode(const std::string& aInput) {
  nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
  nsCOMPtr<nsIAMFObject2> packet;
  nsresult rv = parser->ParseFromString(nsDependentCSubstring(aInput.data(), aInput.size()),
                                        getter_AddRefs(packet));
  if (NS_FAILED(rv)) return Fail(rv);
  std::string json;
  rv = vemto::amf::interop::PacketToJson(packet, json);
  if (NS_FAILED(rv)) return Fail(rv);
  printf("%s\n", json.c_str());
  return 0;
}

int Encode(const std::string& aInput) {
  nsCOMPtr<nsIAMFObject2> packet;
  nsresult rv = vemto::amf::interop::JsonToPacket(aInput, packet);
  if (NS_FAILED(rv)) return Fail(rv);
  nsCOMPtr<nsIAMFSerializer2> writer = do_CreateInstance(NS_AMFSERIALIZER2_CONTRACTID);
  nsCString bytes;
  rv = writer->SerializeToString(packet, bytes);
  if (NS_FAILED(rv)) return Fail(rv);
  fwrite(bytes.get(), 1, bytes.Length(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "decode" && mode != "encode") {
    fprintf(stderr, "usage: amf_json decode|encode < input > output\n");
    return 1;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (NS_FAILED(vemto::core::Startup()) || NS_FAILED(vemto::amf::kModule.loadProc()) ||
      NS_FAILED(vemto::core::RegisterModule(&vemto::amf::kModule))) {
    fprintf(stderr, "amf_json: the component model did not start\n");
    return 1;
  }
  int status = mode == "decode" ? Decode(input) : Encode(input);
  vemto::core::Shutdown();
  vemto::amf::kModule.unloadProc();
  return status;
}
