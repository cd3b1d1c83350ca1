// `new TrsScroller(...)` as a page script makes it, in a page of the host
// model on the simulated device: the constructor's refusals, whole scrolls
// in virtual time, canvases handed over at once or on the thread pool, the
// element followed through the page's refreshes, the device taken over by
// a second scroller, and the scroller destroyed with its page.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "geometry/DisplayFacts.h"
#include "imx6/ScrollerCommands.h"
#include "imx6/nsTrsScrollerDriver.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsILoadGroup.h"
#include "nsThreadUtils.h"
#include "object/nsTrsScroller.h"
#include "scroll/ScrollControl.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DisplaySetup.h"
#include "vemto/HostModel.h"
#include "vemto/LogCapture.h"
#include "vemto/SimulatedDevices.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"

namespace {

using JS::Value;
using namespace vemto::scroller;

constexpr uint32_t kInk = 0xFF00FF00;

// The page's three listeners in one object; each call counted, and where
// it came from checked.
class Listener final : public nsITrsScrollerListener,
                       public nsITrsScrollerErrorListener,
                       public nsITrsScrollerCallbackCanvas {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnEnded() override { return Count(ended); }
  NS_IMETHOD OnError() override { return Count(errors); }
  NS_IMETHOD OnBufferSet() override { return Count(buffersSet); }

  std::atomic<int> ended{0}, errors{0}, buffersSet{0};
  std::atomic<int> offMainThread{0};

 private:
  ~Listener() = default;
  nsresult Count(std::atomic<int>& counter) {
    if (!NS_IsMainThread()) ++offMainThread;
    ++counter;
    return NS_OK;
  }
};
NS_IMPL_ISUPPORTS(Listener, nsITrsScrollerListener, nsITrsScrollerErrorListener,
                  nsITrsScrollerCallbackCanvas)

// A canvas callback that notes the thread its last reference went on.
class ReleaseWitness final : public nsITrsScrollerCallbackCanvas {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnBufferSet() override { return NS_OK; }
  explicit ReleaseWitness(std::atomic<int>* aReleasedOn) : mReleasedOn(aReleasedOn) {}

 private:
  ~ReleaseWitness() { *mReleasedOn = NS_IsMainThread() ? 1 : 2; }
  std::atomic<int>* mReleasedOn;
};
NS_IMPL_ISUPPORTS(ReleaseWitness, nsITrsScrollerCallbackCanvas)

// A shown page with a 400 x 100 box at (100, 500) and a 100 x 20 canvas of
// ink, its script objects, and the script connection that unwraps them.
struct Page {
  Page() {
    window->ShowScripts();
    document = window->document;
    document->shell = new vemto::test::PresShell();
    document->loadGroup = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
    box->document = document;
    box->offsetLeft = 100;
    box->offsetTop = 500;
    box->clientWidth = 400;
    box->clientHeight = 100;
    canvas->document = document;
    canvas->surface = new vemto::test::CanvasSurface(100, 20, 100 * 4 + 12, kInk);
    listenerObject.native = listenerObject.held = static_cast<nsITrsScrollerListener*>(listener);
    boxObject.native = boxObject.held = static_cast<nsIDOMHTMLElement*>(box);
    context.window = static_cast<nsIDOMWindow*>(window);
  }
  std::vector<Value> Arguments(int32_t direction = 0, int32_t speed = 240) {
    return {Value::Object(&listenerObject), Value::Object(&listenerObject),
            Value::Object(&boxObject), Value::Int32(direction), Value::Int32(speed)};
  }
  // A scroller of this page; null when the constructor failed (`rv`).
  RefPtr<nsTrsScroller> Make(nsresult* rv = nullptr, std::vector<Value> args = {}) {
    RefPtr<nsTrsScroller> scroller = new nsTrsScroller();
    nsresult made = scroller->Initialize(static_cast<nsIDOMWindow*>(window), &context, nullptr,
                                         JS::CallArgs(args.empty() ? Arguments() : args));
    if (rv) *rv = made;
    return NS_SUCCEEDED(made) ? scroller : nullptr;
  }
  uint32_t ActiveRequests() {
    uint32_t count = 0;
    document->loadGroup->GetActiveCount(&count);
    return count;
  }

  RefPtr<vemto::test::ScriptConnection> connection = vemto::test::ScriptConnection::Install();
  RefPtr<vemto::test::Window> window = new vemto::test::Window();
  RefPtr<vemto::test::Document> document;
  RefPtr<vemto::test::Element> box = new vemto::test::Element("div");
  RefPtr<vemto::test::Element> canvas = new vemto::test::Element("canvas");
  RefPtr<Listener> listener = new Listener();
  vemto::test::ScriptObject listenerObject, boxObject;
  vemto::test::ScriptContext context;
};

class TrsScrollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("scroller-object"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
    mDevices = std::make_unique<vemto::testing::SimulatedDevices>();
    ResetDisplayFactsForTesting();
    vemto::testing::Display(1920, 1080, 60, 0);
    vemto::testing::SetArea(0, 0, 0, 0);
    vemto::clock::UseVirtualTime(1'000'000'000);
  }
  void TearDown() override {
    vemto::clock::UseRealTime();
    ResetDisplayFactsForTesting();
    mDevices.reset();
    mCapture.reset();
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  // Moves virtual time on until `done`, running the main thread's events.
  // The real-time bound only catches a hang: a loaded machine under the
  // sanitizers takes seconds for a scroll of a few virtual seconds.
  static bool RunUntil(const std::function<bool()>& done) {
    return vemto::test::RunMainLoopUntil(
        [&] {
          if (done()) return true;
          vemto::clock::Advance(50);
          return false;
        },
        60000);
  }
  size_t Count(uint32_t command) {
    size_t n = 0;
    for (uint32_t c : mDevices->Commands()) n += c == command;
    return n;
  }
  // The scroll's commands with the buffer they name, as "9(0)" or "11".
  std::vector<std::string> Scroll() {
    std::vector<std::string> sent;
    for (const auto& record : mDevices->Log()) {
      uint32_t c = record.command();
      if (c < kCmdSet || c > kCmdStop) continue;
      std::string text = std::to_string(c);
      if (c == kCmdSet || c == kCmdWait) text += "(" + std::to_string(record.get<uint8_t>(4)) + ")";
      if (c == kCmdOn) text += "(" + std::to_string(record.get<uint8_t>(24)) + ")";
      sent.push_back(text);
    }
    return sent;
  }
  size_t Logged(const std::string& text) { return mCapture->Count("scroller", text); }
  // The control thread has waited for work more than `waits` times and
  // waits now: it has seen what was changed before `waits` was counted.
  bool WaitsAgain(size_t waits) {
    return RunUntil([&] {
      const size_t now = Logged("wait for buffer");
      return now > waits && now == Logged("wait for buffer done") + 1;
    });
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

TEST_F(TrsScrollerTest, RefusalsAfterTheDeviceWasTakenGiveItBack) {
  Page page;
  vemto::test::ScriptObject nothing;  // a script object that is no listener
  struct Case {
    const char* name;
    std::function<void(Page&, std::vector<Value>&)> change;
    nsresult rv;
    const char* message;  // null: no exception; "": accepted
  };
  const Case cases[] = {
      {"direction 4", [](Page&, auto& a) { a[3] = Value::Int32(4); }, NS_ERROR_INVALID_ARG,
       "Fourth argument must be a direction constant"},
      {"direction -1", [](Page&, auto& a) { a[3] = Value::Int32(-1); }, NS_ERROR_INVALID_ARG,
       "Fourth argument must be a direction constant"},
      {"speed 0", [](Page&, auto& a) { a[4] = Value::Int32(0); }, NS_ERROR_INVALID_ARG,
       "Fifth argument must be an int greater or equals than 60"},
      {"speed -60", [](Page&, auto& a) { a[4] = Value::Int32(-60); }, NS_ERROR_INVALID_ARG,
       "Fifth argument must be an int greater or equals than 60"},
      {"speed 1965990", [](Page&, auto& a) { a[4] = Value::Int32(1965990); }, NS_ERROR_INVALID_ARG,
       "Fifth argument must be an int greater or equals than 60"},
      {"no listener", [&](Page&, auto& a) { a[0] = Value::Object(&nothing); }, NS_NOINTERFACE,
       "First argument must implement TrsScrollerListener"},
      {"no error listener", [&](Page&, auto& a) { a[1] = Value::Object(&nothing); }, NS_NOINTERFACE,
       "Second argument must implement TrsScrollerErrorListener"},
      {"no element", [](Page& p, auto& a) { a[2] = Value::Object(&p.listenerObject); },
       NS_NOINTERFACE, "Third argument must implement DOMHtmlElement"},
      {"no presentation", [](Page& p, auto&) { p.document->shell = nullptr; }, NS_ERROR_UNEXPECTED,
       nullptr},
      {"no load group", [](Page& p, auto&) { p.document->loadGroup = nullptr; },
       NS_ERROR_UNEXPECTED, nullptr},
      {"element too tall", [](Page& p, auto&) { p.box->clientHeight = 300; }, NS_OK, ""},
      {"speed 30", [](Page&, auto& a) { a[4] = Value::Int32(30); }, NS_OK, ""},
      {"speed 1965989 upwards",
       [](Page&, auto& a) { a[3] = Value::Int32(3), a[4] = Value::Int32(1965989); }, NS_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    std::vector<Value> args = page.Arguments();
    c.change(page, args);
    nsresult rv = NS_OK;
    RefPtr<nsTrsScroller> scroller = page.Make(&rv, args);
    EXPECT_EQ(c.rv, rv);
    if (c.message && *c.message) {
      ASSERT_EQ(1u, page.context.exceptions.size());
      EXPECT_EQ(c.message, page.context.exceptions[0].first);
      EXPECT_EQ(c.rv, page.context.exceptions[0].second);
    } else {
      EXPECT_TRUE(page.context.exceptions.empty());
    }
    if (scroller) {
      // Start before any canvas is refused in the page.
      EXPECT_EQ(NS_ERROR_FAILURE, scroller->Start(&page.context));
      ASSERT_EQ(1u, page.context.exceptions.size());
      EXPECT_EQ("No buffer", page.context.exceptions[0].first);
      scroller->Destroy();
    }
    // Whatever the outcome, the next scroller can lock the device.
    nsTrsScrollerDriver next;
    ASSERT_EQ(NS_OK, next.create());
    EXPECT_EQ(NS_OK, next.lock());
  }
}

TEST_F(TrsScrollerTest, AScrollerNeverInitialisedRefusesPicturesAndStart) {
  vemto::test::ScriptContext context;
  RefPtr<nsTrsScroller> scroller = new nsTrsScroller();
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, scroller->Start(&context));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, scroller->SetCanvasBuffer(nullptr));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, scroller->SetCanvasBufferAsync(nullptr, nullptr));
  EXPECT_TRUE(context.exceptions.empty());
  EXPECT_EQ(NS_OK, scroller->Pause());
  EXPECT_EQ(NS_OK, scroller->Resume());
  EXPECT_EQ(NS_OK, scroller->Destroy());
  EXPECT_EQ(NS_OK, scroller->Destroy());
}

TEST_F(TrsScrollerTest, APictureCrossesTheElementAndTheListenerHearsOnce) {
  Page page;
  page.box->style->values["background-color"] = "rgb(17, 34, 51)";
  RefPtr<nsTrsScroller> scroller = page.Make();
  ASSERT_TRUE(scroller);
  mDevices->ClearLog();
  ASSERT_EQ(NS_OK, scroller->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, scroller->Start(&page.context));
  // The element is made as tall as the picture, laid out, and followed.
  const std::vector<vemto::test::InlineStyle::Set> styled = {{"height", "20px", ""}};
  EXPECT_EQ(styled, page.box->style->sets);
  EXPECT_EQ(std::vector<int32_t>{nsIDocument::FLUSH_INTERRUPTIBLE_LAYOUT}, page.document->flushes);
  EXPECT_EQ(1u, page.document->shell->Observers());
  ASSERT_TRUE(RunUntil([&] { return page.listener->ended == 1; }));

  const std::vector<std::string> expected = {"9(0)",  "10(0)", "9(1)",  "11", "12(0)", "9(0)",
                                             "12(1)", "9(1)",  "12(0)", "13", "14"};
  EXPECT_EQ(expected, Scroll());
  // Shown (command 15 with 1), placed over the element, then scrolled.
  const auto log = mDevices->Log();
  ASSERT_LE(4u, log.size());
  EXPECT_EQ(uint32_t(kCmdSetVisibility), log[0].command());
  EXPECT_EQ(1, log[0].get<int32_t>(4));
  EXPECT_EQ(uint32_t(kCmdSetDest), log[1].command());
  EXPECT_EQ(100, log[1].get<int32_t>(4));
  EXPECT_EQ(500, log[1].get<int32_t>(8));
  // The picture's last columns, centred in the 100 rows, on the page's
  // background colour.
  auto on = log[3];
  ASSERT_EQ(uint32_t(kCmdOn), on.command());
  auto bytes = mDevices->BufferBytes(on.get<uint32_t>(4));
  auto pixel = [&](uint32_t x, uint32_t y) {
    uint32_t word;
    memcpy(&word, bytes.data() + size_t(y) * 11520 + x * 4, 4);
    return word;
  };
  EXPECT_EQ(kInk, pixel(0, 40));
  EXPECT_EQ(0xFF112233u, pixel(0, 39));
  EXPECT_EQ(0xFF112233u, pixel(30, 50));

  vemto::clock::Advance(5000);
  NS_ProcessPendingEvents(nullptr);
  EXPECT_EQ(1, page.listener->ended);
  EXPECT_EQ(0, page.listener->errors);
  EXPECT_EQ(0, page.listener->offMainThread);
  scroller->Destroy();
}

TEST_F(TrsScrollerTest, StartObservesOnceAndRefreshesFollowTheElement) {
  Page page;
  RefPtr<nsTrsScroller> scroller = page.Make();
  ASSERT_TRUE(scroller);
  // No background colour in the page: the element gets black.
  EXPECT_EQ("#000000", page.box->style->values["background-color"]);
  ASSERT_EQ(NS_OK, scroller->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, scroller->Start(&page.context));
  ASSERT_EQ(NS_OK, scroller->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, scroller->Start(&page.context));
  EXPECT_EQ(1, page.document->shell->added);

  mDevices->ClearLog();
  page.box->offsetLeft = 160;
  page.document->shell->Refresh(7);
  page.box->offsetLeft = 220;
  page.document->shell->Refresh(7);  // the same refresh: nothing new
  std::vector<int32_t> dests;
  for (const auto& record : mDevices->Log()) {
    if (record.command() == kCmdSetDest) dests.push_back(record.get<int32_t>(4));
  }
  EXPECT_EQ(std::vector<int32_t>{160}, dests);

  // Hidden by the page: the device hides it too, once.
  page.box->style->values["visibility"] = "hidden";
  page.document->shell->Refresh(8);
  page.document->shell->Refresh(9);
  EXPECT_EQ(1u, Count(kCmdSetVisibility));

  // Taller than the device's surface: refused, the picture stays.
  page.box->clientHeight = 300;
  ASSERT_EQ(NS_OK, scroller->SetCanvasBuffer(page.canvas));
  EXPECT_EQ(NS_ERROR_FAILURE, scroller->Start(&page.context));
  EXPECT_EQ(1u, Logged("invalid dest height 300 (> 224)"));
  scroller->Destroy();
  EXPECT_EQ(0u, page.document->shell->Observers());
}

TEST_F(TrsScrollerTest, AnElementGrownAfterStartIsClippedToTheBuffer) {
  vemto::testing::SetArea(0, 0, 1920, 1080);
  Page page;
  page.canvas->surface = new vemto::test::CanvasSurface(100, 224, 100 * 4, kInk);
  RefPtr<nsTrsScroller> scroller = page.Make();
  ASSERT_TRUE(scroller);
  ASSERT_EQ(NS_OK, scroller->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, scroller->Start(&page.context));
  // Far taller than the 224 rows of a buffer, and reaching past the
  // display's right edge.
  page.box->clientHeight = 900;
  page.box->offsetLeft = 1800;
  page.document->shell->Refresh(7);
  // Both buffers drawn since and handed to the device: the thread now
  // waits for virtual time, and what they hold stays.
  const size_t before = Count(kCmdSet);
  ASSERT_TRUE(RunUntil([&] { return Count(kCmdSet) >= before + 2; }));
  std::vector<std::array<int32_t, 4>> dests;
  std::vector<uint32_t> shown;
  for (const auto& record : mDevices->Log()) {
    if (record.command() == kCmdSetDest)
      dests.push_back({record.get<int32_t>(4), record.get<int32_t>(8), record.get<uint16_t>(12),
                       record.get<uint16_t>(14)});
    if (record.command() == kCmdOn) shown = {record.get<uint32_t>(4), record.get<uint32_t>(8)};
  }
  const std::vector<std::array<int32_t, 4>> expected = {{100, 500, 400, 100},
                                                        {1800, 500, 120, 224}};
  EXPECT_EQ(expected, dests);
  ASSERT_EQ(2u, shown.size());
  // The picture spans the buffer's rows, from the first to the last.
  bool spansTheRows = false;
  for (uint32_t buffer : shown) {
    auto bytes = mDevices->BufferBytes(buffer);
    ASSERT_EQ(size_t(11520) * 224, bytes.size());
    auto pixel = [&](uint32_t x, uint32_t y) {
      uint32_t word;
      memcpy(&word, bytes.data() + size_t(y) * 11520 + x * 4, 4);
      return word;
    };
    for (uint32_t x = 0; x < 2880; ++x)
      spansTheRows |= pixel(x, 0) == kInk && pixel(x, 223) == kInk;
  }
  EXPECT_TRUE(spansTheRows);
  ASSERT_TRUE(RunUntil([&] { return page.listener->ended == 1; }));
  EXPECT_EQ(0, page.listener->errors);
  scroller->Destroy();
}

TEST_F(TrsScrollerTest, AnElementOffTheDisplayAreaPausesTheScrollUntilItIsBack) {
  Page page;
  // Twenty cycles long: it outlasts the pauses below.
  page.canvas->surface = new vemto::test::CanvasSurface(4800, 20, 4800 * 4, kInk);
  page.box->offsetLeft = 2000;  // beyond the display's right edge
  RefPtr<nsTrsScroller> scroller = page.Make();
  ASSERT_TRUE(scroller);
  ASSERT_EQ(NS_OK, scroller->SetCanvasBuffer(page.canvas));
  ASSERT_TRUE(WaitsAgain(0));  // for its first picture
  uint64_t refresh = 0;
  auto place = [&](int32_t left, uint32_t height) {
    page.box->offsetLeft = left;
    page.box->clientHeight = height;
    page.document->shell->Refresh(++refresh);
  };
  // Nothing is drawn while the change leaves no room, whatever the
  // device's time; the scroll goes on once `back` has run.
  auto pausedUntil = [&](const std::function<void()>& change, const std::function<void()>& back) {
    const size_t waits = Logged("wait for buffer");
    change();
    ASSERT_TRUE(WaitsAgain(waits));
    const size_t sets = Count(kCmdSet);
    for (int i = 0; i < 50; ++i) {
      vemto::clock::Advance(100);
      NS_ProcessPendingEvents(nullptr);
    }
    EXPECT_EQ(sets, Count(kCmdSet));
    EXPECT_EQ(0, page.listener->ended);
    back();
    ASSERT_TRUE(RunUntil([&] { return Count(kCmdSet) > sets; }));
  };

  // Started off the area, slid in.
  ASSERT_NO_FATAL_FAILURE(pausedUntil([&] { ASSERT_EQ(NS_OK, scroller->Start(&page.context)); },
                                      [&] {
                                        for (int32_t left : {1800, 1500, 1000, 100})
                                          place(left, 100);
                                      }));
  // Slid out and in again, shrunk to no height and restored, and left out
  // of a display area that shrank and then grew back.
  ASSERT_NO_FATAL_FAILURE(pausedUntil([&] { place(1950, 100); }, [&] { place(100, 100); }));
  ASSERT_NO_FATAL_FAILURE(pausedUntil([&] { place(100, 0); }, [&] { place(100, 100); }));
  ASSERT_NO_FATAL_FAILURE(pausedUntil(
      [&] {
        vemto::testing::SetArea(960, 0, 0, 0);
        page.document->shell->Refresh(++refresh);
      },
      [&] {
        vemto::testing::SetArea(0, 0, 0, 0);
        page.document->shell->Refresh(++refresh);
      }));
  ASSERT_TRUE(RunUntil([&] { return page.listener->ended == 1; }));
  EXPECT_EQ(0, page.listener->errors);

  // Ended, it gives the device to the page's next scroller, and says so.
  RefPtr<nsTrsScroller> second = page.Make();
  ASSERT_TRUE(second);
  ASSERT_TRUE(RunUntil([&] { return page.listener->errors == 1; }));
  ASSERT_EQ(NS_OK, second->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, second->Start(&page.context));
  ASSERT_TRUE(RunUntil([&] { return page.listener->ended == 2; }));
  scroller->Destroy();
  second->Destroy();
  EXPECT_EQ(1, page.listener->errors);
  EXPECT_EQ(0u, Logged("error with init driver"));
}

TEST_F(TrsScrollerTest, AnAsynchronousCopyTellsExactlyOneListener) {
  Page page;
  RefPtr<nsTrsScroller> scroller = page.Make();
  ASSERT_TRUE(scroller);
  nsITrsScrollerCallbackCanvas* callback = page.listener;

  ASSERT_EQ(NS_OK, scroller->SetCanvasBufferAsync(page.canvas, callback));
  ASSERT_TRUE(RunUntil([&] { return page.listener->buffersSet == 1; }));
  EXPECT_EQ(NS_OK, scroller->Start(&page.context));

  // A canvas one pixel wide.
  RefPtr<vemto::test::Element> thin = new vemto::test::Element("canvas");
  thin->surface = new vemto::test::CanvasSurface(1, 20, 4);
  EXPECT_EQ(NS_ERROR_FAILURE, scroller->SetCanvasBufferAsync(thin, callback));
  EXPECT_EQ(1u, Logged("CanvasGetDataSourceSurface failed => invalid size 1x20"));
  EXPECT_EQ(1, page.listener->errors);

  // From another thread.
  nsresult offMain = NS_OK;
  std::thread([&] { offMain = scroller->SetCanvasBufferAsync(page.canvas, callback); }).join();
  EXPECT_EQ(NS_ERROR_FAILURE, offMain);
  EXPECT_EQ(1u, Logged("Forbidden outside the main thread"));
  ASSERT_TRUE(RunUntil([&] { return page.listener->errors == 2; }));

  vemto::clock::Advance(1000);
  NS_ProcessPendingEvents(nullptr);
  EXPECT_EQ(1, page.listener->buffersSet);
  EXPECT_EQ(2, page.listener->errors);
  EXPECT_EQ(0, page.listener->offMainThread);
  scroller->Destroy();
}

TEST_F(TrsScrollerTest, AnAsynchronousCopyLetsGoOfItsCallbackOnTheMainThread) {
  Page page;
  RefPtr<nsTrsScroller> scroller = page.Make();
  ASSERT_TRUE(scroller);
  for (int i = 0; i < 20; ++i) {
    std::atomic<int> releasedOn{0};  // 1: main thread, 2: another
    RefPtr<ReleaseWitness> witness = new ReleaseWitness(&releasedOn);
    ASSERT_EQ(NS_OK, scroller->SetCanvasBufferAsync(page.canvas, witness));
    witness = nullptr;
    ASSERT_TRUE(RunUntil([&] { return releasedOn != 0; }));
    EXPECT_EQ(1, releasedOn);
  }
  scroller->Destroy();
}

// The device goes to another page's scroller only while the first has
// ended and not been started again; the first page hears that it lost it.
TEST_F(TrsScrollerTest, ASecondScrollerTakesTheDeviceOnlyOnceTheFirstHasEnded) {
  Page page;
  RefPtr<nsTrsScroller> first = page.Make();
  ASSERT_TRUE(first);
  ASSERT_EQ(NS_OK, first->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, first->Start(&page.context));
  ASSERT_TRUE(RunUntil([&] { return Count(kCmdStart) == 1; }));

  Page other;
  nsresult rv = NS_OK;
  EXPECT_FALSE(other.Make(&rv));
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  EXPECT_TRUE(other.context.exceptions.empty());
  ASSERT_TRUE(RunUntil([&] { return page.listener->ended == 1; }));

  // Its page starts it again as soon as it has ended; the other page's
  // scroller is made before the control thread has woken to the picture.
  for (int round = 2; round <= 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(NS_OK, first->SetCanvasBuffer(page.canvas));
    ASSERT_EQ(NS_OK, first->Start(&page.context));
    EXPECT_FALSE(other.Make(&rv));
    EXPECT_EQ(NS_ERROR_FAILURE, rv);
    ASSERT_TRUE(
        RunUntil([&] { return page.listener->ended == round || page.listener->errors > 0; }));
    ASSERT_EQ(0, page.listener->errors);
  }

  RefPtr<nsTrsScroller> second = other.Make(&rv);
  ASSERT_TRUE(second);
  ASSERT_TRUE(RunUntil([&] { return page.listener->errors == 1; }));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, first->SetCanvasBuffer(page.canvas));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, first->Start(&page.context));
  EXPECT_EQ(1u, Logged("exit thread"));

  ASSERT_EQ(NS_OK, second->SetCanvasBuffer(other.canvas));
  ASSERT_EQ(NS_OK, second->Start(&other.context));
  ASSERT_TRUE(RunUntil([&] { return other.listener->ended == 1; }));
  first->Destroy();
  second->Destroy();
  EXPECT_EQ(20, page.listener->ended);
  EXPECT_EQ(1, page.listener->errors);
  EXPECT_EQ(0, other.listener->errors);
  EXPECT_EQ(0, page.listener->offMainThread);
}

TEST_F(TrsScrollerTest, DestroyedWithItsPageItLeavesNothingBehind) {
  Page page;
  RefPtr<nsTrsScroller> scroller = page.Make();
  ASSERT_TRUE(scroller);
  EXPECT_EQ(0u, page.ActiveRequests());  // a background request
  ASSERT_EQ(NS_OK, scroller->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, scroller->Start(&page.context));
  ASSERT_TRUE(RunUntil([&] { return Count(kCmdWait) == 1; }));

  EXPECT_EQ(NS_OK, scroller->Destroy());
  EXPECT_EQ(NS_OK, scroller->Destroy());
  EXPECT_EQ(NS_OK, page.document->loadGroup->Cancel(uint32_t(NS_BINDING_ABORTED)));
  scroller = nullptr;
  EXPECT_EQ(1u, Count(kCmdUnlock));
  EXPECT_EQ(0u, mDevices->AllocatedBuffers());
  EXPECT_EQ(0u, mDevices->Mappings());
  EXPECT_EQ(0u, mDevices->OpenDescriptors());
  EXPECT_EQ(0u, page.document->shell->Observers());
  EXPECT_FALSE(ScrollControl::TakeEndedScrollersDevice());

  // The page left while a scroller has ended: its load group's
  // cancellation destroys it.
  RefPtr<nsTrsScroller> next = page.Make();
  ASSERT_TRUE(next);
  ASSERT_EQ(NS_OK, next->SetCanvasBuffer(page.canvas));
  ASSERT_EQ(NS_OK, next->Start(&page.context));
  ASSERT_TRUE(RunUntil([&] { return page.listener->ended == 1; }));
  EXPECT_EQ(NS_OK, page.document->loadGroup->Cancel(uint32_t(NS_BINDING_ABORTED)));
  EXPECT_EQ(2u, Count(kCmdUnlock));
  EXPECT_EQ(0u, mDevices->OpenDescriptors());
  EXPECT_EQ(0u, page.document->shell->Observers());
  EXPECT_FALSE(ScrollControl::TakeEndedScrollersDevice());
}

}  // namespace
