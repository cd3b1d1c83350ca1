// Location records: the component's own form, Init (no copy) and the
// copying forms.
#include <cstring>
#include <string>

#include <log4cxx/spi/location/locationinfo.h>

#include "LogServiceFixture.h"
#include "loggers/nsLog4LocationInfo.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsILog4DOMConfigurator.h"
#include "nsILog4LevelUtil.h"
#include "nsILog4LocationInfo.h"
#include "nsILog4NDCUtil.h"
#include "nsILog4PropertyConfigurator.h"
#include "nsMemory.h"

namespace {

// Reads location records back through their interface and checks who owns the texts in them. The
// helpers here copy each returned text into a string and release it with NS_Free, as the caller
// owns it. The tests then compare a new record, a record filled by Init, which points at the
// caller's texts, and records made by NewLocationInfo, which must survive changes to the caller's
// buffers. The last test checks that the service returns the same objects on repeated requests.
std::string FileOf(nsILog4LocationInfo* record) {
  char* text = nullptr;
  if (NS_FAILED(record->GetFileName(&text))) return "<error>";
  std::string result(text);
  NS_Free(text);
  return result;
}

std::string MethodOf(nsILog4LocationInfo* record) {
  char* text = nullptr;
  if (NS_FAILED(record->GetMethodName(&text))) return "<error>";
  std::string result(text);
  NS_Free(text);
  return result;
}

// A failed call gives -2, because -1 is a real answer: it is the line of a record without a
// position.
int32_t LineOf(nsILog4LocationInfo* record) {
  int32_t line = 0;
  return NS_SUCCEEDED(record->GetLineNumber(&line)) ? line : -2;
}

// The result of the call is not checked; if it leaves the pointer alone, the caller gets null.
const log4cxx::spi::LocationInfo* NativeOf(nsILog4LocationInfo* record) {
  log4cxx::spi::LocationInfo* native = nullptr;
  record->GetNative(&native);
  return native;
}

TEST_F(LogServiceTest, ComponentRecordStartsAsNone) {
  nsCOMPtr<nsILog4LocationInfo> record = do_CreateInstance(NS_LOG4LOCATIONINFO_CONTRACTID);
  ASSERT_TRUE(record);
  EXPECT_EQ("none", FileOf(record));
  EXPECT_EQ(-1, LineOf(record));
}

TEST_F(LogServiceTest, InitPointsAtTheCallersTextsAndKeepsOnlyTheLastPosition) {
  RefPtr<nsLog4LocationInfo> record = new nsLog4LocationInfo();
  // Init keeps the pointers it is given, so these texts must live at least as long as the record;
  // static storage ensures that.
  static const char kFirstFile[] = "first.cpp";
  static const char kFile[] = "src/a.cpp";
  static const char kFunction[] = "void f()";
  ASSERT_EQ(NS_OK, record->Init(kFirstFile, "int g(int)", 3));
  // The second call replaces file, function and line together; nothing of "first.cpp", g or 3 may
  // show afterwards.
  ASSERT_EQ(NS_OK, record->Init(kFile, kFunction, 7));
  EXPECT_EQ("src/a.cpp", FileOf(record));
  // The record takes the bare name out of the signature: "void f()" reads as "f".
  EXPECT_EQ("f", MethodOf(record));
  EXPECT_EQ(7, LineOf(record));
  // No copy: the location reads the caller's own text.
  EXPECT_EQ(kFile, NativeOf(record)->getFileName());
  EXPECT_EQ(NS_ERROR_INVALID_ARG, record->Init(nullptr, kFunction, 1));
}

TEST_F(LogServiceTest, NewLocationInfoKeepsCopies) {
  RefPtr<nsLog4LocationInfo> origin = new nsLog4LocationInfo();
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);

  using Maker = nsresult (*)(nsILog4LocationInfo*, nsILog4Service*, const char*, const char*,
                             int32_t, nsILog4LocationInfo**);
  // Both ways to make a copying record go through the same checks. Each lambda ignores the object
  // it does not need, and none captures anything, so they convert to plain function pointers.
  const Maker makers[] = {
      [](nsILog4LocationInfo* r, nsILog4Service*, const char* f, const char* m, int32_t l,
         nsILog4LocationInfo** out) { return r->NewLocationInfo(f, m, l, out); },
      [](nsILog4LocationInfo*, nsILog4Service* s, const char* f, const char* m, int32_t l,
         nsILog4LocationInfo** out) { return s->NewLocationInfo(f, m, l, out); },
  };
  for (Maker make : makers) {
    // Writable arrays, unlike literals, let the test overwrite the texts after the call.
    char file[32];
    char function[32];
    strcpy(file, "page.js");
    strcpy(function, "void Page::run()");
    nsCOMPtr<nsILog4LocationInfo> copy;
    ASSERT_EQ(NS_OK, make(origin, service, file, function, 42, getter_AddRefs(copy)));
    // The caller's buffers change (or go) right after the call.
    strcpy(file, "XXXXXXX");
    strcpy(function, "XXXXXXXXXXXXXXXX");
    EXPECT_EQ("page.js", FileOf(copy));
    // The return type, the class and the parentheses are dropped: "void Page::run()" gives "run".
    EXPECT_EQ("run", MethodOf(copy));
    EXPECT_EQ(42, LineOf(copy));
    // Compares addresses, not characters: the record must not point into the caller's buffer.
    EXPECT_NE(file, NativeOf(copy)->getFileName());
  }
  // The original is untouched.
  EXPECT_EQ("none", FileOf(origin));
}

TEST_F(LogServiceTest, ServiceHandsOutOneSharedRecordAndOneOfEachUtility) {
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  nsCOMPtr<nsILog4LocationInfo> a, b;
  ASSERT_EQ(NS_OK, service->GetLocationInfo(getter_AddRefs(a)));
  ASSERT_EQ(NS_OK, service->GetLocationInfo(getter_AddRefs(b)));
  EXPECT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());

  nsCOMPtr<nsILog4LevelUtil> levels1, levels2;
  nsCOMPtr<nsILog4NDCUtil> ndc1, ndc2;
  nsCOMPtr<nsILog4DOMConfigurator> dom1, dom2;
  nsCOMPtr<nsILog4PropertyConfigurator> prop1, prop2;
  ASSERT_EQ(NS_OK, service->GetLevelUtil(getter_AddRefs(levels1)));
  ASSERT_EQ(NS_OK, service->GetLevelUtil(getter_AddRefs(levels2)));
  ASSERT_EQ(NS_OK, service->GetNDCUtil(getter_AddRefs(ndc1)));
  ASSERT_EQ(NS_OK, service->GetNDCUtil(getter_AddRefs(ndc2)));
  ASSERT_EQ(NS_OK, service->GetDOMConfigurator(getter_AddRefs(dom1)));
  ASSERT_EQ(NS_OK, service->GetDOMConfigurator(getter_AddRefs(dom2)));
  ASSERT_EQ(NS_OK, service->GetPropertyConfigurator(getter_AddRefs(prop1)));
  ASSERT_EQ(NS_OK, service->GetPropertyConfigurator(getter_AddRefs(prop2)));
  // Two nulls would compare equal below, so one object of each pair is checked first; equality
  // then covers the other.
  EXPECT_TRUE(levels1 && ndc1 && dom1 && prop1);
  EXPECT_EQ(levels1.get(), levels2.get());
  EXPECT_EQ(ndc1.get(), ndc2.get());
  EXPECT_EQ(dom1.get(), dom2.get());
  EXPECT_EQ(prop1.get(), prop2.get());
}

}  // namespace
