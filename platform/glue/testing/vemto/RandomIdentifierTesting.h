// Test hook of the random identifier.
#ifndef VEMTO_RANDOMIDENTIFIERTESTING_H
#define VEMTO_RANDOMIDENTIFIERTESTING_H

namespace vemto {

// While set, AppendRandomIdentifier fails as if the generator did.
void SetRandomIdentifierFailureForTest(bool fail);

}  // namespace vemto

#endif
