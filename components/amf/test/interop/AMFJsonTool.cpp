// amf_json: the interop checks' bridge to our codec.
//   amf_json decode   packet bytes on stdin -> canonical JSON on stdout
//   amf_json encode   canonical JSON on stdin -> packet bytes on stdout
// with the second-generation reader and writer; decode1, encode1-amf0 and
// encode1-amf3 do the same with the first generation's (its writer takes
// the encoding, not the packet's version).
//   amf_json call1-amf0|call1-amf3   request bytes on stdin -> reply bytes
// reads a request with the first-generation reader, answers it with the
// remoting service against the test probe ("svc.<method>") and writes the
// reply with the first-generation writer in that encoding.
// A failure prints {"error": "0x8000xxxx"} (the failure code) on stdout and
// exits with 2; a wrong use exits with 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "AMFJson.h"
#include "AMFRemoteProbe.h"
#include "module/nsAMFModule.h"
#include "mozilla/RefPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFParser.h"
#include "nsIAMFParser2.h"
#include "nsIAMFSerializer.h"
#include "nsIAMFSerializer2.h"
#include "nsIAMFService.h"
#include "nsServiceManagerUtils.h"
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

int Call1(const std::string& aInput, uint16_t aEncoding) {
  nsCOMPtr<nsIAMFParser> parser = do_CreateInstance(NS_AMFPARSER_CONTRACTID);
  nsCOMPtr<nsIAMFObject> request;
  nsresult rv = parser->ParseFromString(nsDependentCSubstring(aInput.data(), aInput.size()),
                                        getter_AddRefs(request));
  if (NS_FAILED(rv)) return Fail(rv);
  RefPtr<AMFRemoteProbe> probe = new AMFRemoteProbe();
  RefPtr<AMFTestProvider> provider = new AMFTestProvider(probe);
  provider->mInterfaces = {NS_GET_IID(nsIAMFRemoteProbe)};
  nsCOMPtr<nsIAMFService> service = do_GetService(NS_AMFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return Fail(rv);
  nsCOMPtr<nsIAMFObject> response;
  rv = service->Call(request, provider, getter_AddRefs(response));
  if (NS_FAILED(rv)) return Fail(rv);
  nsCOMPtr<nsIAMFSerializer> writer = do_CreateInstance(NS_AMFSERIALIZER_CONTRACTID);
  nsCString bytes;
  rv = writer->SerializeToString(response, aEncoding, bytes);
  if (NS_FAILED(rv)) return Fail(rv);
  fwrite(bytes.get(), 1, bytes.Length(), stdout);
  return 0;
}

int Run(const std::string& aMode, const std::string& aInput) {
  if (aMode == "call1-amf0") return Call1(aInput, nsIAMFSerializer::ENCODING_AMF0);
  if (aMode == "call1-amf3") return Call1(aInput, nsIAMFSerializer::ENCODING_AMF3);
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
      mode != "encode1-amf3" && mode != "call1-amf0" && mode != "call1-amf3") {
    fprintf(stderr,
            "usage: amf_json decode|encode|decode1|encode1-amf0|encode1-amf3|call1-amf0|"
            "call1-amf3 < input > output\n");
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
