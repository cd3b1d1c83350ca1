// The only physical memory the hub writes: the mux registers of the three
// pads of the module's serial link, each set to 1 (the link's function) or
// 5 (the pad's GPIO). On the board the register is written through one
// mapped page of the memory device; elsewhere the write is only recorded.
#ifndef RADIOHUB_ENGINE_PADREGISTERS_H
#define RADIOHUB_ENGINE_PADREGISTERS_H

#include <cstdint>

#include "nsError.h"
#include "nscore.h"

class nsILog4Logger;

namespace vemto::radiohub {

bool IsModulePadWrite(uint32_t aAddress, uint32_t aValue);

// NS_ERROR_FAILURE (with an error line) for any other address or value, and
// when the memory device cannot be opened, mapped or unmapped.
nsresult WritePadRegister(nsILog4Logger* aLogger, uint32_t aAddress, uint32_t aValue);

}  // namespace vemto::radiohub

#endif
