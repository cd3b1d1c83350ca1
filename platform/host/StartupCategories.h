#ifndef VEMTO_HOST_STARTUPCATEGORIES_H
#define VEMTO_HOST_STARTUPCATEGORIES_H

namespace vemto::host {

// Creates the entries of a start-up category ("app-startup",
// "profile-after-change"): a value "service,<contract>" is got as a service,
// any other value is created as an instance; each entry that observes is
// told `topic`. Failures are reported on standard error and skipped.
void RunStartupCategory(const char* category, const char* topic);

}  // namespace vemto::host

#endif
