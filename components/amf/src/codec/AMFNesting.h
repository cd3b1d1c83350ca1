// The one bound on how deeply AMF containers (objects and arrays) may nest,
// shared by every reader and writer: each level costs a stack frame, and a
// peer can nest a level in three bytes.
#ifndef AMF_CODEC_AMFNESTING_H
#define AMF_CODEC_AMFNESTING_H

#include <cstdint>

namespace vemto::amf {

constexpr uint32_t kMaxContainerDepth = 64;

// Counts the containers open on the way down; Enter fails beyond the bound.
class ContainerDepth {
 public:
  bool Enter() {
    if (mDepth >= kMaxContainerDepth) return false;
    ++mDepth;
    return true;
  }
  void Leave() { --mDepth; }

 private:
  uint32_t mDepth = 0;
};

// One container level for the scope that opened it.
class ContainerLevel {
 public:
  explicit ContainerLevel(ContainerDepth& aDepth) : mDepth(aDepth), mEntered(aDepth.Enter()) {}
  ~ContainerLevel() {
    if (mEntered) mDepth.Leave();
  }
  ContainerLevel(const ContainerLevel&) = delete;
  ContainerLevel& operator=(const ContainerLevel&) = delete;
  bool Entered() const { return mEntered; }

 private:
  ContainerDepth& mDepth;
  bool mEntered;
};

}  // namespace vemto::amf

#endif
