// A host stand-in for one check, abandoned instead of destroyed when a half
// it made cannot be closed. Its calls are followed by the call watch
// (tools/validate/call_watch.h), which names the call a child died in.
#ifndef TOOLS_VALIDATE_HOST_BOX_H
#define TOOLS_VALIDATE_HOST_BOX_H

#include "host/host.h"
#include "tools/validate/call_watch.h"

namespace semtool::validate {

// A half whose record cannot be driven (no dispatcher) must not be closed:
// such a host is abandoned instead of destroyed.
struct HostBox {
    explicit HostBox(const sehost::ModuleApi& api) : host(new sehost::Host(api)) { host->on_log = &WatchLoggedCall; }
    ~HostBox() {
        if (!abandoned) delete host;
    }
    HostBox(const HostBox&) = delete;
    HostBox& operator=(const HostBox&) = delete;
    sehost::Host* operator->() { return host; }
    sehost::Host& operator*() { return *host; }
    sehost::Host* host;
    bool abandoned = false;
};

}  // namespace semtool::validate

#endif  // TOOLS_VALIDATE_HOST_BOX_H
