// Fails one step of the folder removals for real: the `aNth` call of the
// step named `aStep` ("mkdir", "rename", "unlink", "rmdir") answers
// `aError`, every other runs. Held for a scope; one at a time.
#ifndef RADIOHUB_TEST_SUPPORT_FOLDERSTEPFAULT_H
#define RADIOHUB_TEST_SUPPORT_FOLDERSTEPFAULT_H

#include <cerrno>
#include <string>

#include "registry/FolderRemoval.h"

namespace vemto::radiohub::test {

class FolderStepFault {
 public:
  FolderStepFault(const char* aStep, int aNth, int aError = EIO) {
    sStep = aStep;
    sNth = aNth;
    sError = aError;
    sSeen = 0;
    sFailed = false;
    vemto::radiohub::testing::SetFolderStepFault(&Fault);
  }
  ~FolderStepFault() { vemto::radiohub::testing::SetFolderStepFault(nullptr); }
  FolderStepFault(const FolderStepFault&) = delete;
  FolderStepFault& operator=(const FolderStepFault&) = delete;
  // Whether the step was reached and failed.
  bool Failed() const { return sFailed; }

 private:
  static int Fault(const char* aStep) {
    if (sStep != aStep || ++sSeen != sNth) return 0;
    sFailed = true;
    return sError;
  }
  inline static std::string sStep;
  inline static int sNth = 0;
  inline static int sSeen = 0;
  inline static int sError = 0;
  inline static bool sFailed = false;
};

// Each step of the removal of one folder decided together with a change
// (a table that drops a device), failed in turn, and whether the change
// stands after that failure: up to the deciding rename it does not.
struct DecidedRemovalStep {
  const char* step;
  int nth;
  bool changed;
};
inline constexpr DecidedRemovalStep kDecidedRemovalSteps[] = {{"mkdir", 1, false},
                                                              {"rename", 1, false},
                                                              {"rename", 2, true},
                                                              {"unlink", 1, true},
                                                              {"rmdir", 1, true}};

}  // namespace vemto::radiohub::test

#endif
