// The player starts the server by itself once the profile is ready.
pref("vemto.webserver.autostart", true);
// The two listeners of the run tree: plain HTTP and HTTPS, reachable only
// from the device itself until a setting opens them.
pref("vemto.webserver.providers.http.enabled", true);
pref("vemto.webserver.providers.http.port", 8080);
pref("vemto.webserver.providers.http.local-only", true);
pref("vemto.webserver.providers.https.enabled", true);
pref("vemto.webserver.providers.https.port", 8443);
pref("vemto.webserver.providers.https.local-only", true);
