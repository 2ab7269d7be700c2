// A host stand-in for one check, abandoned instead of destroyed when a half
// it made cannot be closed. Its calls are followed by the call watch
// (tools/validate/check/call_watch.h), which names the call a child died in.
#ifndef TOOLS_VALIDATE_CHECK_HOST_BOX_H
#define TOOLS_VALIDATE_CHECK_HOST_BOX_H

#include "host/host.h"
#include "tools/validate/check/call_watch.h"

namespace validator {

// A half whose record cannot be driven (no dispatcher) must not be closed:
// such a host is abandoned instead of destroyed.
struct HostBox {
    explicit HostBox(const standin::ModuleApi& api) : host(new standin::Host(api)) { host->on_log = &WatchLoggedCall; }
    ~HostBox() {
        if (!abandoned) delete host;
    }
    HostBox(const HostBox&) = delete;
    HostBox& operator=(const HostBox&) = delete;
    standin::Host* operator->() { return host; }
    standin::Host& operator*() { return *host; }
    standin::Host* host;
    bool abandoned = false;
};

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_HOST_BOX_H
