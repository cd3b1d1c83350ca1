// The call record frees what a dispatcher hands it when it goes, and
// refuses block sizes that overflow instead of allocating a short block.
#include <gtest/gtest.h>

#include <cstdint>

#include "ReflectionProbe.h"
#include "mozilla/RefPtr.h"
#include "vemto/CallRecord.h"

namespace {

TEST(CallRecordTest, ReleasesObjectsAndFreesBlocksWhenItGoes) {
  RefPtr<ReflectionProbe> probe = new ReflectionProbe();
  {
    vemto::CallRecord record;
    record.KeepObject(static_cast<nsIReflectionProbe*>(probe));
    record.KeepObject(nullptr);
    record.KeepBlock(nullptr);
    record.KeepBlock(NS_Alloc(16));
    auto* zeroed = static_cast<uint8_t*>(record.NewBlock(4, 8));
    ASSERT_TRUE(zeroed);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, zeroed[i]);
    record.NewCString()->Assign("kept");
    record.NewString()->Assign(u"kept"_ns);
    // The record's reference and ours.
    EXPECT_EQ(2u, probe.get()->AddRef() - 1);
    probe.get()->Release();
  }
  EXPECT_EQ(1u, probe.get()->AddRef() - 1);
  probe.get()->Release();
}

TEST(CallRecordTest, RefusesSizesThatOverflow) {
  vemto::CallRecord record;
  EXPECT_EQ(nullptr, record.NewBlock(SIZE_MAX / 2 + 1, 2));
  EXPECT_EQ(nullptr, record.NewBlock(SIZE_MAX, SIZE_MAX));
  EXPECT_NE(nullptr, record.NewBlock(0, 8));
}

}  // namespace
