// Test hook of the password cipher service.
#ifndef VEMTO_PASSWORDCIPHERTESTING_H
#define VEMTO_PASSWORDCIPHERTESTING_H

namespace vemto {

// While set, every operation of the password cipher fails with
// NS_ERROR_FAILURE (checkPassword answers false).
void SetPasswordCipherFailureForTest(bool fail);

}  // namespace vemto

#endif
