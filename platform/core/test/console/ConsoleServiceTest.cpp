// The console service with real listeners and a real second thread, and the
// script error's stored fields and one-line form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/ConsoleService.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIConsoleListener.h"
#include "nsIConsoleService.h"
#include "nsIScriptError.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestMainLoop.h"

namespace {

// Each test starts the component registry afresh, fetches the console service, attaches listeners
// through Listen and compares the shared log with the expected lines. A message logged on the main
// thread has reached its listeners by the time the call returns, so those tests compare at once.
// Only the worker-thread test has to run the main loop, and this bound keeps a lost message from
// hanging it. The script error tests check the stored fields directly, then send one error through
// the same listener path.
constexpr uint32_t kHangBoundMs = 10000;

// GetMessageMoz hands the caller a buffer to free, so the text is copied to UTF-8 before NS_Free.
// A failed call or a null text yields a visible placeholder, which makes the comparison fail with
// a readable log instead of crashing.
std::string TextOf(nsIConsoleMessage* message) {
  char16_t* text = nullptr;
  if (NS_FAILED(message->GetMessageMoz(&text)) || !text) return "<no text>";
  std::string utf8(NS_ConvertUTF16toUTF8(text).get());
  NS_Free(text);
  return utf8;
}

// Appends "<name>:<text>" to a log shared by several listeners, so their
// relative order shows; `onObserve` lets a test act from inside Observe.
class RecordingListener final : public nsIConsoleListener {
 public:
  // The count is atomic, so references may be taken and dropped on a thread other than the main
  // one.
  NS_DECL_THREADSAFE_ISUPPORTS

  RecordingListener(std::string name, std::vector<std::string>* log)
      : mName(std::move(name)), mLog(log) {}

  // The depth is raised for the whole call, callback included. If the service called back into a
  // listener that is still inside Observe, mDeepest would reach 2.
  NS_IMETHOD Observe(nsIConsoleMessage* aMessage) override {
    ++mDepth;
    if (mDepth > mDeepest) mDeepest = mDepth;
    if (!NS_IsMainThread()) mOffMainThread = true;
    mLog->push_back(mName + ":" + TextOf(aMessage));
    // Runs after the entry is in the log, so whatever the callback sets off is recorded behind the
    // message that caused it.
    if (onObserve) onObserve(aMessage);
    --mDepth;
    return NS_OK;
  }

  // Empty unless a test sets it. The tests' callbacks capture locals by reference, so no message
  // may reach the listener after the test body has returned.
  std::function<void(nsIConsoleMessage*)> onObserve;
  int Deepest() const { return mDeepest; }
  bool CalledOffMainThread() const { return mOffMainThread; }

 private:
  // Private, so instances live on the heap and go away through Release; hold them in a RefPtr.
  ~RecordingListener() = default;
  std::string mName;
  // Borrowed from the fixture. TearDown shuts the components down before the fixture's members are
  // destroyed.
  std::vector<std::string>* mLog;
  int mDepth = 0;
  int mDeepest = 0;
  bool mOffMainThread = false;
};

NS_IMPL_ISUPPORTS(RecordingListener, nsIConsoleListener)

class ConsoleServiceTest : public ::testing::Test {
 protected:
  // Startup has to come first, because the contract ID is looked up among the registered
  // components. A failed ASSERT here keeps the test body from running with a null service.
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    nsresult rv = NS_ERROR_FAILURE;
    mConsole = do_GetService(NS_CONSOLESERVICE_CONTRACTID, &rv);
    ASSERT_EQ(NS_OK, rv);
    ASSERT_TRUE(mConsole);
  }
  // The reference is dropped before Shutdown, so that the fixture holds nothing from a component
  // system already taken down.
  void TearDown() override {
    mConsole = nullptr;
    vemto::core::Shutdown();
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. The returned
  // reference keeps the listener alive for the test even after it is unregistered.
  RefPtr<RecordingListener> Listen(const std::string& name) {
    RefPtr<RecordingListener> listener = new RecordingListener(name, &mLog);
    EXPECT_EQ(NS_OK, mConsole->RegisterListener(listener));
    return listener;
  }

  nsCOMPtr<nsIConsoleService> mConsole;
  std::vector<std::string> mLog;  // written on the main thread only
};

TEST_F(ConsoleServiceTest, ListenersHearMessagesInRegistrationOrderUntilUnregistered) {
  auto first = Listen("first");
  auto second = Listen("second");

  // On the main thread delivery is synchronous.
  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"one"));
  EXPECT_EQ(mLog, (std::vector<std::string>{"first:one", "second:one"}));

  ASSERT_EQ(NS_OK, mConsole->UnregisterListener(first));
  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"two"));
  EXPECT_EQ(mLog, (std::vector<std::string>{"first:one", "second:one", "second:two"}));
}

TEST_F(ConsoleServiceTest, MisusedRegistrationIsRefused) {
  auto registered = Listen("registered");
  RefPtr<RecordingListener> stranger = new RecordingListener("stranger", &mLog);
  struct Case {
    const char* what;
    std::function<nsresult()> call;
    nsresult expected;
  } cases[] = {
      {"register twice", [&] { return mConsole->RegisterListener(registered); }, NS_ERROR_FAILURE},
      {"unregister unknown", [&] { return mConsole->UnregisterListener(stranger); },
       NS_ERROR_FAILURE},
      {"register null", [&] { return mConsole->RegisterListener(nullptr); }, NS_ERROR_INVALID_ARG},
      {"unregister null", [&] { return mConsole->UnregisterListener(nullptr); },
       NS_ERROR_INVALID_ARG},
      {"log null", [&] { return mConsole->LogMessage(nullptr); }, NS_ERROR_INVALID_ARG},
  };
  // The rows run in order against one service: a wrong registration state gives NS_ERROR_FAILURE,
  // a null argument NS_ERROR_INVALID_ARG.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;

  // The refused second registration must not make it hear twice.
  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"once"));
  EXPECT_EQ(mLog, (std::vector<std::string>{"registered:once"}));
}

TEST_F(ConsoleServiceTest, MessageFromAnotherThreadIsDeliveredOnTheMainThread) {
  auto listener = Listen("main");
  nsresult logged = NS_ERROR_FAILURE;
  // The worker writes `logged` and the test reads it only after join, which orders the two
  // accesses without a lock.
  std::thread worker([&] { logged = mConsole->LogStringMessage(u"from worker"); });
  worker.join();
  EXPECT_EQ(logged, NS_OK);
  // The main thread has not run its events yet, so nothing arrived.
  EXPECT_TRUE(mLog.empty());

  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return !mLog.empty(); }, kHangBoundMs));
  EXPECT_EQ(mLog, (std::vector<std::string>{"main:from worker"}));
  EXPECT_FALSE(listener->CalledOffMainThread());
}

TEST_F(ConsoleServiceTest, MessageLoggedFromInsideObserveFollowsTheCurrentDelivery) {
  auto echo = Listen("echo");
  auto tail = Listen("tail");
  echo->onObserve = [&](nsIConsoleMessage* message) {
    // Without this condition the listener would answer its own "answer" and go on forever.
    if (TextOf(message) == "question") {
      EXPECT_EQ(NS_OK, mConsole->LogStringMessage(u"answer"));
    }
  };

  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"question"));
  // Both listeners finish "question" before either hears "answer". Immediate nested delivery would
  // instead give echo:question, echo:answer, tail:answer, tail:question.
  EXPECT_EQ(mLog, (std::vector<std::string>{"echo:question", "tail:question", "echo:answer",
                                            "tail:answer"}));
  EXPECT_EQ(echo->Deepest(), 1) << "the nested message was delivered recursively";
}

TEST_F(ConsoleServiceTest, ListenerMayUnregisterItselfWhileBeingCalled) {
  auto once = Listen("once");
  auto always = Listen("always");
  // `once` is captured by reference; a RefPtr copied into the listener's own callback would form a
  // cycle and leak it.
  once->onObserve = [&](nsIConsoleMessage*) {
    EXPECT_EQ(NS_OK, mConsole->UnregisterListener(once));
  };

  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"a"));
  ASSERT_EQ(NS_OK, mConsole->LogStringMessage(u"b"));
  // Removing a listener in mid-delivery must not make the next one miss the current message:
  // "always" still hears "a".
  EXPECT_EQ(mLog, (std::vector<std::string>{"once:a", "always:a", "always:b"}));
}

TEST_F(ConsoleServiceTest, CreatingAnInstanceAnswersTheOneService) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIConsoleService> created = do_CreateInstance(NS_CONSOLESERVICE_CONTRACTID, &rv);
  ASSERT_EQ(NS_OK, rv);
  // A second instance would have its own listeners and messages, so code that creates the service
  // must end up with the shared object.
  EXPECT_EQ(created.get(), mConsole.get());
}

TEST_F(ConsoleServiceTest, KeepsOnlyTheLatestMessagesUntilReset) {
  // KeptMessages is called on the concrete class. The cast is unchecked and relies on this
  // contract being implemented by ConsoleService.
  auto* service = static_cast<vemto::core::ConsoleService*>(mConsole.get());
  const size_t extra = 10;
  // The texts count up from 0 to kKeptMessages + 9. The ten oldest, "0" to "9", are pushed out, so
  // the front is "10".
  for (size_t i = 0; i < vemto::core::ConsoleService::kKeptMessages + extra; ++i) {
    nsString text;
    text.AppendInt(i);
    ASSERT_EQ(NS_OK, mConsole->LogStringMessage(text.get()));
  }
  auto kept = service->KeptMessages();
  ASSERT_EQ(kept.size(), vemto::core::ConsoleService::kKeptMessages);
  EXPECT_EQ(TextOf(kept.front()), std::to_string(extra));
  EXPECT_EQ(TextOf(kept.back()),
            std::to_string(vemto::core::ConsoleService::kKeptMessages + extra - 1));

  ASSERT_EQ(NS_OK, mConsole->Reset());
  EXPECT_TRUE(service->KeptMessages().empty());
}

// ---- script errors ------------------------------------------------------------

TEST_F(ConsoleServiceTest, ScriptErrorKeepsWhatInitGaveIt) {
  struct Case {
    uint32_t flags;
    int32_t logLevel;
    const char* oneLine;
  } cases[] = {
      {nsIScriptError::errorFlag, nsIConsoleMessage::error,
       "[JavaScript Error: \"x is not defined\" {file: \"app.js\" line: 3 column: 7 source: "
       "\"x + 1\"}]"},
      {nsIScriptError::warningFlag, nsIConsoleMessage::warn,
       "[JavaScript Warning: \"x is not defined\" {file: \"app.js\" line: 3 column: 7 source: "
       "\"x + 1\"}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsIScriptError> error = do_CreateInstance("@mozilla.org/scripterror;1", &rv);
    ASSERT_EQ(NS_OK, rv);
    ASSERT_EQ(NS_OK, error->Init(u"x is not defined"_ns, u"app.js"_ns, u"x + 1"_ns, 3, 7, c.flags,
                                 "content javascript"));

    nsString text;
    ASSERT_EQ(NS_OK, error->GetErrorMessage(text));
    EXPECT_TRUE(text.EqualsLiteral("x is not defined"));
    ASSERT_EQ(NS_OK, error->GetSourceName(text));
    EXPECT_TRUE(text.EqualsLiteral("app.js"));
    ASSERT_EQ(NS_OK, error->GetSourceLine(text));
    EXPECT_TRUE(text.EqualsLiteral("x + 1"));

    uint32_t number = 0;
    ASSERT_EQ(NS_OK, error->GetLineNumber(&number));
    EXPECT_EQ(number, 3u);
    ASSERT_EQ(NS_OK, error->GetColumnNumber(&number));
    EXPECT_EQ(number, 7u);
    ASSERT_EQ(NS_OK, error->GetFlags(&number));
    EXPECT_EQ(number, c.flags);
    int32_t level = -1;
    ASSERT_EQ(NS_OK, error->GetLogLevel(&level));
    // Init is given no level; it follows from the flags, errorFlag reading as error and
    // warningFlag as warn.
    EXPECT_EQ(level, c.logLevel);

    char* category = nullptr;
    ASSERT_EQ(NS_OK, error->GetCategory(&category));
    ASSERT_NE(category, nullptr);
    EXPECT_STREQ(category, "content javascript");
    // The getter allocates the string for its caller, so each round of the loop has to free it.
    NS_Free(category);

    // The one-line form comes from GetMessageMoz, while GetErrorMessage above returns the bare
    // message.
    EXPECT_EQ(TextOf(error), c.oneLine);
  }
}

TEST_F(ConsoleServiceTest, ScriptErrorReachesListenersAsAScriptError) {
  auto listener = Listen("listener");
  uint32_t lineSeen = 0;
  listener->onObserve = [&](nsIConsoleMessage* message) {
    nsCOMPtr<nsIScriptError> error = do_QueryInterface(message);
    // An ASSERT inside the lambda leaves only the lambda. lineSeen would then stay 0, and the last
    // check would fail as well.
    ASSERT_TRUE(error);
    error->GetLineNumber(&lineSeen);
  };
  nsCOMPtr<nsIScriptError> error = do_CreateInstance("@mozilla.org/scripterror;1");
  ASSERT_TRUE(error);
  // Unknown column and source line are left out of the one-line form.
  ASSERT_EQ(NS_OK, error->Init(u"boom"_ns, u"lib.js"_ns, EmptyString(), 12, 0,
                               nsIScriptError::errorFlag, nullptr));
  // LogMessage passes on the object itself, which is why the listener can query it for
  // nsIScriptError and read the line number.
  ASSERT_EQ(NS_OK, mConsole->LogMessage(error));
  EXPECT_EQ(mLog, (std::vector<std::string>{
                      "listener:[JavaScript Error: \"boom\" {file: \"lib.js\" line: 12}]"}));
  EXPECT_EQ(lineSeen, 12u);
}

}  // namespace
