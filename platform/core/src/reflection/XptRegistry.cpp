// The process-wide table of interface descriptors, filled by the generated
// type information of every library as it loads.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "xpt/InterfaceDescriptor.h"

namespace vemto::xpt {
namespace {

struct Registry {
  std::shared_mutex lock;
  // Every descriptor registered for an IID, in registration order; the first
  // answers. Keeping the others lets a library unload without taking the
  // interface away from a library that also carries it.
  std::unordered_map<nsIID, std::vector<const InterfaceDescriptor*>, nsIDHash> byIID;
  std::unordered_map<std::string, std::vector<const InterfaceDescriptor*>> byName;
};

// Never destroyed: libraries unregister from their own static destructors,
// which may run after this file's would have.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

const InterfaceDescriptor* Front(const std::vector<const InterfaceDescriptor*>* list) {
  return list && !list->empty() ? list->front() : nullptr;
}

template <class Map, class Key>
const std::vector<const InterfaceDescriptor*>* Lookup(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

template <class Map, class Key>
void Remove(Map& map, const Key& key, const InterfaceDescriptor* d) {
  auto it = map.find(key);
  if (it == map.end()) return;
  auto& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), d), list.end());
  if (list.empty()) map.erase(it);
}

}  // namespace

bool RegisterInterface(const InterfaceDescriptor* d) {
  if (!d || !d->name) return false;
  Registry& r = TheRegistry();
  std::unique_lock guard(r.lock);
  auto& list = r.byIID[d->iid];
  if (std::find(list.begin(), list.end(), d) == list.end()) {
    list.push_back(d);
    r.byName[d->name].push_back(d);
  }
  return list.front() == d;
}

void UnregisterInterface(const InterfaceDescriptor* d) {
  if (!d || !d->name) return;
  Registry& r = TheRegistry();
  std::unique_lock guard(r.lock);
  Remove(r.byIID, d->iid, d);
  Remove(r.byName, std::string(d->name), d);
}

const InterfaceDescriptor* FindInterface(const nsIID& iid) {
  Registry& r = TheRegistry();
  std::shared_lock guard(r.lock);
  return Front(Lookup(r.byIID, iid));
}

const InterfaceDescriptor* FindInterface(const char* name) {
  if (!name) return nullptr;
  Registry& r = TheRegistry();
  std::shared_lock guard(r.lock);
  return Front(Lookup(r.byName, std::string(name)));
}

std::vector<const InterfaceDescriptor*> RegisteredInterfaces() {
  std::vector<const InterfaceDescriptor*> out;
  {
    Registry& r = TheRegistry();
    std::shared_lock guard(r.lock);
    out.reserve(r.byIID.size());
    for (const auto& entry : r.byIID) out.push_back(entry.second.front());
  }
  std::sort(out.begin(), out.end(), [](const InterfaceDescriptor* a, const InterfaceDescriptor* b) {
    return std::strcmp(a->name, b->name) < 0;
  });
  return out;
}

const XPTMethodDescriptor* FindMethod(const InterfaceDescriptor* d, uint16_t index,
                                      const InterfaceDescriptor** declaring) {
  if (!d || index >= d->methodCount) return nullptr;
  // Each step moves to a parent with a smaller method base, so this ends even
  // if a malformed table named itself as its parent.
  while (d && index < d->methodBase) {
    const InterfaceDescriptor* parent = d->HasParent() ? FindInterface(d->parentIID) : nullptr;
    if (parent && parent->methodBase >= d->methodBase) parent = nullptr;
    d = parent;
  }
  if (!d || index >= d->methodCount) return nullptr;
  if (declaring) *declaring = d;
  return &d->methods[index - d->methodBase];
}

bool ResolveInterfaceIID(const XPTTypeDescriptor& type, nsIID* out) {
  const XPTTypeDescriptor* t = &type;
  while (t->TagPart() == nsXPTType::T_ARRAY && t->element) t = t->element;
  if (t->TagPart() != nsXPTType::T_INTERFACE) return false;
  if (t->interfaceIID) {
    *out = *t->interfaceIID;
    return true;
  }
  const InterfaceDescriptor* d = FindInterface(t->interfaceName);
  if (!d) return false;
  *out = d->iid;
  return true;
}

}  // namespace vemto::xpt
