// Collections (nsIArray, nsIMutableArray, nsICollection, nsISupportsArray)
// to variant arrays of one variant per element and back; each element goes
// through the dispatcher, which picks the element's own serializer.
#ifndef HTTPENGINE_SERIALIZERS_NSHTTPDWEBSERVICESCOLLECTIONSERIALIZER_H
#define HTTPENGINE_SERIALIZERS_NSHTTPDWEBSERVICESCOLLECTIONSERIALIZER_H

#include "nsIHttpdWebservices.h"

class nsHttpdWebservicesCollectionSerializer final : public nsIHttpdWebservicesSerializer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDWEBSERVICESSERIALIZER

 private:
  ~nsHttpdWebservicesCollectionSerializer() = default;
};

#endif
