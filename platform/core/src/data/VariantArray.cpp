// Copying and freeing the element buffers of variant arrays.
#include <cstring>
#include <limits>

#include "nsVariant.h"

namespace vemto::variant {

using DT = nsIDataType;

// Copies and frees the element buffers that variants own. ArrayElementSize decides which element
// types are allowed at all: a size of 0 makes CopyArray refuse the type. The other two functions
// must agree on what an element owns: CopyArray duplicates IDs and strings and takes a reference
// on interfaces, and FreeArray frees or releases the same types before the buffer itself. A new
// element type that owns memory therefore needs a case in all three functions.
size_t ArrayElementSize(uint16_t type) {
  switch (type) {
    case DT::VTYPE_INT8:
    case DT::VTYPE_UINT8:
    case DT::VTYPE_CHAR:
      return 1;
    case DT::VTYPE_BOOL:
      return sizeof(bool);
    case DT::VTYPE_INT16:
    case DT::VTYPE_UINT16:
    case DT::VTYPE_WCHAR:
      return 2;
    case DT::VTYPE_INT32:
    case DT::VTYPE_UINT32:
    case DT::VTYPE_FLOAT:
      return 4;
    case DT::VTYPE_INT64:
    case DT::VTYPE_UINT64:
    case DT::VTYPE_DOUBLE:
      return 8;
    case DT::VTYPE_ID:
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_WCHAR_STR:
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS:
      return sizeof(void*);
    default:
      return 0;
  }
}

// type and count must be those the buffer was made with, since they decide how the items are let
// go. A null buffer, as CopyArray gives for a count of 0, is ignored.
void FreeArray(uint16_t type, uint32_t count, void* buffer) {
  if (!buffer) return;
  switch (type) {
    case DT::VTYPE_ID:
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_WCHAR_STR: {
      void** items = static_cast<void**>(buffer);
      for (uint32_t i = 0; i < count; ++i) NS_Free(items[i]);
      break;
    }
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS: {
      nsISupports** items = static_cast<nsISupports**>(buffer);
      for (uint32_t i = 0; i < count; ++i)
        if (items[i]) items[i]->Release();
      break;
    }
    default:
      break;
  }
  NS_Free(buffer);
}

nsresult CopyArray(uint16_t type, uint32_t count, const void* source, void** copy) {
  if (!copy) return NS_ERROR_NULL_POINTER;
  *copy = nullptr;
  size_t size = ArrayElementSize(type);
  if (size == 0) return NS_ERROR_INVALID_ARG;
  // Comes after the type check, so an empty array of an unsupported type is still an error, while
  // one of a supported type succeeds with a null copy and may have a null source.
  if (count == 0) return NS_OK;
  if (!source) return NS_ERROR_NULL_POINTER;
  // Dividing avoids the overflow that size * count could have where size_t is 32 bits: with 8-byte
  // elements a count of 536870912 would wrap to 0.
  if (count > std::numeric_limits<size_t>::max() / size) return NS_ERROR_OUT_OF_MEMORY;
  void* buffer = NS_Alloc(size * count);
  if (!buffer) return NS_ERROR_OUT_OF_MEMORY;

  switch (type) {
    case DT::VTYPE_ID:
    case DT::VTYPE_CHAR_STR:
    case DT::VTYPE_WCHAR_STR: {
      // Zeroed first so that a failure half-way frees only what was made.
      std::memset(buffer, 0, size * count);
      void* const* from = static_cast<void* const*>(source);
      void** to = static_cast<void**>(buffer);
      for (uint32_t i = 0; i < count; ++i) {
        if (!from[i]) continue;
        if (type == DT::VTYPE_ID) {
          to[i] = NS_Alloc(sizeof(nsID));
          if (to[i]) std::memcpy(to[i], from[i], sizeof(nsID));
        } else if (type == DT::VTYPE_CHAR_STR) {
          to[i] = NS_strdup(static_cast<const char*>(from[i]));
        } else {
          to[i] = NS_strdup(static_cast<const char16_t*>(from[i]));
        }
        if (!to[i]) {
          // The item at i is the one that failed, so i is the number of finished items: if the
          // third copy fails, i is 2 and items 0 and 1 are freed with the buffer.
          FreeArray(type, i, buffer);
          return NS_ERROR_OUT_OF_MEMORY;
        }
      }
      break;
    }
    case DT::VTYPE_INTERFACE:
    case DT::VTYPE_INTERFACE_IS: {
      nsISupports* const* from = static_cast<nsISupports* const*>(source);
      nsISupports** to = static_cast<nsISupports**>(buffer);
      for (uint32_t i = 0; i < count; ++i) {
        to[i] = from[i];
        if (to[i]) to[i]->AddRef();
      }
      break;
    }
    case DT::VTYPE_BOOL: {
      // Normalised so that a caller's stray byte cannot become an invalid bool.
      const uint8_t* from = static_cast<const uint8_t*>(source);
      bool* to = static_cast<bool*>(buffer);
      for (uint32_t i = 0; i < count; ++i) to[i] = from[i] != 0;
      break;
    }
    default:
      std::memcpy(buffer, source, size * count);
      break;
  }
  *copy = buffer;
  return NS_OK;
}

}  // namespace vemto::variant
