#include "io/nsWebserverFileIOProvider.h"

NS_IMPL_ADDREF(nsWebserverFileIOProvider)
NS_IMPL_RELEASE(nsWebserverFileIOProvider)
NS_IMPL_QUERY_INTERFACE(nsWebserverFileIOProvider, nsIWebserverIOProvider,
                        nsIWebserverFileIOProvider, nsISupportsWeakReference)
