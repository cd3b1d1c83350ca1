/*
 * Checks the event object through its interface: what the constructor was given comes back from
 * the getters, the target lives as long as the event, and a derived event is destroyed in full by
 * a release through the base. Target makes lifetimes visible with a shared count of live
 * instances, and LoadEvent does so by setting the test's flag from its destructor.
 */
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIObserver.h"
#include "nsString.h"
#include "vemto/nsTrsEventBase.h"

namespace {

// Counts how many of its kind are alive.
class Target final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  Target() { ++sAlive; }
  static inline int sAlive = 0;

 private:
  ~Target() { --sAlive; }
};
NS_IMPL_ISUPPORTS0(Target)

// An event of a kind of its own: its destructor runs through the base's Release.
class LoadEvent final : public nsTrsEventBase {
 public:
  LoadEvent(nsISupports* aTarget, bool* aDestroyed)
      : nsTrsEventBase("load"_ns, aTarget, NS_OK), mDestroyed(aDestroyed) {}

 private:
  ~LoadEvent() override { *mDestroyed = true; }
  // Points at a local of the test, which must outlive the event.
  bool* mDestroyed;
};

TEST(TrsEventBase, GivesBackWhatItWasMadeWith) {
  nsCOMPtr<nsISupports> target = new Target();
  nsCOMPtr<nsITrsEvent> event = new nsTrsEventBase("error"_ns, target, NS_ERROR_FAILURE);
  target = nullptr;
  EXPECT_EQ(Target::sAlive, 1);  // the event holds its target

  nsAutoCString type;
  EXPECT_EQ(event->GetType(type), NS_OK);
  EXPECT_STREQ(type.get(), "error");
  nsCOMPtr<nsISupports> got;
  EXPECT_EQ(event->GetTarget(getter_AddRefs(got)), NS_OK);
  EXPECT_NE(got, nullptr);
  nsresult status = NS_OK;
  EXPECT_EQ(event->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, NS_ERROR_FAILURE);

  {
    // The inner scope drops these extra references; one still held would keep the event, and so
    // its target, alive at the final count.
    nsCOMPtr<nsITrsEvent> asEvent = do_QueryInterface(event);
    nsCOMPtr<nsISupports> asSupports = do_QueryInterface(event);
    EXPECT_EQ(asEvent, event);
    EXPECT_NE(asSupports, nullptr);
    nsCOMPtr<nsIObserver> other = do_QueryInterface(event);
    EXPECT_EQ(other, nullptr);
  }

  // This reference came from GetTarget and would by itself keep the count at 1.
  got = nullptr;
  event = nullptr;
  EXPECT_EQ(Target::sAlive, 0);

  // A null target is allowed: the getter answers NS_OK and gives null.
  nsCOMPtr<nsITrsEvent> noTarget = new nsTrsEventBase("load"_ns, nullptr, NS_OK);
  EXPECT_EQ(noTarget->GetTarget(getter_AddRefs(got)), NS_OK);
  EXPECT_EQ(got, nullptr);
}

TEST(TrsEventBase, DerivedEventsAreDestroyedWhole) {
  bool destroyed = false;
  nsCOMPtr<nsITrsEvent> event = new LoadEvent(nullptr, &destroyed);
  nsAutoCString type;
  event->GetType(type);
  EXPECT_STREQ(type.get(), "load");
  event = nullptr;
  EXPECT_TRUE(destroyed);
}

}  // namespace
