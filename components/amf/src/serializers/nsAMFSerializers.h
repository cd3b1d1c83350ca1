// The remoting service's serializers, one per family of objects, found
// through the serializer category by interface name. Stateless: one
// instance serves any number of calls on any threads.
#ifndef AMF_SERIALIZERS_NSAMFSERIALIZERS_H
#define AMF_SERIALIZERS_NSAMFSERIALIZERS_H

#include "nsIAMFAny.h"
#include "nsIAMFService.h"
#include "nsIVariant.h"

#define AMF_DECLARE_SERIALIZER(_class)                  \
  class _class final : public nsIAMFServiceSerializer { \
   public:                                              \
    NS_DECL_THREADSAFE_ISUPPORTS                        \
    NS_DECL_NSIAMFSERVICESERIALIZER                     \
    _class() = default;                                 \
                                                        \
   private:                                             \
    ~_class() = default;                                \
  }

// nsIArray and nsICollection to AMF arrays; AMF arrays of texts to platform
// arrays of the provider's objects.
AMF_DECLARE_SERIALIZER(nsAMFCollectionSerializer);
// Boxed numbers, strings and IDs.
AMF_DECLARE_SERIALIZER(nsAMFPrimitivesSerializer);
// Property bags to AMF objects keyed by property name.
AMF_DECLARE_SERIALIZER(nsAMFPropertyBagSerializer);

// Every data type of the platform's variants, arrays included.
class nsAMFVariantSerializer final : public nsIAMFServiceSerializer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIAMFSERVICESERIALIZER
  nsAMFVariantSerializer() = default;

  static nsresult SerializeArray(nsIAMFService* aService, nsIAMFServiceProvider* aProvider,
                                 nsIVariant* aVariant, nsIAMFAny* aValue);

 private:
  ~nsAMFVariantSerializer() = default;
};

#undef AMF_DECLARE_SERIALIZER

// The text form of an ID: lower-case, in braces, 38 characters.
void AMFIDText(const nsID& aID, nsACString& aText);

#endif
