// One version-3 AMF packet of 1 MiB (thousands of bags of texts, integers,
// doubles, booleans and a nested bag, and a 64 KiB byte array) decoded and
// encoded again, by ParseFromString + SerializeToString and by the fastest
// npm codec (amf3-ts, through node), in one run. Prints both rates and the
// ratio; never pass/fail. Build with VEMTO_SANITIZE=OFF for numbers that
// mean anything.
//
// Usage: amf_codec_bench [seconds per measure, default 3] [limit for the npm
// side in seconds, default 300]
// The npm codec comes from the interop test's npm folder of the build tree
// (npm ci runs there when it is missing).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "module/nsAMFModule.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFParser2.h"
#include "nsIAMFSerializer2.h"
#include "nsIDataType.h"
#include "nsIPropertyBag.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritableVariant.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"

namespace {

constexpr size_t kPacketSize = 1024 * 1024;
constexpr uint32_t kBlobSize = 64 * 1024;

nsCOMPtr<nsIWritableVariant> NewVariant() { return do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID); }

nsCOMPtr<nsIVariant> BagValue(nsIWritablePropertyBag* aBag) {
  nsCOMPtr<nsIWritableVariant> value = NewVariant();
  value->SetAsInterface(NS_GET_IID(nsIPropertyBag), aBag);
  return value.forget();
}

void Set(nsIWritablePropertyBag* aBag, const char16_t* aName, nsIVariant* aValue) {
  aBag->SetProperty(nsDependentString(aName), aValue);
}

nsCOMPtr<nsIVariant> Item(int aIndex) {
  nsCOMPtr<nsIWritablePropertyBag> item = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  v->SetAsAUTF8String(nsPrintfCString("item number %d of the catalogue", aIndex));
  Set(item, u"title", v);
  v = NewVariant();
  v->SetAsInt32(aIndex * 37);
  Set(item, u"count", v);
  v = NewVariant();
  v->SetAsDouble(aIndex * 0.25 + 0.1);
  Set(item, u"price", v);
  v = NewVariant();
  v->SetAsBool(aIndex % 2 == 0);
  Set(item, u"active", v);
  nsCOMPtr<nsIWritablePropertyBag> place = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  v = NewVariant();
  v->SetAsAUTF8String(nsPrintfCString("shelf %d", aIndex % 97));
  Set(place, u"shelf", v);
  v = NewVariant();
  v->SetAsInt32(aIndex % 13);
  Set(place, u"row", v);
  Set(item, u"place", BagValue(place));
  return BagValue(item);
}

// The packet's bytes, grown item by item until it holds 1 MiB.
std::string MakePacket(nsIAMFSerializer2* aWriter) {
  std::vector<uint8_t> blob(kBlobSize);
  for (uint32_t i = 0; i < kBlobSize; ++i) blob[i] = uint8_t(i * 7);
  nsCOMPtr<nsIWritableVariant> bytes = NewVariant();
  bytes->SetAsArray(nsIDataType::VTYPE_UINT8, nullptr, kBlobSize, blob.data());

  // About 100 bytes an item: estimate, then top up.
  std::vector<nsCOMPtr<nsIVariant>> items;
  nsCString packetBytes;
  for (size_t count = (kPacketSize - kBlobSize) / 100;; count += count / 50 + 1) {
    while (items.size() < count) items.push_back(Item(int(items.size())));
    std::vector<nsISupports*> table;
    for (auto& item : items) table.push_back(item);
    static const nsIID kVariantIID = NS_GET_IID(nsIVariant);
    nsCOMPtr<nsIWritableVariant> list = NewVariant();
    list->SetAsArray(nsIDataType::VTYPE_INTERFACE, &kVariantIID, uint32_t(table.size()),
                     table.data());
    nsCOMPtr<nsIWritablePropertyBag> root =
        do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
    Set(root, u"items", list);
    Set(root, u"blob", bytes);
    nsCOMPtr<nsIAMFObject2> packet = do_CreateInstance(NS_AMFOBJECT2_CONTRACTID);
    packet->SetVersion(nsIAMFObject2::AMF3);
    packet->AddBody(u"/1/onResult"_ns, u"null"_ns, BagValue(root));
    if (NS_FAILED(aWriter->SerializeToString(packet, packetBytes))) return {};
    if (packetBytes.Length() >= kPacketSize) break;
  }
  return std::string(packetBytes.get(), packetBytes.Length());
}

struct Rates {
  double decode = 0;  // bytes of packet per second; 0: not measured
  double encode = 0;
  // Decode then encode of the same packet.
  double Both() const { return decode > 0 && encode > 0 ? 1 / (1 / decode + 1 / encode) : 0; }
};

// Rounds of aWork for about aSeconds; bytes of the packet per second, 0 when
// a round fails.
template <class Work>
double Rate(size_t aBytes, double aSeconds, Work&& aWork) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::chrono::duration<double> elapsed{};
  size_t rounds = 0;
  while (elapsed.count() < aSeconds) {
    if (!aWork()) return 0;
    ++rounds;
    elapsed = Clock::now() - start;
  }
  return double(aBytes) * double(rounds) / elapsed.count();
}

Rates OurRates(const std::string& aPacket, nsIAMFParser2* aParser, nsIAMFSerializer2* aWriter,
               double aSeconds) {
  Rates rates;
  nsCOMPtr<nsIAMFObject2> packet;
  rates.decode = Rate(aPacket.size(), aSeconds, [&] {
    packet = nullptr;
    return NS_SUCCEEDED(aParser->ParseFromString(
        nsDependentCSubstring(aPacket.data(), aPacket.size()), getter_AddRefs(packet)));
  });
  nsCString out;
  rates.encode = Rate(aPacket.size(), aSeconds, [&] {
    return packet && NS_SUCCEEDED(aWriter->SerializeToString(packet, out));
  });
  return rates;
}

// amf3-ts's rates through node, stopped after aLimit seconds; 0 for what it
// did not measure by then (or when node or the package cannot be had).
Rates NpmRates(const std::string& aPacket, double aSeconds, int aLimit) {
  Rates rates;
  const std::string npmDir = AMF_NPM_DIR;
  if (system(("test -d '" + npmDir + "/node_modules/amf3-ts' || (mkdir -p '" + npmDir +
              "' && cp '" AMF_NPM_PACKAGE "'/package*.json '" + npmDir + "' && cd '" + npmDir +
              "' && npm ci --no-audit --no-fund --loglevel=error)")
                 .c_str()) != 0)
    return rates;
  const std::string file = npmDir + "/bench-packet.amf";
  std::ofstream(file, std::ios::binary) << aPacket;
  std::string command = "timeout " + std::to_string(aLimit) + " node '" AMF_NPM_BENCH "' '" + file +
                        "' " + std::to_string(aSeconds) + " '" + npmDir + "/node_modules'";
  FILE* output = popen(command.c_str(), "r");
  if (output) {
    char line[128];
    while (fgets(line, sizeof line, output)) {
      double rate = 0;
      if (sscanf(line, "decode %lf", &rate) == 1) rates.decode = rate;
      if (sscanf(line, "encode %lf", &rate) == 1) rates.encode = rate;
    }
    pclose(output);
  }
  remove(file.c_str());
  return rates;
}

void Print(const char* aName, double aRate) {
  if (aRate > 0)
    printf("  %-28s %10.2f MiB/s\n", aName, aRate / (1024.0 * 1024.0));
  else
    printf("  %-28s %10s\n", aName, "not measured");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 3;
  if (seconds <= 0) seconds = 3;
  int limit = argc > 2 ? atoi(argv[2]) : 300;
  if (limit <= 0) limit = 300;
  if (NS_FAILED(vemto::core::Startup()) || NS_FAILED(vemto::amf::kModule.loadProc()) ||
      NS_FAILED(vemto::core::RegisterModule(&vemto::amf::kModule))) {
    fprintf(stderr, "the component model did not start\n");
    return 1;
  }
  int status = 0;
  {
    nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
    nsCOMPtr<nsIAMFSerializer2> writer = do_CreateInstance(NS_AMFSERIALIZER2_CONTRACTID);
    std::string packet = MakePacket(writer);
    if (packet.empty()) {
      fprintf(stderr, "the packet could not be made\n");
      status = 1;
    } else {
      Rates ours = OurRates(packet, parser, writer, seconds);
      Rates npm = NpmRates(packet, seconds, limit);
      printf("packet: %zu bytes, version 3\n", packet.size());
      printf("ours (ParseFromString, SerializeToString):\n");
      Print("decode", ours.decode);
      Print("encode", ours.encode);
      Print("decode + encode", ours.Both());
      printf("amf3-ts (parse, stringify), stopped after %d s:\n", limit);
      Print("decode", npm.decode);
      Print("encode", npm.encode);
      Print("decode + encode", npm.Both());
      if (npm.Both() > 0) {
        printf("ratio ours / amf3-ts, decode + encode: %.1f (target: at least 5)\n",
               ours.Both() / npm.Both());
      } else if (npm.decode > 0) {
        // amf3-ts did not finish one encode within the limit: its rate for
        // decode + encode is below that of a decode plus the whole limit.
        double bound = 1 / (1 / npm.decode + double(limit) / double(packet.size()));
        printf("ratio ours / amf3-ts, decode + encode: more than %.1f (target: at least 5)\n",
               ours.Both() / bound);
      }
    }
  }
  vemto::core::Shutdown();
  vemto::amf::kModule.unloadProc();
  return status;
}
