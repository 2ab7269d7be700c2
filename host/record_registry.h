// The registry of records and hosts under one mutex: the live halves by
// record (the answer for sure when the lock-free table misses), the live
// hosts, and the latest closed records, so that a callback with a record
// that names no half can be told apart. Writers keep the lock-free table
// (host/record_table.h) in step.
#ifndef HOST_RECORD_REGISTRY_H
#define HOST_RECORD_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/host.h"

namespace standin::detail {

// A record whose half has closed.
struct Closed {
    const void* record;
    Host* host;
    Half half;
    uint64_t seq;  // the host's next seq when it closed
};
constexpr size_t kClosedKept = 256;  // the latest closed records kept

// The registry, locked while this object lives: a host found through it
// stays alive as long as the lock is held.
class LockedRegistry {
public:
    LockedRegistry();
    LockedRegistry(const LockedRegistry&) = delete;
    LockedRegistry& operator=(const LockedRegistry&) = delete;

    void AddHost(Host* host);
    // The host and every closed record of it.
    void RemoveHost(Host* host);
    // The live host made last, or null.
    Host* LatestHost() const;

    // The record is a live half's now (no longer a closed one).
    void AddHalf(const void* record, HalfState* half);
    // The record's half has closed.
    void CloseHalf(const void* record, Host* host, Half half, uint64_t seq);
    // The live half of the record, or null.
    HalfState* LiveHalf(const void* record) const;
    // The latest closing of the record among those kept, or null.
    const Closed* LatestClosed(const void* record) const;

private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace standin::detail

#endif  // HOST_RECORD_REGISTRY_H
