// What a caller is told in place of a stored secret. A setter given exactly
// this text keeps the secret it stands for, so that a page can write back
// what it read without knowing the secret.
#ifndef DEVICESETTINGS_COMMON_SECRETMASK_H
#define DEVICESETTINGS_COMMON_SECRETMASK_H

#include "nsString.h"

namespace vemto::devicesettings {

inline constexpr char kSecretMask[] = "********";

inline bool IsSecretMask(const nsACString& aText) { return aText.EqualsLiteral(kSecretMask); }

}  // namespace vemto::devicesettings

#endif
