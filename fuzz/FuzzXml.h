// Outside bytes through the platform's XML parser, for the targets whose
// input is an XML document.
#ifndef VEMTO_FUZZ_FUZZXML_H
#define VEMTO_FUZZ_FUZZXML_H

#include <cstddef>
#include <cstdint>

#include "nsCOMPtr.h"
#include "nsIDOMDocument.h"
#include "nsIDOMParser.h"
#include "nsIInputStream.h"
#include "nsStreamUtils.h"

// The document, or null when the bytes are no XML document.
inline nsCOMPtr<nsIDOMDocument> ParseFuzzXml(nsIDOMParser* parser, const uint8_t* data,
                                             size_t size) {
  nsCOMPtr<nsIInputStream> stream;
  nsCOMPtr<nsIDOMDocument> document;
  if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(data),
                                      int32_t(size))) ||
      NS_FAILED(parser->ParseFromStream(stream, nullptr, -1, "application/xml",
                                        getter_AddRefs(document))))
    return nullptr;
  return document;
}

#endif
