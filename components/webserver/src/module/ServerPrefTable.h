// Every preference the server core and the HTTP engine read, in one table:
// its name, its type, the values the server takes as they are, and what a
// remote change must leave of it for the request carrying the change to be
// let in and served after it (its part of the way in). The remote
// preference service judges each change by it (module/RemoteChangeRule.h);
// a test reads every preference call of the two components and fails on a
// name the table does not list, so no new preference slips past the rule.
#ifndef NSWEBSERVER_SERVERPREFTABLE_H
#define NSWEBSERVER_SERVERPREFTABLE_H

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "nsString.h"
#include "vemto/PrefValue.h"

namespace vemto::webserver {

using vemto::prefs::PrefType;

// The values the server takes as they are; a remote change to another is
// refused (400).
enum class PrefForm : uint8_t {
  Any,         // every value of the type
  Range,       // an integer from `min` to `max`
  HeaderText,  // text that fits in one header line: no control byte
  // Printable ASCII of at most `max` bytes: what every common client
  // carries in a header and shows back.
  PrintableText,
  // Printable ASCII without '"' and the backslash, of at most `max` bytes: what
  // every common Digest client puts in a quoted string (most escape
  // neither, and send the text as it is).
  DigestText,
};

// What a remote change must leave of the preference, in the running server
// and at the next start.
enum class WayIn : uint8_t {
  No,            // the request carrying a change does not depend on it
  Listener,      // read by the listener rule: a listener the caller reaches,
                 // open, with an authenticator asking under a realm where
                 // remote calls are taken (module/nsWebserverAdminAccess.h)
  Bound,         // an integer from `wayInMin` to `max`; a missing value
                 // counts as `missingAs` (kStops: nothing is served without it)
  RequestSize,   // at least the size of the request carrying the change,
                 // and `wayInMin`: a limit below that could not be raised
                 // again in one call
  RequestCalls,  // at least the calls of the request carrying the change,
                 // and 1; a missing value counts as `missingAs`
  True,          // true: without it the server does not start
  Unchanged,     // as it is: a change takes the server to another process
  Unsettable,    // no remote door changes it (module/nsWebserverSecretPrefs.h)
  // Read with the external certificate's switch: while the switch is on,
  // the nickname names a certificate the secure listeners can serve with
  // (its private key in the database); a change leaving it otherwise is a
  // conflict (409).
  ServerCert,
};

inline constexpr int64_t kStops = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

struct ServerPref {
  // "<listener>." stands for the prefix of each TCP listener (its category
  // entry's name); "<point>" for a mount point's name, "<key>" for any key
  // of its record, and "<variable>" for a preference a mount point's
  // record names.
  std::string_view name;
  PrefType type;
  PrefForm form;
  int64_t min = 0, max = 0;  // Range
  WayIn wayIn = WayIn::No;
  int64_t wayInMin = 0;        // Bound
  int64_t missingAs = kStops;  // Bound, RequestCalls
  // Bound: the value is at most that of this preference (the pair as the
  // next start reads it).
  std::string_view notAbove = {};
};

// clang-format off
inline constexpr ServerPref kServerPrefs[] = {
    // The server core's start and its workers.
    {"vemto.webserver.autostart", PrefType::Bool, PrefForm::Any, 0, 0, WayIn::True},
    {"vemto.ipc.nsIWebserver.enable", PrefType::Bool, PrefForm::Any, 0, 0, WayIn::Unchanged},
    {"vemto.webserver.max-threads", PrefType::Int, PrefForm::Range, 1, 65535, WayIn::Bound, 1},
    // The workers made before the listeners open are a few of these: the
    // rest are made as connections come.
    {"vemto.webserver.min-threads", PrefType::Int, PrefForm::Range, 1, 65535, WayIn::Bound, 1,
     kStops, "vemto.webserver.max-threads"},
    {"vemto.webserver.max-idle-threads", PrefType::Int, PrefForm::Range, 1, 65535},
    // Outside 1 to 65535 the server takes 30.
    {"vemto.webserver.socket-timeout", PrefType::Int, PrefForm::Range, 0, 65535},
    {"vemto.webserver.debug-ssl", PrefType::Bool, PrefForm::Any},
    // A Digest login is two requests, the second answering the session
    // the first opened: the session has to outlive the pause between them,
    // on a loaded device and a slow link too. Missing, the server takes 30.
    {"vemto.webserver.session-timeout", PrefType::Int, PrefForm::Range, 0, 65535,
     WayIn::Bound, 10, 30},
    {"vemto.webserver.unique-tokens-timeout", PrefType::Int, PrefForm::Range, 0, 65535},
    // The credentials, and the realm every challenge is made under.
    {"vemto.webserver.realm", PrefType::String, PrefForm::DigestText, 0, 128, WayIn::Listener},
    {"vemto.webserver.username", PrefType::String, PrefForm::DigestText, 0, 64,
     WayIn::Unsettable},
    {"vemto.webserver.password", PrefType::String, PrefForm::Any, 0, 0, WayIn::Unsettable},
    {"vemto.webserver.password-crypted", PrefType::Bool, PrefForm::Any, 0, 0, WayIn::Unsettable},
    // The certificate the secure listeners serve with.
    {"vemto.vorndell.ssl.certificate.external.name", PrefType::String, PrefForm::Any, 0, 0,
     WayIn::ServerCert},
    {"vemto.vorndell.ssl.certificate.external.enabled", PrefType::Bool, PrefForm::Any, 0, 0,
     WayIn::ServerCert},
    // Each listener. Port 0 keeps it closed.
    {"<listener>.enabled", PrefType::Bool, PrefForm::Any, 0, 0, WayIn::Listener},
    {"<listener>.port", PrefType::Int, PrefForm::Range, 0, 65535, WayIn::Listener},
    {"<listener>.local-only", PrefType::Bool, PrefForm::Any, 0, 0, WayIn::Listener},
    {"<listener>.authenticator", PrefType::String, PrefForm::Any, 0, 0, WayIn::Listener},
    {"<listener>.keepalive.max-requests", PrefType::Int, PrefForm::Range, 0, kInt32Max},
    {"<listener>.keepalive.timeout", PrefType::Int, PrefForm::Range, 0, kInt32Max},
    {"<listener>.redirect-root-to", PrefType::String, PrefForm::HeaderText},
    {"<listener>.multicast-addrs", PrefType::String, PrefForm::Any},
    // The storage tree.
    // Texts, numbers and flags by key: of any type.
    {"vemto.webserver.io.mount-points.<point>.<key>", PrefType::Invalid, PrefForm::Any},
    {"<variable>", PrefType::String, PrefForm::Any},
    // The HTTP engine.
    {"vemto.webserver.auth-domains", PrefType::String, PrefForm::HeaderText, 0, 0,
     WayIn::Listener},
    {"vemto.webserver.httpd.max-request-size", PrefType::Int, PrefForm::Range, 0, kInt32Max,
     WayIn::RequestSize, 64 * 1024},
    // Read when the engine starts; missing or below 1, it takes 256.
    {"vemto.webserver.httpd.webservices.max-calls", PrefType::Int, PrefForm::Range, 1,
     kInt32Max, WayIn::RequestCalls, 0, 256},
    {"vemto.webserver.httpd.multipart.max-cert-size", PrefType::Int, PrefForm::Range, 0,
     kInt32Max},
    // Every answer's head carries it.
    {"vemto.webserver.useragent", PrefType::String, PrefForm::PrintableText, 0, 256,
     WayIn::Bound},
    {"vemto.webserver.httpd.error-xslt", PrefType::String, PrefForm::Any},
    {"vemto.webserver.httpd.listing-xslt", PrefType::String, PrefForm::Any},
    {"vemto.webserver.httpd.indexes", PrefType::String, PrefForm::Any},
    {"vemto.webserver.httpd.root-redirection", PrefType::String, PrefForm::HeaderText},
    {"vemto.webserver.httpd.export.max-jobs", PrefType::Int, PrefForm::Range, 0, kInt32Max},
    {"vemto.webserver.httpd.anonymous-writes", PrefType::Bool, PrefForm::Any},
    {"vemto.webserver.httpd.lock.max-timeout", PrefType::Int, PrefForm::Range, 1, kInt32Max},
    {"vemto.webserver.httpd.propfind.max-entries", PrefType::Int, PrefForm::Range, 0,
     kInt32Max},
    {"vemto.webserver.httpd.proxy.timeout", PrefType::Int, PrefForm::Range, 1, kInt32Max},
    {"vemto.webserver.httpd.proxy.allow", PrefType::String, PrefForm::Any, 0, 0,
     WayIn::Unsettable},
};
// clang-format on

// The row of the preference `name`, with "<listener>" matched against the
// prefixes of `listeners`; null for a preference the table does not list
// (the mount points' rows are never matched: their names are the storage
// tree's, which the way in does not read).
const ServerPref* FindServerPref(std::string_view name, std::span<const nsCString> listeners);

// The name of `row` for the listener prefix `listener` (rows of the
// server as a whole: the name itself).
nsCString ServerPrefName(const ServerPref& row, const nsACString& listener);

// Whether `value` is of the row's type and form.
bool TakesValue(const ServerPref& row, const vemto::prefs::PrefValue& value);

}  // namespace vemto::webserver

#endif
