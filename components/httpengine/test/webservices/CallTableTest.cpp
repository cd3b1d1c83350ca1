// Remote calls from JSON text to status and JSON result, through the JSON
// reader, PrepareArgumentsArray and Call: the same table replays through
// the JSON-RPC provider.
#include "CallCases.h"
#include "WebservicesTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIPrefService.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverProvider.h"
#include "nsIWritablePropertyBag.h"
#include "nsVariant.h"
#include "vemto/FailureCodes.h"
#include "vemto/WebserverIdentities.h"

namespace {

class CallTableTest : public WebservicesTest {};

// Checks each row of the table with EXPECT, so one bad row doesn't hide the rows after it; the
// call text printed on failure tells which row it was.
TEST_F(CallTableTest, CallTextsGiveStatusAndResult) {
  for (const CallCase& c : CallTextCases()) {
    mService->called.clear();
    CallOutcome outcome = Run(c.call);
    EXPECT_EQ(c.status, outcome.status) << c.call;
    EXPECT_EQ(c.rv, outcome.rv) << c.call;
    EXPECT_EQ(c.json, outcome.json) << c.call;
  }
}

// The name recorded in called is the evidence here, not the outcome, which is ignored. It must be
// cleared before each call, or a name left by an earlier one would be taken for a hit.
TEST_F(CallTableTest, RefusedTypesNeverReachTheMethod) {
  for (const char* name : {"takeChar", "giveChar", "takeScript", "hiddenOne", "label"}) {
    mService->called.clear();
    Run(std::string("nsITestSvc.") + name, "[1]");
    EXPECT_EQ("", mService->called) << name;
  }
}

// A code that has an HTTP status of its own gives that status with rv NS_OK, as 0x80070057 gives
// 400. Any other failure in the table keeps status 200 and comes back unchanged in rv, as
// 0x80004005 does, so a caller has to look at both.
TEST_F(CallTableTest, FailureCodesMapToStatuses) {
  const struct {
    uint32_t code;
    uint16_t status;
    nsresult rv;
  } cases[] = {
      {0x80520013, 403, NS_OK},
      {0x80520015, 403, NS_OK},
      {0x80004001, 501, NS_OK},
      {0x80070057, 400, NS_OK},
      {0x80520012, 404, NS_OK},
      {0x806D0001, 402, NS_OK},
      {0x806D0002, 502, NS_OK},
      {0x806D0003, 504, NS_OK},
      {uint32_t(NS_ERROR_PREFS_OWNER_GONE), 503, NS_OK},    // the change was not kept
      {uint32_t(NS_ERROR_RESOURCES_SPENT), 503, NS_OK},     // descriptors spent for now
      {uint32_t(NS_ERROR_WEBSERVER_NOT_KEPT), 503, NS_OK},  // not kept as the device runs
      {0x80004005, 200, NS_ERROR_FAILURE},
      {0x8000FFFF, 200, NS_ERROR_UNEXPECTED},
      {0, 200, NS_OK},
  };
  for (const auto& c : cases) {
    // JSON has no hexadecimal numbers, so the code travels in decimal: 0x80004005 becomes
    // [2147500037], which is more than a signed 32-bit integer can hold.
    CallOutcome outcome = Run("nsITestSvc.fail", "[" + std::to_string(c.code) + "]");
    EXPECT_EQ(c.status, outcome.status) << std::hex << c.code;
    EXPECT_EQ(c.rv, outcome.rv) << std::hex << c.code;
    // No row leaves JSON behind, not even code 0, where the call succeeds.
    EXPECT_EQ("", outcome.json);
  }
}

TEST_F(CallTableTest, AnOutParameterAndAReturnValueComeBackAsOneArray) {
  mService->out.i32 = 21;
  CallOutcome outcome = Run("nsITestSvc.outAndReturn", "[]");
  EXPECT_EQ(200, outcome.status);
  // The two values differ, so the order inside the array is checked as well as the presence of
  // both.
  EXPECT_EQ("[42,21]", outcome.json);
}

TEST_F(CallTableTest, WithoutProviderServicesAreReachedAndSessionsAreNot) {
  nsCOMPtr<nsIVariant> args = FromJson("[4,5]");
  CallOutcome outcome = CallWith("nsITestSvc.add", args, nullptr);
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ("9", outcome.json);
  // A target that begins with "@" is a session key, and keys are looked up through the provider.
  // With none given, the call fails in rv while the status stays 200.
  outcome = CallWith("@0123456789abcdef.add", args, nullptr);
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ(NS_ERROR_UNEXPECTED, outcome.rv);
}

TEST_F(CallTableTest, AServiceLeavesItsErrorReportInTheUserContext) {
  nsCOMPtr<nsIWebserverPasswordContext> context = vemto::test::NewPasswordContext();
  ASSERT_TRUE(context);
  // The context must be current before the call, since that is how the service finds where to
  // report. It is taken off right after the call, before the checks, and the report is then read
  // from the context object itself.
  ASSERT_EQ(NS_OK, mContexts->SetCurrentContext(context));
  CallOutcome outcome = Run("nsITestSvc.reportError", R"(["disk is full", 507])");
  mContexts->SetCurrentContext(nullptr);
  EXPECT_EQ(200, outcome.status);
  EXPECT_EQ(NS_ERROR_FAILURE, outcome.rv);
  nsAutoCString description;
  uint16_t code = 0;
  context->GetErrorDescription(description);
  context->GetErrorCode(&code);
  EXPECT_STREQ("disk is full", description.get());
  // The service's own 507 stays in the context and does not become the status of the call, which
  // is 200.
  EXPECT_EQ(507, code);
}

TEST_F(CallTableTest, AnUnavailableServiceWithoutSessionKeepsItsFailure) {
  CallOutcome outcome = Run("nsITestSvc.unavailable", "[]");
  EXPECT_EQ(200, outcome.status);
  // NS_ERROR_NOT_AVAILABLE has no status of its own in this case, so it arrives in rv beside a
  // 200.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, outcome.rv);
}

TEST_F(CallTableTest, PrepareArgumentsArrayTakesArraysOnly) {
  // Starts at 7 so that the zero checked below can only come from PrepareArgumentsArray itself.
  uint32_t argc = 7;
  nsIVariant** argv = nullptr;
  // A null variant means a call without arguments and succeeds just as an empty array does; a lone
  // number or text is refused rather than treated as an array of one.
  EXPECT_EQ(NS_OK, mDispatcher->PrepareArgumentsArray(nullptr, &argc, &argv));
  EXPECT_EQ(0u, argc);
  EXPECT_EQ(nullptr, argv);
  EXPECT_EQ(NS_OK, mDispatcher->PrepareArgumentsArray(FromJson("[]"), &argc, &argv));
  EXPECT_EQ(0u, argc);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mDispatcher->PrepareArgumentsArray(FromJson("5"), &argc, &argv));
  EXPECT_EQ(NS_ERROR_INVALID_ARG,
            mDispatcher->PrepareArgumentsArray(FromJson(R"("text")"), &argc, &argv));
  // Neither the empty nor the refused inputs leave an array behind, so there is nothing to free
  // here.
  EXPECT_EQ(nullptr, argv);
}

TEST_F(CallTableTest, PrepareArgumentsArrayGivesOneVariantPerNumberOrText) {
  nsCOMPtr<nsIWritableVariant> numbers = new nsVariant();
  const int16_t shorts[] = {-3, 9};
  // The interface ID is null because the elements are plain numbers. The cast is needed because
  // SetAsArray takes a pointer to non-const data.
  ASSERT_EQ(NS_OK, numbers->SetAsArray(nsIDataType::VTYPE_INT16, nullptr, 2,
                                       const_cast<int16_t*>(shorts)));
  uint32_t argc = 0;
  nsIVariant** argv = nullptr;
  ASSERT_EQ(NS_OK, mDispatcher->PrepareArgumentsArray(numbers, &argc, &argv));
  ASSERT_EQ(2u, argc);
  int16_t value = 0;
  argv[1]->GetAsInt16(&value);
  EXPECT_EQ(9, value);
  // The caller owns one reference to each variant and also the array that holds them, so each
  // element is released before the array is freed. The other tests that receive an argv do the
  // same.
  for (uint32_t i = 0; i < argc; ++i) argv[i]->Release();
  NS_Free(argv);

  const char* texts[] = {"a", nullptr};
  nsCOMPtr<nsIWritableVariant> strings = new nsVariant();
  ASSERT_EQ(NS_OK, strings->SetAsArray(nsIDataType::VTYPE_CHAR_STR, nullptr, 2, texts));
  ASSERT_EQ(NS_OK, mDispatcher->PrepareArgumentsArray(strings, &argc, &argv));
  // A null text keeps its place: argc is 2, and argv[1] has to be a real variant because the loop
  // below releases it without a null check.
  ASSERT_EQ(2u, argc);
  EXPECT_EQ("\"a\"", ToJson(argv[0]));
  for (uint32_t i = 0; i < argc; ++i) argv[i]->Release();
  NS_Free(argv);

  const nsID ids[] = {NS_GET_IID(nsISupports)};
  nsCOMPtr<nsIWritableVariant> unsupported = new nsVariant();
  ASSERT_EQ(NS_OK,
            unsupported->SetAsArray(nsIDataType::VTYPE_ID, nullptr, 1, const_cast<nsID*>(ids)));
  // An array whose element type is neither number, text nor interface is refused with the same
  // code as a value that is no array.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mDispatcher->PrepareArgumentsArray(unsupported, &argc, &argv));
}

// Readers may put objects straight into an argument array; each reaches the
// callee as a variant (wrapping the object), never as a disguised pointer.
TEST_F(CallTableTest, PrepareArgumentsArrayWrapsObjectsThatAreNoVariants) {
  nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  ASSERT_TRUE(bag);
  nsCOMPtr<nsIVariant> number = FromJson("5");
  // One element for each case: an object that is no variant, an object that already is one, and
  // null.
  nsISupports* elements[] = {bag, number, nullptr};
  nsCOMPtr<nsIWritableVariant> args = new nsVariant();
  ASSERT_EQ(NS_OK, args->SetAsArray(nsIDataType::VTYPE_INTERFACE, nullptr, 3, elements));
  uint32_t argc = 0;
  nsIVariant** argv = nullptr;
  ASSERT_EQ(NS_OK, mDispatcher->PrepareArgumentsArray(args, &argc, &argv));
  ASSERT_EQ(3u, argc);
  nsCOMPtr<nsISupports> held;
  ASSERT_EQ(NS_OK, argv[0]->GetAsISupports(getter_AddRefs(held)));
  // One object can have different addresses for different interfaces. Only the nsISupports
  // pointers from QueryInterface can be compared to tell whether two references mean the same
  // object.
  nsCOMPtr<nsISupports> bagIdentity = do_QueryInterface(bag);
  EXPECT_EQ(bagIdentity.get(), held.get());
  EXPECT_EQ("5", ToJson(argv[1]));
  uint16_t type = 0;
  argv[2]->GetDataType(&type);
  // A null element becomes an empty variant, not a null pointer in argv, so code that walks the
  // array can use every entry.
  EXPECT_EQ(nsIDataType::VTYPE_EMPTY, type);
  // The wrapped bag is usable as an interface argument.
  uint16_t status = 0;
  nsCOMPtr<nsIVariant> result;
  // The count of 1 passes only the wrapped bag; the other two elements stay out of the call but
  // still have to be released below.
  EXPECT_EQ(NS_OK, mDispatcher->Call("nsITestSvc.takeBag"_ns, Provider(), 1, argv, &status,
                                     getter_AddRefs(result)));
  EXPECT_EQ(200, status);
  EXPECT_EQ(bagIdentity.get(), nsCOMPtr<nsISupports>(do_QueryInterface(mService->object)).get());
  for (uint32_t i = 0; i < argc; ++i) argv[i]->Release();
  NS_Free(argv);
}

}  // namespace
