// What the values of one AMF packet may cost once decoded, whoever walks
// them. Every value is a node and its text or bytes count their length; a
// reference counts what it stands for, since each walk of the decoded value
// (a writer, a service's copy of its arguments) meets the referenced value
// again in full: a packet that points back at one long string or at its own
// halves many times costs what its expansion costs, not what its bytes do.
#ifndef AMF_CODEC_VALUEBUDGET_H
#define AMF_CODEC_VALUEBUDGET_H

#include <cstdint>

#include "nsError.h"
#include "nscore.h"

namespace vemto::amf {

// Values (of any kind, references counted for what they stand for) one
// packet may hold, and the values one writer puts out. Each becomes an
// object of its own, about 200 bytes, while a value can cost as little as
// one input byte: without a bound a 1 MB packet of nulls holds 200 MB until
// it is refused. At this bound a packet holds some 13 MB at most, so that a
// few at once on the worker threads stay small.
constexpr uint32_t kMaxPacketValues = uint32_t(1) << 16;

// What references may stand for beyond the bytes the packet carried itself:
// the text and bytes of a packet's values come to at most twice what
// arrived, plus this.
constexpr uint64_t kReferenceAllowance = uint64_t(1) << 20;

// The nodes and bytes of one value, its members included.
struct ValueCost {
  uint64_t nodes = 0;
  uint64_t bytes = 0;
};

// What one packet has spent so far. Past either bound every spend fails with
// NS_ERROR_ILLEGAL_VALUE, as any other packet the reader refuses.
class ValueBudget {
 public:
  // One more value.
  nsresult Node() { return Spend({1, 0}); }
  // Text or bytes that arrived inline.
  nsresult Carried(uint64_t aBytes) {
    mCarried += aBytes;
    return Spend({0, aBytes});
  }
  // What a reference stands for.
  nsresult Referenced(const ValueCost& aCost) {
    mReferenced += aCost.bytes;
    if (mReferenced > mCarried + kReferenceAllowance) return NS_ERROR_ILLEGAL_VALUE;
    return Spend(aCost);
  }
  // Everything spent so far: the cost of a value is the difference between
  // two readings taken around it.
  ValueCost Spent() const { return mSpent; }

 private:
  nsresult Spend(const ValueCost& aCost) {
    mSpent.nodes += aCost.nodes;
    mSpent.bytes += aCost.bytes;
    return mSpent.nodes > kMaxPacketValues ? NS_ERROR_ILLEGAL_VALUE : NS_OK;
  }

  ValueCost mSpent;
  uint64_t mCarried = 0;
  uint64_t mReferenced = 0;
};

}  // namespace vemto::amf

#endif
