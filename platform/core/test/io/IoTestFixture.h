// Shared set-up for the stream and file tests: a host environment with a
// temporary profile and run tree, the component model up, and small file
// helpers over plain POSIX calls (so the code under test checks itself
// against something independent).
#ifndef VEMTO_IO_TEST_FIXTURE_H
#define VEMTO_IO_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIInputStream.h"
#include "nsString.h"
#include "vemto/TemporaryProfile.h"

class IoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path under this test's scratch folder.
  std::string Scratch(const std::string& relative) const { return mScratch + "/" + relative; }
  const std::string& ProfileDir() const { return mProfile; }
  const std::string& RunTreeDir() const { return mRunTree; }

 public:
  static void WriteFile(const std::string& path, const std::string& content);
  static std::string ReadFile(const std::string& path);
  static bool PathExists(const std::string& path);  // without following links
  // A new empty folder on another writable file system than the scratch
  // folder (a tmpfs), or "" when there is none; the caller removes it.
  std::string FolderOnAnotherFileSystem() const;
  static nsCOMPtr<nsIFile> FileAt(const std::string& path);
  // Reads the stream to its end with Read calls of `chunk` bytes.
  static std::string Drain(nsIInputStream* stream, uint32_t chunk = 7);

 private:
  vemto::test::TemporaryProfile mTemporaryProfile;
  std::string mRoot;
  std::string mScratch;
  std::string mProfile;
  std::string mRunTree;
};

#endif
