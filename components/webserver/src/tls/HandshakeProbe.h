// Whether a secure listener could serve with a certificate, found out the
// only sure way: a TLS handshake with it, as a listener makes it, against a
// client offering what common clients offer, over a socket pair of this
// process. A key of a curve or size TLS peers refuse, or a key usage that
// does not allow signing, fails here as it would with every client.
#ifndef NSWEBSERVER_HANDSHAKEPROBE_H
#define NSWEBSERVER_HANDSHAKEPROBE_H

#include <cert.h>

namespace vemto::webserver {

// True once both ends finished the handshake; false on any failure (also
// when no socket pair or thread can be had: nothing is put in use unproven).
// Bounded: a stuck end gives up after a few seconds.
bool HandshakeServes(CERTCertificate* cert);

}  // namespace vemto::webserver

#endif
