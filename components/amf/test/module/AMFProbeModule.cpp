// A test-only module for the host test: when the profile is ready it makes
// every class of libactionformat by contract ID and by class ID, reads a
// small packet, and writes one line per check to the file that
// VEMTO_AMF_PROBE_RECORD names.
#include <string>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFInputStream.h"
#include "nsIAMFObject2.h"
#include "nsIAMFOutputStream.h"
#include "nsIAMFParser2.h"
#include "nsIArray.h"
#include "nsString.h"
#include "vemto/StartupProbeModule.h"

namespace {

// {7b1f3e52-8c0d-4a6e-9f21-3d5c6b7a8e90}
constexpr nsCID kProbeCID = {
    0x7b1f3e52, 0x8c0d, 0x4a6e, {0x9f, 0x21, 0x3d, 0x5c, 0x6b, 0x7a, 0x8e, 0x90}};
constexpr char kProbeContractID[] = "@vemto/test/amfprobe;1";

// The name is the word that starts the class's line in the record; the other fields are what the
// two creation calls need.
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

// Failures become text instead of an early return, so the record has five lines whatever happens:
// one for each class, then the parse line. When all is well that last line is "parse 1".
std::string Checks() {
  std::string lines;
  for (const ClassRow& row : kClasses) {
    void* byContract = nullptr;
    void* byClass = nullptr;
    // Both routes are tried even when the first fails, and each success hands over a reference in
    // a raw pointer.
    bool contractOk = NS_SUCCEEDED(CallCreateInstance(row.contract, nullptr, row.iid, &byContract));
    bool classOk = NS_SUCCEEDED(CallCreateInstance(row.cid, nullptr, row.iid, &byClass));
    // The pointers are untyped, so no smart pointer releases them. The cast holds because XPCOM
    // interfaces begin with the nsISupports methods.
    for (void* made : {byContract, byClass})
      if (made) static_cast<nsISupports*>(made)->Release();
    lines += std::string(row.name) + (contractOk && classOk ? " ok\n" : " missing\n");
  }
  nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
  nsCOMPtr<nsIAMFObject2> packet;
  static const char kPacket[] =
      "\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x11\x04\x05";
  // The count stays 0 if the parser cannot be made, the packet does not read or there is no list,
  // so "parse 0" covers each of those failures.
  uint32_t bodies = 0;
  // The packet contains null bytes, beginning with its first, so its length has to be given. The
  // array's size counts the literal's terminator: 18 - 1 = 17 bytes are read.
  if (parser && NS_SUCCEEDED(parser->ParseFromString(
                    nsDependentCString(kPacket, sizeof kPacket - 1), getter_AddRefs(packet)))) {
    nsCOMPtr<nsIArray> list;
    packet->GetBodies(getter_AddRefs(list));
    if (list) list->GetLength(&bodies);
  }
  lines += "parse " + std::to_string(bodies) + "\n";
  return lines;
}

// These are named arrays because a string literal cannot be a template argument, while an array
// with static storage can.
constexpr char kRecordVariable[] = "VEMTO_AMF_PROBE_RECORD";
constexpr char kEntry[] = "AMFProbe";
using ProbeModule =
    vemto::test::StartupProbeModule<kProbeCID, kProbeContractID, kEntry,
                                    vemto::test::StartupProbe<kRecordVariable, Checks>>;

}  // namespace

// The definition stands outside the unnamed namespace because a module is found by its exported
// symbol.
NSMODULE_DEFN(amfprobe) = &ProbeModule::kModule;
