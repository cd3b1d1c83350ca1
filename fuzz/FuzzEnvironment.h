// Brings the component model up once for a fuzz target's whole run, and
// stops the run on a broken property, so libFuzzer keeps the input.
#ifndef VEMTO_FUZZ_FUZZENVIRONMENT_H
#define VEMTO_FUZZ_FUZZENVIRONMENT_H

#include <cstdio>
#include <cstdlib>

#include "vemto/ComponentRegistry.h"

inline void EnsureComponentModel() {
  static const bool started = [] {
    vemto::core::Startup();
    return true;
  }();
  (void)started;
}

// A property that must hold for every input (a round trip, say); on
// failure the input is a finding, whatever the sanitizers say.
inline void FuzzCheck(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

#endif
