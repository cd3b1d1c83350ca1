// For the tests of other components that link the codec's objects: its
// classes registered in the test's own process, as the host registers its
// module.
#ifndef VEMTO_AMFMODULETESTING_H
#define VEMTO_AMFMODULETESTING_H

#include "nscore.h"

namespace vemto::test {

// Runs the module's load step and registers its classes; a success is
// paired with one UnloadAMFModule.
nsresult LoadAMFModule();
void UnloadAMFModule();

}  // namespace vemto::test

#endif
