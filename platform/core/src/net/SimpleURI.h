// The URI of schemes without an authority ("about:", "data:",
// "javascript:"): scheme ":" path ["#" ref]. The path is kept as given; it
// has no host, user or port, and the getters of those fail.
#ifndef VEMTO_CORE_SIMPLEURI_H
#define VEMTO_CORE_SIMPLEURI_H

#include <string>

#include "nsIURI.h"
#include "nsString.h"

namespace vemto::net {

class SimpleURI final : public nsIURI {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIURI

  SimpleURI() = default;
  nsresult Init(const nsACString& spec);

 private:
  ~SimpleURI() = default;
  std::string SpecIgnoringRef() const { return mScheme + ":" + mPath; }
  std::string Spec() const { return mHasRef ? SpecIgnoringRef() + "#" + mRef : SpecIgnoringRef(); }

  std::string mScheme;
  std::string mPath;
  std::string mRef;
  bool mHasRef = false;
};

}  // namespace vemto::net

#endif
