// An address record of the platform's value objects, made from its text.
#ifndef DEVICESETTINGS_IPSETTINGS_ADDRESSRECORD_H
#define DEVICESETTINGS_IPSETTINGS_ADDRESSRECORD_H

#include "nsISystemIPv4Address.h"
#include "nsString.h"

namespace vemto::devicesettings {

// A new record holding `aText`: NS_ERROR_INVALID_ARG for a text holding a
// NUL, the creation's failure, NS_ERROR_UNEXPECTED for a null record, or the
// record's refusal of the text.
nsresult MakeAddressRecord(const nsACString& aText, nsISystemIPv4Address** aRecord);

}  // namespace vemto::devicesettings

#endif
