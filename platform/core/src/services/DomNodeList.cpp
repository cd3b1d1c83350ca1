#include "services/DomNodeList.h"

#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "nsISupportsImpl.h"
#include "services/DomNode.h"
#include "services/DomTree.h"

namespace vemto::dom {
namespace {

enum class ListKind { Children, Attributes, Fixed };

class DomNodeList final : public nsIDOMNodeList {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDOMNODELIST

  DomNodeList(DomDocumentHolder* holder, ListKind kind, xmlNodePtr owner,
              std::vector<xmlNodePtr> nodes)
      : mHolder(holder), mKind(kind), mOwner(owner), mNodes(std::move(nodes)) {}

 private:
  ~DomNodeList() = default;

  // Live lists walk the tree at each call: the tree may have changed.
  xmlNodePtr First() const {
    if (mKind == ListKind::Children) return FirstShownChild(mOwner);
    return reinterpret_cast<xmlNodePtr>(mOwner->properties);
  }
  xmlNodePtr Next(xmlNodePtr node) const {
    return mKind == ListKind::Children ? NextShown(node) : node->next;
  }

  RefPtr<DomDocumentHolder> mHolder;
  const ListKind mKind;
  xmlNodePtr mOwner;
  std::vector<xmlNodePtr> mNodes;
};

NS_IMPL_ISUPPORTS(DomNodeList, nsIDOMNodeList)

NS_IMETHODIMP DomNodeList::Item(uint32_t aIndex, nsIDOMNode** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  xmlNodePtr node = nullptr;
  if (mKind == ListKind::Fixed) {
    if (aIndex < mNodes.size()) node = mNodes[aIndex];
  } else {
    node = First();
    for (uint32_t i = 0; node && i < aIndex; ++i) node = Next(node);
  }
  *aResult = DomNode::Wrap(mHolder, node).take();
  return NS_OK;
}

NS_IMETHODIMP DomNodeList::GetLength(uint32_t* aLength) {
  if (!aLength) return NS_ERROR_NULL_POINTER;
  if (mKind == ListKind::Fixed) {
    *aLength = uint32_t(mNodes.size());
    return NS_OK;
  }
  uint32_t count = 0;
  for (xmlNodePtr node = First(); node; node = Next(node)) ++count;
  *aLength = count;
  return NS_OK;
}

nsresult Make(DomNodeList* list, nsIDOMNodeList** result) {
  *result = list;
  list->AddRef();
  return NS_OK;
}

}  // namespace

nsresult NewChildList(DomDocumentHolder* holder, xmlNodePtr parent, nsIDOMNodeList** result) {
  return Make(new DomNodeList(holder, ListKind::Children, parent, {}), result);
}

nsresult NewAttributeList(DomDocumentHolder* holder, xmlNodePtr element, nsIDOMNodeList** result) {
  return Make(new DomNodeList(holder, ListKind::Attributes, element, {}), result);
}

nsresult NewFixedList(DomDocumentHolder* holder, std::vector<xmlNodePtr> nodes,
                      nsIDOMNodeList** result) {
  return Make(new DomNodeList(holder, ListKind::Fixed, nullptr, std::move(nodes)), result);
}

}  // namespace vemto::dom
