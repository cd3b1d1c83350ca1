// `new TrsScroller(...)` as a page script makes it: arguments of the wrong
// number or kind are refused with the page's message before the device is
// touched; a direction or speed out of range after it, and the device is
// given back.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "geometry/DisplayFacts.h"
#include "imx6/nsTrsScrollerDriver.h"
#include "nsCOMPtr.h"
#include "object/nsTrsScroller.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DisplaySetup.h"
#include "vemto/HostModel.h"
#include "vemto/LogCapture.h"
#include "vemto/SimulatedDevices.h"
#include "vemto/TemporaryProfile.h"

namespace {

using JS::Value;

class TrsScrollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("scroller-object"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
    mDevices = std::make_unique<vemto::testing::SimulatedDevices>();
    vemto::scroller::ResetDisplayFactsForTesting();
    vemto::testing::Display(1920, 1080, 60, 0);
    vemto::testing::SetArea(0, 0, 0, 0);
  }
  void TearDown() override {
    vemto::scroller::ResetDisplayFactsForTesting();
    mDevices.reset();
    mCapture.reset();
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
  std::unique_ptr<vemto::testing::SimulatedDevices> mDevices;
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

TEST_F(TrsScrollerTest, DirectionsAndSpeedsOutOfRangeGiveTheDeviceBack) {
  vemto::test::ScriptObject listener, errorListener, element;
  struct Case {
    int32_t direction, speed;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {4, 100, "Fourth argument must be a direction constant"},
      {-1, 100, "Fourth argument must be a direction constant"},
      {0, 0, "Fifth argument must be an int greater or equals than 60"},
      {2, -60, "Fifth argument must be an int greater or equals than 60"},
      {0, 1965990, "Fifth argument must be an int greater or equals than 60"},
      {3, 1965989, nullptr},
      {1, 30, nullptr},  // slower than 60 pixels per second: pages use it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.speed);
    vemto::test::ScriptContext context;
    RefPtr<nsTrsScroller> scroller = new nsTrsScroller();
    nsresult rv = scroller->Initialize(
        nullptr, &context, nullptr,
        JS::CallArgs({Value::Object(&listener), Value::Object(&errorListener),
                      Value::Object(&element), Value::Int32(c.direction), Value::Int32(c.speed)}));
    if (c.message) {
      EXPECT_EQ(NS_ERROR_INVALID_ARG, rv);
      ASSERT_EQ(1u, context.exceptions.size());
      EXPECT_EQ(c.message, context.exceptions[0].first);
    } else {
      EXPECT_TRUE(context.exceptions.empty());
    }
    // Whatever the outcome, the next scroller can lock the device.
    vemto::scroller::nsTrsScrollerDriver next;
    ASSERT_EQ(NS_OK, next.create());
    EXPECT_EQ(NS_OK, next.lock());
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
