#include "keyboards/VirtualHID.h"

#include "Log4Sequence.h"
#include "keyboards/KeyboardBackend.h"

VirtualHID::VirtualHID(const nsACString& aName)
    : mName(aName), mLogger(vemto::logservice::GetLogger("radioHub")) {}

VirtualHID::~VirtualHID() {
  if (mBackend) mBackend->Destroy(mHandle);
}

nsresult VirtualHID::Init() {
  if (mBackend) return NS_OK;
  std::shared_ptr<vemto::radiohub::KeyboardBackend> backend = vemto::radiohub::Keyboards();
  nsresult rv = backend->Create(mName, &mHandle);
  NS_ENSURE_SUCCESS(rv, rv);
  mBackend = backend;
  return NS_OK;
}

nsresult VirtualHID::ProcessKeyPress(uint16_t aKey) { return Key(aKey, 1); }

nsresult VirtualHID::ProcessKeyRelease(uint16_t aKey) { return Key(aKey, 0); }

nsresult VirtualHID::Key(uint16_t aKey, int32_t aValue) {
  NS_ENSURE_TRUE(mBackend, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mBackend->Emit(mHandle, EV_KEY, aKey, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mBackend->Emit(mHandle, EV_SYN, SYN_REPORT, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
