// Read and write time-out (seconds, 1 to 65535) that every accepted
// connection starts with, and the keep-alive probing of listening sockets:
// a client that stays silent longer frees its worker thread. Providers may
// set their own limit per connection.
pref("vemto.webserver.socket-timeout", 30);
