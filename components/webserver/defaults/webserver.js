// Worker-thread pool of the server: busy plus waiting workers at most (also
// the divisor of the load), workers started idle with the server, and idle
// workers kept for reuse. Each must lie in 1 to 65535; the server has no
// built-in default.
pref("vemto.webserver.max-threads", 32);
pref("vemto.webserver.min-threads", 2);
pref("vemto.webserver.max-idle-threads", 8);

// The server certificate: the nickname of an imported (PKCS#12) certificate
// and whether it is the one in use instead of the self-signed "tarsilo".
pref("vemto.vorndell.ssl.certificate.external.name", "");
pref("vemto.vorndell.ssl.certificate.external.enabled", false);

// The storage tree's one mount point: the device's web folder at "/",
// read and written by the file methods, with its staging folder beside it
// (file URLs of mount points are device paths).
pref("vemto.webserver.io.mount-points.www.contract-id", "@vemto/webserver/fileioprovider;1");
pref("vemto.webserver.io.mount-points.www.base-uri", "file:///data/www/");
pref("vemto.webserver.io.mount-points.www.temporary-directory", "file:///data/www-tmp/");
pref("vemto.webserver.io.mount-points.www.mount-point", "/");
pref("vemto.webserver.io.mount-points.www.can-read", true);
pref("vemto.webserver.io.mount-points.www.can-write", true);
