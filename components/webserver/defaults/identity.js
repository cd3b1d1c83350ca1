// Sessions and one-time tokens: seconds without use before they expire.
pref("vemto.webserver.session-timeout", 30);
pref("vemto.webserver.unique-tokens-timeout", 30);
// The realm of Basic and Digest challenges; it is part of every stored
// password hash, so changing it makes the stored hashes unusable.
pref("vemto.webserver.realm", "vemto");
// Whether vemto.webserver.password holds the password cipher's text.
pref("vemto.webserver.password-crypted", false);
