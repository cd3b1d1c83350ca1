#include "vemto/RandomIdentifierTesting.h"

namespace vemto {

// Exported by libshared_glue where the tests are built (vemto/TestSeam.h).
void SetRandomIdentifierFailing(bool fail);

void SetRandomIdentifierFailureForTest(bool fail) { SetRandomIdentifierFailing(fail); }

}  // namespace vemto
