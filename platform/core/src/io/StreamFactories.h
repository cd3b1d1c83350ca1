// Direct constructors of the platform's stream kinds, so the helper
// functions work without going through the component manager.
#ifndef VEMTO_STREAMFACTORIES_H
#define VEMTO_STREAMFACTORIES_H

#include "mozilla/AlreadyAddRefed.h"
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

}  // namespace vemto::core

#endif
