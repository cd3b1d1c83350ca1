// The nested diagnostic context belongs to the calling thread.
#include <gtest/gtest.h>

#include <thread>

#include "loggers/nsLog4NDCUtil.h"
#include "mozilla/RefPtr.h"
#include "nsString.h"

namespace {

// Pushes, reads and pops entries of the nested diagnostic context, then shows that a second thread
// sees none of them. The entries belong to the thread and not to the helper object, so both tests
// call Clear() first to drop what earlier code left behind.
TEST(NDCUtil, PushPeekPopAndDepth) {
  RefPtr<nsLog4NDCUtil> ndc = new nsLog4NDCUtil();
  ASSERT_EQ(NS_OK, ndc->Clear());
  ASSERT_EQ(NS_OK, ndc->Push("a"));
  ASSERT_EQ(NS_OK, ndc->PushC(nsCString("b")));
  int32_t depth = 0;
  ASSERT_EQ(NS_OK, ndc->GetDepth(&depth));
  EXPECT_EQ(2, depth);
  nsAutoCString text;
  ASSERT_EQ(NS_OK, ndc->Peek(text));
  EXPECT_STREQ("b", text.get());
  ASSERT_EQ(NS_OK, ndc->Get(text));
  EXPECT_STREQ("a b", text.get());
  // Pop returns the innermost entry and removes it, so the depth goes from 2 to 1.
  ASSERT_EQ(NS_OK, ndc->Pop(text));
  EXPECT_STREQ("b", text.get());
  ASSERT_EQ(NS_OK, ndc->GetDepth(&depth));
  EXPECT_EQ(1, depth);

  ASSERT_EQ(NS_OK, ndc->PushW(u"\u00e9"_ns));
  ASSERT_EQ(NS_OK, ndc->Peek(text));
  EXPECT_STREQ("\xc3\xa9", text.get());

  bool empty = true;
  ASSERT_EQ(NS_OK, ndc->Empty(&empty));
  EXPECT_FALSE(empty);
  ASSERT_EQ(NS_OK, ndc->Remove());
  ASSERT_EQ(NS_OK, ndc->GetDepth(&depth));
  EXPECT_EQ(0, depth);
}

TEST(NDCUtil, ContextIsPerThread) {
  RefPtr<nsLog4NDCUtil> ndc = new nsLog4NDCUtil();
  ASSERT_EQ(NS_OK, ndc->Clear());
  ASSERT_EQ(NS_OK, ndc->Push("mine"));
  // Starts at -1, so a result of 0 proves that the call wrote it.
  int32_t otherDepth = -1;
  std::thread other([&] { ndc->GetDepth(&otherDepth); });
  other.join();
  EXPECT_EQ(0, otherDepth);
  int32_t depth = 0;
  ASSERT_EQ(NS_OK, ndc->GetDepth(&depth));
  EXPECT_EQ(1, depth);
  ndc->Clear();
}

}  // namespace
