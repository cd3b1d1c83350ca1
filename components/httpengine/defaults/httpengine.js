// The HTTP engine's request limits and the keep-alive terms of its two
// listeners. Authentication is off until a listener names an authenticator
// (vemto.webserver.providers.http.authenticator).
pref("vemto.webserver.httpd.max-request-size", 1048576);
// The most calls one JSON-RPC batch may hold.
pref("vemto.webserver.httpd.webservices.max-calls", 256);
// The largest client certificate a multipart upload may hand the platform.
pref("vemto.webserver.httpd.multipart.max-cert-size", 65536);
pref("vemto.webserver.auth-domains", "/");
pref("vemto.webserver.providers.http.keepalive.max-requests", 100);
pref("vemto.webserver.providers.http.keepalive.timeout", 15);
pref("vemto.webserver.providers.https.keepalive.max-requests", 100);
pref("vemto.webserver.providers.https.keepalive.timeout", 15);
// Whether a request without an authenticated user may change the storage.
pref("vemto.webserver.httpd.anonymous-writes", false);
// The most directory archives written at once; each holds a pool thread
// while its client reads. A further export gets 503.
pref("vemto.webserver.httpd.export.max-jobs", 2);
// The forwarding proxy ("/.admin/.proxy"): seconds without progress that end
// an outgoing request, and the loopback, link-local or unspecified targets it
// may reach anyway (host names, addresses or CIDR blocks, comma-separated).
pref("vemto.webserver.httpd.proxy.timeout", 30);
pref("vemto.webserver.httpd.proxy.allow", "");
// The most entries a PROPFIND of Depth infinity answers; past them it is
// refused with 403 (propfind-finite-depth). 0 refuses Depth infinity.
pref("vemto.webserver.httpd.propfind.max-entries", 10000);
