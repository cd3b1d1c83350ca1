/*
 * Supplies the reference counting and interface lookup that the class declares.
 */
#include "SecurityDouble.h"

NS_IMPL_ISUPPORTS(SecurityDouble, nsIWebserverSecurity)
