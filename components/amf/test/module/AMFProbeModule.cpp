// A test-only module for the host test: when the profile is ready it makes
// every class of libactionformat by contract ID and by class ID, reads a
// small packet, and writes one line per check to the file that
// VEMTO_AMF_PROBE_RECORD names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mozilla/Module.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFInputStream.h"
#include "nsIAMFObject2.h"
#include "nsIAMFOutputStream.h"
#include "nsIAMFParser2.h"
#include "nsIArray.h"
#include "nsIObserver.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "vemto/ModuleFactories.h"

namespace {

// {7b1f3e52-8c0d-4a6e-9f21-3d5c6b7a8e90}
constexpr nsCID kProbeCID = {
    0x7b1f3e52, 0x8c0d, 0x4a6e, {0x9f, 0x21, 0x3d, 0x5c, 0x6b, 0x7a, 0x8e, 0x90}};
constexpr char kProbeContractID[] = "@vemto/test/amfprobe;1";

struct ClassRow {
  const char* name;
  const char* contract;
  nsCID cid;
  nsIID iid;
};

const ClassRow kClasses[] = {
    {"inputstream", NS_AMFINPUTSTREAM_CONTRACTID, NS_AMFINPUTSTREAM_CID,
     NS_GET_IID(nsIAMFInputStream)},
    {"outputstream", NS_AMFOUTPUTSTREAM_CONTRACTID, NS_AMFOUTPUTSTREAM_CID,
     NS_GET_IID(nsIAMFOutputStream)},
    {"object2", NS_AMFOBJECT2_CONTRACTID, NS_AMFOBJECT2_CID, NS_GET_IID(nsIAMFObject2)},
    {"parser2", NS_AMFPARSER2_CONTRACTID, NS_AMFPARSER2_CID, NS_GET_IID(nsIAMFParser2)},
};

std::string Checks() {
  std::string lines;
  for (const ClassRow& row : kClasses) {
    void* byContract = nullptr;
    void* byClass = nullptr;
    bool contractOk = NS_SUCCEEDED(CallCreateInstance(row.contract, nullptr, row.iid, &byContract));
    bool classOk = NS_SUCCEEDED(CallCreateInstance(row.cid, nullptr, row.iid, &byClass));
    for (void* made : {byContract, byClass})
      if (made) static_cast<nsISupports*>(made)->Release();
    lines += std::string(row.name) + (contractOk && classOk ? " ok\n" : " missing\n");
  }
  nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
  nsCOMPtr<nsIAMFObject2> packet;
  static const char kPacket[] =
      "\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x11\x04\x05";
  uint32_t bodies = 0;
  if (parser && NS_SUCCEEDED(parser->ParseFromString(
                    nsDependentCString(kPacket, sizeof kPacket - 1), getter_AddRefs(packet)))) {
    nsCOMPtr<nsIArray> list;
    packet->GetBodies(getter_AddRefs(list));
    if (list) list->GetLength(&bodies);
  }
  lines += "parse " + std::to_string(bodies) + "\n";
  return lines;
}

class AMFProbe final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  AMFProbe() {
    const char* path = getenv("VEMTO_AMF_PROBE_RECORD");
    if (!path) return;
    std::string lines = Checks();
    if (FILE* file = fopen(path, "w")) {
      fputs(lines.c_str(), file);
      fclose(file);
    }
  }

 private:
  ~AMFProbe() = default;
};

NS_IMPL_ISUPPORTS(AMFProbe, nsIObserver)

NS_IMETHODIMP AMFProbe::Observe(nsISupports*, const char*, const char16_t*) { return NS_OK; }

using mozilla::Module;

const Module::CIDEntry kProbeClasses[] = {
    {&kProbeCID, false, nullptr, vemto::MakeEachTime<AMFProbe>, Module::ANY_PROCESS},
    {nullptr, false, nullptr, nullptr, Module::ANY_PROCESS},
};
const Module::ContractIDEntry kContracts[] = {
    {kProbeContractID, &kProbeCID, Module::ANY_PROCESS},
    {nullptr, nullptr, Module::ANY_PROCESS},
};
const Module::CategoryEntry kCategories[] = {
    {"profile-after-change", "AMFProbe", kProbeContractID},
    {nullptr, nullptr, nullptr},
};
const Module kModule = {Module::kVersion, kProbeClasses, kContracts, kCategories,
                        nullptr,          nullptr,       nullptr};

}  // namespace

NSMODULE_DEFN(amfprobe) = &kModule;
