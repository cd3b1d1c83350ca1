// Brings the component model up once for a fuzz target's whole run.
#ifndef VEMTO_FUZZ_FUZZENVIRONMENT_H
#define VEMTO_FUZZ_FUZZENVIRONMENT_H

#include "vemto/ComponentRegistry.h"

inline void EnsureComponentModel() {
  static const bool started = [] {
    vemto::core::Startup();
    return true;
  }();
  (void)started;
}

#endif
