// A storage transaction for tests that stages nothing: every change and
// lookup answers NS_ERROR_NOT_IMPLEMENTED, and so do Commit and Abort
// unless a test's subclass answers them. As it is: a transaction from
// elsewhere, which the storage must not take for its own.
#ifndef VEMTO_STUBTRANSACTION_H
#define VEMTO_STUBTRANSACTION_H

#include "nsIWebserverIOTransaction.h"
#include "vemto/InlineISupports.h"

namespace vemto::test {

class StubTransaction : public nsIWebserverIOTransaction {
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(StubTransaction, nsIWebserverIOTransaction)

 public:
  NS_IMETHOD Mkcol(const nsAString&, nsIWebserverIOEntry*) override { return Unused(); }
  NS_IMETHOD Delete(const nsAString&, nsIWebserverIOEntry*) override { return Unused(); }
  NS_IMETHOD Put(const nsAString&, nsIWebserverIOEntry*, nsIInputStream*, bool, uint64_t, uint64_t,
                 uint64_t*) override {
    return Unused();
  }
  NS_IMETHOD Copy(const nsAString&, nsIWebserverIOEntry*, nsIWebserverIOEntry*) override {
    return Unused();
  }
  NS_IMETHOD Move(const nsAString&, const nsAString&, nsIWebserverIOEntry*,
                  nsIWebserverIOEntry*) override {
    return Unused();
  }
  NS_IMETHOD GetEntry(const nsAString&, nsIWebserverIOEntry**) override { return Unused(); }
  NS_IMETHOD Commit() override { return Unused(); }
  NS_IMETHOD CommitWhole() override { return Unused(); }
  NS_IMETHOD Abort() override { return Unused(); }
  NS_IMETHOD Adopt(nsIWebserverIOTransaction*) override { return Unused(); }
  NS_IMETHOD SpoolContents() override { return Unused(); }

 protected:
  virtual ~StubTransaction() = default;
  static nsresult Unused() { return NS_ERROR_NOT_IMPLEMENTED; }
};

}  // namespace vemto::test

#endif
