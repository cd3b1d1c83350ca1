// Owns one libxml2 document and every node of it that is not in its tree
// (made but not inserted, removed, cloned), so that node objects can hold
// plain node pointers: nothing is freed before the holder goes, and the
// holder goes with the last node object of its document.
#ifndef VEMTO_DOMDOCUMENTHOLDER_H
#define VEMTO_DOMDOCUMENTHOLDER_H

#include <libxml/tree.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace vemto::dom {

class DomDocumentHolder final {
 public:
  explicit DomDocumentHolder(xmlDocPtr doc) : mDoc(doc) {}

  void AddRef() { mRefCnt.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (mRefCnt.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  xmlDocPtr Doc() const { return mDoc; }

  // A node without a parent (other than the document) that the holder must
  // free; Adopt when it leaves the tree or is made, Attach when it enters.
  void Adopt(xmlNodePtr node) { mDetached.insert(node); }
  void Attach(xmlNodePtr node) { mDetached.erase(node); }

  // A namespace (URI and prefix, which may be empty) for an attribute that
  // belongs to no element, where no element's declarations can own it.
  xmlNsPtr OwnedNamespace(const std::string& uri, const std::string& prefix);

 private:
  ~DomDocumentHolder();

  std::atomic<uint32_t> mRefCnt{0};
  xmlDocPtr mDoc;
  std::unordered_set<xmlNodePtr> mDetached;
  std::vector<xmlNsPtr> mNamespaces;
};

}  // namespace vemto::dom

#endif
