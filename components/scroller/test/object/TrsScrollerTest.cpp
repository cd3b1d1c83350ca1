// `new TrsScroller(...)` as a page script makes it: arguments of the wrong
// number or kind are refused with the page's message, and no device is
// touched.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "object/nsTrsScroller.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostModel.h"
#include "vemto/LogCapture.h"

namespace {

using JS::Value;

class TrsScrollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
  }
  void TearDown() override {
    mCapture.reset();
    vemto::core::Shutdown();
  }

  std::unique_ptr<vemto::testing::LogCapture> mCapture;
};

TEST_F(TrsScrollerTest, ArgumentsOfTheWrongNumberOrKindAreRefused) {
  vemto::test::ScriptObject listener, errorListener, element;
  const Value good[] = {Value::Object(&listener), Value::Object(&errorListener),
                        Value::Object(&element), Value::Int32(0), Value::Int32(100)};
  auto with = [&](unsigned index, Value value) {
    std::vector<Value> args(std::begin(good), std::end(good));
    args[index] = std::move(value);
    return args;
  };
  struct Case {
    std::vector<Value> args;
    const char* message;
  };
  const Case cases[] = {
      {std::vector<Value>(std::begin(good), std::begin(good) + 4), "Must have 5 arguments"},
      {{}, "Must have 5 arguments"},
      {with(0, Value::Int32(1)), "First argument must implement TrsScrollerListener"},
      {with(0, Value::Object(nullptr)), "First argument must implement TrsScrollerListener"},
      {with(1, Value::String("x")), "Second argument must implement TrsScrollerErrorListener"},
      {with(2, Value::Undefined()), "Third argument must implement DOMHtmlElement"},
      {with(3, Value::Double(1.5)), "Fourth argument must be a direction constant"},
      {with(3, Value::Object(&element)), "Fourth argument must be a direction constant"},
      {with(4, Value::String("100")), "Fifth argument must be an int greater or equals than 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " " << c.args.size());
    vemto::test::ScriptContext context;
    RefPtr<nsTrsScroller> scroller = new nsTrsScroller();
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              scroller->Initialize(nullptr, &context, nullptr, JS::CallArgs(c.args)));
    ASSERT_EQ(1u, context.exceptions.size());
    EXPECT_EQ(c.message, context.exceptions[0].first);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, context.exceptions[0].second);
  }
}

TEST_F(TrsScrollerTest, AScrollerNeverInitialisedRefusesPicturesAndStart) {
  RefPtr<nsTrsScroller> scroller = new nsTrsScroller();
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, scroller->Start());
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, scroller->SetCanvasBuffer(nullptr));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, scroller->SetCanvasBufferAsync(nullptr, nullptr));
  EXPECT_EQ(NS_OK, scroller->Pause());
  EXPECT_EQ(NS_OK, scroller->Resume());
  EXPECT_EQ(NS_OK, scroller->Destroy());
  EXPECT_EQ(NS_OK, scroller->Destroy());
}

}  // namespace
