/*
 * Passes the cipher's failure switch on to the services' test seam.
 */
#include "vemto/PasswordCipherTesting.h"

#include "TestSeams.h"

void vemto::SetPasswordCipherFailureForTest(bool fail) { services::SetPasswordCipherFailing(fail); }
