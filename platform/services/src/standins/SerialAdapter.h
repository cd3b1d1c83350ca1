// The serial adapters of the system manager: the entries of "serial.json"
// name their terminal device ("device"), e.g. the pseudo-terminal a test
// opened; "baudRate" and "flowControl" are what setSettings kept.
#ifndef VEMTO_SERIALADAPTER_H
#define VEMTO_SERIALADAPTER_H

#include "mozilla/AlreadyAddRefed.h"
#include "standins/StandInStore.h"

class nsISupports;

namespace vemto::standin {

already_AddRefed<nsISupports> MakeSerialAdapter(const AdapterRef& ref);

}  // namespace vemto::standin

#endif
