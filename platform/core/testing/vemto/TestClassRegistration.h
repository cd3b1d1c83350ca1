// For tests that register classes at run time as their module would: one
// call per class under its class and contract IDs, each request making a
// new instance (whose Init must succeed, in the WithInit form).
#ifndef VEMTO_TESTCLASSREGISTRATION_H
#define VEMTO_TESTCLASSREGISTRATION_H

#include "nsID.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"

namespace vemto::test {

template <class T>
nsresult RegisterMadeEachTime(const nsCID& aCID, const char* aContractID) {
  return vemto::core::RegisterConstructor(aCID, aContractID, vemto::MakeEachTime<T>);
}

template <class T>
nsresult RegisterMadeWithInit(const nsCID& aCID, const char* aContractID) {
  return vemto::core::RegisterConstructor(aCID, aContractID, vemto::MakeEachTimeWithInit<T>);
}

}  // namespace vemto::test

#endif
