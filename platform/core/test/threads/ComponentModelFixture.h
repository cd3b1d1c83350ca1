// Every test here runs with the component model up; the test's own thread
// is the main thread.
#ifndef VEMTO_THREADS_TEST_FIXTURE_H
#define VEMTO_THREADS_TEST_FIXTURE_H

#include <dirent.h>

#include <gtest/gtest.h>

#include "vemto/ComponentRegistry.h"

class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NS_OK, vemto::core::Startup()); }
  void TearDown() override { vemto::core::Shutdown(); }
};

// Threads of this process, counted from /proc (to prove none is left behind).
inline int CountProcessThreads() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

#endif
