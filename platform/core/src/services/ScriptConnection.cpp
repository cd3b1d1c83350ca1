// The script-engine connection service without a script engine (see
// vemto/ScriptConnection.h).
#include "vemto/ScriptConnection.h"

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsISupports.h"
#include "vemto/BuiltinClasses.h"

namespace {

constexpr nsCID kScriptConnectionCID = NS_SCRIPTCONNECTION_CID;

class ScriptConnection final : public nsISupports {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

 private:
  // Private, so an instance can only live on the heap and goes away through Release.
  ~ScriptConnection() = default;
};

NS_IMPL_ISUPPORTS0(ScriptConnection)

nsresult ScriptConnectionConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  // The result is cleared before the aggregation check, so each later failure leaves the caller a
  // null pointer.
  if (!result) return NS_ERROR_INVALID_ARG;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  // This reference frees the object if QueryInterface refuses `iid`; on success the caller holds
  // its own.
  RefPtr<ScriptConnection> service = new ScriptConnection();
  return service->QueryInterface(iid, result);
}

}  // namespace

VEMTO_BUILTIN_CLASS(kScriptConnectionCID, nullptr, ScriptConnectionConstructor);
