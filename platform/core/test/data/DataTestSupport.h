// What the data-object tests share: the component model brought up per
// test, and a small object whose references can be counted.
#ifndef VEMTO_DATATESTSUPPORT_H
#define VEMTO_DATATESTSUPPORT_H

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "vemto/ComponentRegistry.h"

class DataObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NS_OK, vemto::core::Startup()); }
  void TearDown() override { vemto::core::Shutdown(); }
};

// An element for arrays and variants: counts its references and hands out
// weak references.
class CountedThing final : public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // References held by others than the caller's own one.
  nsrefcnt Refs() {
    AddRef();
    return Release();
  }

 private:
  ~CountedThing() = default;
};

inline NS_IMPL_ADDREF(CountedThing) inline NS_IMPL_RELEASE(
    CountedThing) inline NS_IMPL_QUERY_INTERFACE(CountedThing, nsISupportsWeakReference)

    inline nsCString Utf8(const nsAString& aText) {
  return NS_ConvertUTF16toUTF8(aText);
}

#endif
