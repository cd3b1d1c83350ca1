// Test hook of the local file object.
#ifndef VEMTO_LOCALFILETESTING_H
#define VEMTO_LOCALFILETESTING_H

namespace vemto {

// While set, MoveTo copies and removes as it does across file systems, even
// where a rename would do.
void SetMoveAlwaysCopiesForTest(bool copy);

}  // namespace vemto

#endif
