/*
 * Passes the test switch straight to the setter of the file code.
 */
#include "vemto/LocalFileTesting.h"

#include "io/LocalFile.h"

void vemto::SetMoveAlwaysCopiesForTest(bool copy) { core::SetMoveAlwaysCopies(copy); }
