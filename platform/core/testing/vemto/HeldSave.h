// A save held on its way to the disk, as a slow disk holds it: the next
// durable replacement of a file the process makes (prefs.js included)
// waits at its first step until the test lets it go, with an errno for
// the step or 0 to make it as usual. Through the replacements' fault
// control file (VEMTO_TEST_DURABLE_FAULTS), which the object names for as
// long as it lives.
#ifndef VEMTO_HELDSAVE_H
#define VEMTO_HELDSAVE_H

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vemto::testing {

class HeldSave {
 public:
  explicit HeldSave(std::string control) : mControl(std::move(control)) {
    setenv("VEMTO_TEST_DURABLE_FAULTS", mControl.c_str(), 1);
    std::ofstream(mControl) << "1 wait\n";
  }
  ~HeldSave() {
    Release(0);
    unsetenv("VEMTO_TEST_DURABLE_FAULTS");
  }
  HeldSave(const HeldSave&) = delete;
  HeldSave& operator=(const HeldSave&) = delete;

  // Whether the save reached the held step within a minute (a test that
  // never makes one fails here rather than hangs).
  bool WaitHeld() const {
    for (int tries = 0; tries < 60 * 200; ++tries) {
      std::ifstream in(mControl);
      std::string line;
      if (std::getline(in, line) && line == "0 waiting") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The held step fails with `error`, or goes on when it is 0.
  void Release(int error) const { std::ofstream(mControl) << "go " << error << "\n"; }

 private:
  std::string mControl;
};

}  // namespace vemto::testing

#endif
