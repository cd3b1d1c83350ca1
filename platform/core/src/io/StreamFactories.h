// Direct constructors of the platform's stream kinds, so the helper
// functions work without going through the component manager, and a generic
// constructor for their VEMTO_BUILTIN_CLASS registrations.
#ifndef VEMTO_STREAMFACTORIES_H
#define VEMTO_STREAMFACTORIES_H

#include "mozilla/AlreadyAddRefed.h"
#include "mozilla/RefPtr.h"
#include "nsIBufferedInputStream.h"
#include "nsIBufferedOutputStream.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsIPipe.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"

namespace vemto::core {

already_AddRefed<nsIStringInputStream> NewStringInputStream();
already_AddRefed<nsIBufferedInputStream> NewBufferedInputStream();
already_AddRefed<nsIBufferedOutputStream> NewBufferedOutputStream();
already_AddRefed<nsIPipe> NewPipe();
already_AddRefed<nsIStorageStream> NewStorageStream();
already_AddRefed<nsIFileInputStream> NewFileInputStream();
already_AddRefed<nsIFileOutputStream> NewFileOutputStream();

// A constructor for the class table: a new T, asked for the wanted interface.
template <class T>
nsresult ConstructStream(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  RefPtr<T> object = new T();
  return object->QueryInterface(iid, result);
}

}  // namespace vemto::core

#endif
