// A mount-point record as the storage manager reads it: the keys of one
// preference record ("vemto.webserver.io.mount-points.<name>.<key>") or of
// one property bag that a mount-point source hands out. Both answer the
// same questions; a missing key, or one of the wrong type, is a failure.
#ifndef IO_MANAGER_MOUNTRECORD_H
#define IO_MANAGER_MOUNTRECORD_H

#include "io/manager/MountTree.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIPropertyBag2.h"
#include "nsString.h"

namespace vemto::webserver {

class MountRecord {
 public:
  virtual ~MountRecord() = default;

  // The preference record's name; empty for a property bag.
  virtual const nsCString& Name() const = 0;
  virtual nsresult GetString8(const char* aKey, nsACString& aValue) = 0;
  virtual nsresult GetString16(const char* aKey, nsAString& aValue) = 0;
  virtual nsresult GetInt(const char* aKey, int32_t* aValue) = 0;
  virtual nsresult GetBool(const char* aKey, bool* aValue) = 0;
  // A read or write condition of the mount made for `aVariableValue`. An
  // absent or unreadable condition allows.
  virtual MountCondition GetCondition(const char* aKey, const nsAString& aVariableValue) = 0;
};

class PrefMountRecord final : public MountRecord {
 public:
  PrefMountRecord(nsIPrefBranch* aPrefs, const nsACString& aName) : mPrefs(aPrefs), mName(aName) {}
  const nsCString& Name() const override { return mName; }
  nsresult GetString8(const char* aKey, nsACString& aValue) override;
  nsresult GetString16(const char* aKey, nsAString& aValue) override;
  nsresult GetInt(const char* aKey, int32_t* aValue) override;
  nsresult GetBool(const char* aKey, bool* aValue) override;
  MountCondition GetCondition(const char* aKey, const nsAString& aVariableValue) override;

 private:
  nsCString KeyName(const char* aKey) const;

  const nsCOMPtr<nsIPrefBranch> mPrefs;
  const nsCString mName;
};

class BagMountRecord final : public MountRecord {
 public:
  explicit BagMountRecord(nsIPropertyBag2* aBag) : mBag(aBag) {}
  const nsCString& Name() const override { return mName; }
  nsresult GetString8(const char* aKey, nsACString& aValue) override;
  nsresult GetString16(const char* aKey, nsAString& aValue) override;
  nsresult GetInt(const char* aKey, int32_t* aValue) override;
  nsresult GetBool(const char* aKey, bool* aValue) override;
  MountCondition GetCondition(const char* aKey, const nsAString& aVariableValue) override;

 private:
  const nsCOMPtr<nsIPropertyBag2> mBag;
  const nsCString mName;
};

// A condition text: "name=value" tests a user-context property for that
// text, "name" reads it as a boolean. A "<" and the character after it
// stand for the mount's variable value ("user=<>").
MountCondition ParseCondition(const nsAString& aText, const nsAString& aVariableValue);

}  // namespace vemto::webserver

#endif
