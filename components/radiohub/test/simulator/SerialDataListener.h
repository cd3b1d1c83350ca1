// A listener of the serial adapter that only cares for received bytes: the
// modem-line callbacks do nothing. Tests derive and read in OnDataAvailable.
#ifndef RADIOHUB_TEST_SIMULATOR_SERIALDATALISTENER_H
#define RADIOHUB_TEST_SIMULATOR_SERIALDATALISTENER_H

#include "nsISupportsImpl.h"
#include "nsISystemAdapterSerialListener.h"

namespace vemto::radiohub::test {

class SerialDataListener : public nsISystemAdapterSerialListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnCTSChanged(bool) override { return NS_OK; }
  NS_IMETHOD OnDSRChanged(bool) override { return NS_OK; }
  NS_IMETHOD OnRINGChanged(bool) override { return NS_OK; }
  NS_IMETHOD OnDCDChanged(bool) override { return NS_OK; }

 protected:
  virtual ~SerialDataListener() = default;
};

}  // namespace vemto::radiohub::test

#endif
