// The hub's virtual keyboards and their binding, by position, to the
// e-paper slots and the pushbutton positions.
#include <algorithm>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "keyboards/VirtualHID.h"

// Fills the three lists in step, so index i in each holds the keyboard numbered i + 1. Entries are
// appended, not replaced, and a keyboard whose Init fails ends the call before it is added, with
// the earlier ones still in their lists.
nsresult nsRadioHub::CreateVirtualHID() {
  HUB_TRACE_BEGIN();
  const std::pair<const char*, std::vector<std::shared_ptr<VirtualHID>>*> lists[] = {
      {"tavrin_", &mTavrinKeyboards},
      {"wedge_", &mWedgeKeyboards},
      {"wpan_pushbutton_", &mPushbuttonKeyboards}};
  for (const auto& [prefix, list] : lists) {
    for (uint32_t number = 1; number <= kMaxPairedDevices; ++number) {
      nsAutoCString name(prefix);
      name.AppendInt(number);
      LOG4_DEBUG(mLogger, "Creating virtual HID device name: %s ", name.get());
      auto keyboard = std::make_shared<VirtualHID>(name);
      nsresult rv = keyboard->Init();
      NS_ENSURE_SUCCESS(rv, rv);
      list->push_back(std::move(keyboard));
    }
  }
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::AssignTavrinsHID() {
  HUB_TRACE_BEGIN();
  // The shortest list bounds the loop, so index i is valid in all three. If no keyboards were
  // created, count is 0: the warning is logged and nothing is bound.
  const size_t count = std::min({mTavrins.size(), mTavrinKeyboards.size(), mWedgeKeyboards.size()});
  LOG4_DEBUG(mLogger, "Assign HID for  %d devices", int(count));
  if (count != kMaxPairedDevices) LOG4_WARN(mLogger, "length != MAX_PAIRED_DEVICES");
  for (size_t i = 0; i < count; ++i) {
    Tavrin* device = mTavrins[i];
    if (!device) continue;  // a free slot gets its record, and keyboards, when it is paired
    LOG4_DEBUG(mLogger, "Assigning tavrin pos %d with id %s Virtual HID %s", int(i),
               device->mId.get(), mTavrinKeyboards[i]->Name().get());
    // Binding follows the position in mTavrins, not the id text: the device at index 0 gets
    // "tavrin_1" here and "wedge_1" below.
    device->mVirtualHID = mTavrinKeyboards[i];
    LOG4_DEBUG(mLogger, "Assigning tavrin pos %d with id %s keyboard wedge %s", int(i),
               device->mId.get(), mWedgeKeyboards[i]->Name().get());
    device->mRfidVirtualHID = mWedgeKeyboards[i];
  }
  HUB_TRACE_END();
  return NS_OK;
}

// Works on the enabled list only, and positions count from 0: a pushbutton at index 2 is bound to
// "wpan_pushbutton_3". Enabled sensors get no keyboard.
nsresult nsRadioHub::AssignPushbuttonHID() {
  HUB_TRACE_BEGIN();
  const size_t count = std::min(mEnabledPushbuttons.size(), mPushbuttonKeyboards.size());
  LOG4_DEBUG(mLogger, "Assign HID for  %d devices", int(count));
  if (count != kMaxPairedDevices) LOG4_WARN(mLogger, "length != MAX_PAIRED_DEVICES");
  for (size_t i = 0; i < count; ++i) {
    GAPBroadcaster* device = mEnabledPushbuttons[i];
    if (!device) continue;
    LOG4_DEBUG(mLogger, "Assigning tavrin pos %d with id %s Virtual HID %s", int(i),
               device->mDeviceId.get(), mPushbuttonKeyboards[i]->Name().get());
    device->SetVirtualHID(mPushbuttonKeyboards[i]);
  }
  HUB_TRACE_END();
  return NS_OK;
}
