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
//   amf_json serve   one request after another on stdin, one answer each
// on stdout, so that a whole run of checks starts the component model once:
// a request is the mode and the input, each as a 32-bit big-endian length
// and its bytes; an answer is the exit status above and the output, the
// same way. It ends at the end of stdin.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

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

int Fail(nsresult aCode, std::string& aOutput) {
  char text[32];
  snprintf(text, sizeof text, "{\"error\":\"0x%08x\"}\n", unsigned(aCode));
  aOutput = text;
  return 2;
}

// Reads with the parser of aContract (nsIAMFParser or nsIAMFParser2) and
// prints the packet's JSON.
template <class Parser, class Packet>
int Decode(const char* aContract, const std::string& aInput, std::string& aOutput) {
  nsCOMPtr<Parser> parser = do_CreateInstance(aContract);
  nsCOMPtr<Packet> packet;
  nsresult rv = parser->ParseFromString(nsDependentCSubstring(aInput.data(), aInput.size()),
                                        getter_AddRefs(packet));
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  rv = vemto::amf::interop::PacketToJson(packet, aOutput);
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  aOutput += '\n';
  return 0;
}

// Makes the packet of the JSON and prints what aWrite makes of it.
template <class Packet, class WriteFn>
int Encode(const std::string& aInput, std::string& aOutput, WriteFn&& aWrite) {
  nsCOMPtr<Packet> packet;
  nsresult rv = vemto::amf::interop::JsonToPacket(aInput, packet);
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  nsCString bytes;
  rv = aWrite(packet, bytes);
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  aOutput.assign(bytes.get(), bytes.Length());
  return 0;
}

int Encode2(const std::string& aInput, std::string& aOutput) {
  return Encode<nsIAMFObject2>(aInput, aOutput, [](nsIAMFObject2* aPacket, nsACString& aBytes) {
    nsCOMPtr<nsIAMFSerializer2> writer = do_CreateInstance(NS_AMFSERIALIZER2_CONTRACTID);
    return writer->SerializeToString(aPacket, aBytes);
  });
}

int Encode1(const std::string& aInput, uint16_t aEncoding, std::string& aOutput) {
  return Encode<nsIAMFObject>(aInput, aOutput, [=](nsIAMFObject* aPacket, nsACString& aBytes) {
    nsCOMPtr<nsIAMFSerializer> writer = do_CreateInstance(NS_AMFSERIALIZER_CONTRACTID);
    return writer->SerializeToString(aPacket, aEncoding, aBytes);
  });
}

int Call1(const std::string& aInput, uint16_t aEncoding, std::string& aOutput) {
  nsCOMPtr<nsIAMFParser> parser = do_CreateInstance(NS_AMFPARSER_CONTRACTID);
  nsCOMPtr<nsIAMFObject> request;
  nsresult rv = parser->ParseFromString(nsDependentCSubstring(aInput.data(), aInput.size()),
                                        getter_AddRefs(request));
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  RefPtr<AMFRemoteProbe> probe = new AMFRemoteProbe();
  RefPtr<AMFTestProvider> provider = new AMFTestProvider(probe);
  provider->mInterfaces = {NS_GET_IID(nsIAMFRemoteProbe)};
  nsCOMPtr<nsIAMFService> service = do_GetService(NS_AMFSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  nsCOMPtr<nsIAMFObject> response;
  rv = service->Call(request, provider, getter_AddRefs(response));
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  nsCOMPtr<nsIAMFSerializer> writer = do_CreateInstance(NS_AMFSERIALIZER_CONTRACTID);
  nsCString bytes;
  rv = writer->SerializeToString(response, aEncoding, bytes);
  if (NS_FAILED(rv)) return Fail(rv, aOutput);
  aOutput.assign(bytes.get(), bytes.Length());
  return 0;
}

constexpr const char* kUsage =
    "usage: amf_json decode|encode|decode1|encode1-amf0|encode1-amf3|call1-amf0|call1-amf3 "
    "< input > output\n"
    "       amf_json serve < requests > answers\n";

bool IsMode(std::string_view aMode) {
  for (std::string_view mode : {"decode", "encode", "decode1", "encode1-amf0", "encode1-amf3",
                                "call1-amf0", "call1-amf3"}) {
    if (aMode == mode) return true;
  }
  return false;
}

// The exit status of aMode on aInput, its output in aOutput; 1 for a mode
// that is none of the above.
int Run(const std::string& aMode, const std::string& aInput, std::string& aOutput) {
  aOutput.clear();
  if (!IsMode(aMode)) {
    aOutput = kUsage;
    return 1;
  }
  if (aMode == "call1-amf0") return Call1(aInput, nsIAMFSerializer::ENCODING_AMF0, aOutput);
  if (aMode == "call1-amf3") return Call1(aInput, nsIAMFSerializer::ENCODING_AMF3, aOutput);
  if (aMode == "decode")
    return Decode<nsIAMFParser2, nsIAMFObject2>(NS_AMFPARSER2_CONTRACTID, aInput, aOutput);
  if (aMode == "encode") return Encode2(aInput, aOutput);
  if (aMode == "decode1")
    return Decode<nsIAMFParser, nsIAMFObject>(NS_AMFPARSER_CONTRACTID, aInput, aOutput);
  if (aMode == "encode1-amf0") return Encode1(aInput, nsIAMFSerializer::ENCODING_AMF0, aOutput);
  return Encode1(aInput, nsIAMFSerializer::ENCODING_AMF3, aOutput);
}

// One length-prefixed field of a request; nothing at the end of stdin.
std::optional<std::string> ReadField() {
  unsigned char length[4];
  if (fread(length, 1, sizeof length, stdin) != sizeof length) return std::nullopt;
  std::string field(uint32_t(length[0]) << 24 | uint32_t(length[1]) << 16 |
                        uint32_t(length[2]) << 8 | uint32_t(length[3]),
                    '\0');
  if (fread(field.data(), 1, field.size(), stdin) != field.size()) return std::nullopt;
  return field;
}

void WriteWord(uint32_t aWord) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(aWord >> 24), static_cast<unsigned char>(aWord >> 16),
      static_cast<unsigned char>(aWord >> 8), static_cast<unsigned char>(aWord)};
  fwrite(bytes, 1, sizeof bytes, stdout);
}

void Serve() {
  std::string output;
  while (std::optional<std::string> mode = ReadField()) {
    std::optional<std::string> input = ReadField();
    if (!input) break;
    WriteWord(Run(*mode, *input, output));
    WriteWord(output.size());
    fwrite(output.data(), 1, output.size(), stdout);
    fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 2 ? argv[1] : "";
  if (!IsMode(mode) && mode != "serve") {
    fputs(kUsage, stderr);
    return 1;
  }
  if (NS_FAILED(vemto::core::Startup()) || NS_FAILED(vemto::amf::kModule.loadProc()) ||
      NS_FAILED(vemto::core::RegisterModule(&vemto::amf::kModule))) {
    fprintf(stderr, "amf_json: the component model did not start\n");
    return 1;
  }
  int status = 0;
  if (mode == "serve") {
    Serve();
  } else {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string output;
    status = Run(mode, input, output);
    fwrite(output.data(), 1, output.size(), stdout);
  }
  vemto::core::Shutdown();
  vemto::amf::kModule.unloadProc();
  return status;
}
