// 128-bit interface and class identifiers.
#ifndef VEMTO_NSID_H
#define VEMTO_NSID_H

#include <cstdint>
#include <cstring>

struct nsID {
  uint32_t m0;
  uint16_t m1;
  uint16_t m2;
  uint8_t m3[8];

  // "{01234567-89ab-cdef-0123-456789abcdef}" plus the terminating NUL.
  static constexpr size_t kIDStringLength = 39;

  constexpr bool Equals(const nsID& other) const {
    if (m0 != other.m0 || m1 != other.m1 || m2 != other.m2) return false;
    for (int i = 0; i < 8; ++i)
      if (m3[i] != other.m3[i]) return false;
    return true;
  }
  constexpr bool operator==(const nsID& other) const { return Equals(other); }
  constexpr bool operator!=(const nsID& other) const { return !Equals(other); }

  // Parses the 8-4-4-4-12 form, with or without braces. Leaves *this
  // unchanged and returns false on malformed text.
  bool Parse(const char* text);

  // Lower-case text with braces, allocated with NS_Alloc (caller frees).
  char* ToString() const;
  // Writes the braced text into a caller buffer of kIDStringLength bytes.
  void ToProvidedString(char (&dest)[kIDStringLength]) const;
};

typedef nsID nsIID;
typedef nsID nsCID;
typedef const nsID& REFNSIID;
typedef nsIID* nsIIDPtr;
typedef nsID* nsIDPtr;
typedef nsID& nsIDRef;
typedef const nsIID& nsIIDRef;
typedef const nsCID& nsCIDRef;

// Every interface declares its identifier as a constexpr member, so
// NS_GET_IID(nsIFoo) is usable anywhere, including in constant expressions.
#define NS_DECLARE_STATIC_IID_ACCESSOR(the_iid) static constexpr nsIID kIID = the_iid;
#define NS_DEFINE_STATIC_IID_ACCESSOR(the_interface, the_iid)
#define NS_GET_IID(T) (T::kIID)
#define NS_GET_TEMPLATE_IID(T) (T::kIID)

#define NS_DEFINE_CID(name, cidStruct) static const nsCID name = cidStruct
#define NS_DEFINE_IID(name, iidStruct) static const nsIID name = iidStruct

// Hash support so identifiers can key std::unordered_map.
struct nsIDHash {
  size_t operator()(const nsID& id) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &id, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&id) + 8, 8);
    return size_t(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

#endif
