// The typed value of the first-generation AMF value model.
#ifndef AMF_VALUES_NSAMFANY_H
#define AMF_VALUES_NSAMFANY_H

#include "nsCOMPtr.h"
#include "nsIAMFAny.h"
#include "nsString.h"

class nsAMFAny final : public nsIAMFAny {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFANY

  nsAMFAny() = default;

 private:
  ~nsAMFAny() { Reset(); }

  // Releases what the value holds; the value is empty afterwards.
  void Reset();
  // A signed number: an integer pattern when its magnitude is below 2^28,
  // else a double. Always NS_OK, the answer of the Init forms it ends.
  nsresult SetNumber(int64_t aValue);
  // The number as a signed 64-bit integer, or false.
  bool SignedNumber(int64_t& aValue) const;

  uint16_t mType = TYPE_EMPTY;
  uint32_t mInteger = 0;  // 29-bit two's complement pattern
  bool mBool = false;
  double mDouble = 0;
  nsCString mString;
  nsCOMPtr<nsISupports> mObject;
  uint32_t mLength = 0;
  uint8_t* mBytes = nullptr;  // PR_Malloc, or null
};

#endif
