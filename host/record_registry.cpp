// The registry of records and hosts under one mutex (host/record_registry.h).
#include "host/record_registry.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "host/record_table.h"

namespace standin::detail {

namespace {

std::mutex g_registry_mutex;
// Built at the first call, so a host made while other files' statics are still being constructed
// finds it ready.
std::unordered_map<const void*, HalfState*>& Live() {
    static std::unordered_map<const void*, HalfState*> live;
    return live;
}
std::vector<Host*>& Hosts() {  // live hosts, oldest first
    static std::vector<Host*> hosts;
    return hosts;
}
std::vector<Closed>& ClosedRecords() {  // the latest kClosedKept, oldest first
    static std::vector<Closed> closed;
    return closed;
}

}  // namespace

// Held until the object is destroyed. std::mutex is not recursive, so a thread must not make a
// second LockedRegistry while it has one.
LockedRegistry::LockedRegistry() : lock_(g_registry_mutex) {}

void LockedRegistry::AddHost(Host* host) { Hosts().push_back(host); }

void LockedRegistry::RemoveHost(Host* host) {
    auto& hosts = Hosts();
    hosts.erase(std::remove(hosts.begin(), hosts.end(), host), hosts.end());
    // Closed entries hold a plain Host pointer, so they must go with the host; live halves are
    // left for CloseHalf.
    auto& closed = ClosedRecords();
    closed.erase(std::remove_if(closed.begin(), closed.end(), [host](const Closed& c) { return c.host == host; }),
                 closed.end());
}

Host* LockedRegistry::LatestHost() const { return Hosts().empty() ? nullptr : Hosts().back(); }

void LockedRegistry::AddHalf(const void* record, HalfState* half) {
    auto& closed = ClosedRecords();  // the address is a live record again
    closed.erase(std::remove_if(closed.begin(), closed.end(), [&](const Closed& c) { return c.record == record; }),
                 closed.end());
    Live()[record] = half;
    // When all 1024 slots are taken this stores nothing, and the map above still answers for the
    // record.
    TableInsert(record, half);
}

void LockedRegistry::CloseHalf(const void* record, Host* host, Half half, uint64_t seq) {
    // Once the slot is gone a lock-free reader misses and asks the registry, where it waits for
    // the lock and then finds the closed entry.
    TableErase(record);
    Live().erase(record);
    auto& closed = ClosedRecords();
    if (closed.size() >= kClosedKept) closed.erase(closed.begin());
    closed.push_back(Closed{record, host, half, seq});
}

HalfState* LockedRegistry::LiveHalf(const void* record) const {
    auto it = Live().find(record);
    return it == Live().end() ? nullptr : it->second;
}

// The answer points into the list: use it only under this lock and before the closed records
// change.
const Closed* LockedRegistry::LatestClosed(const void* record) const {
    const auto& closed = ClosedRecords();
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
        if (it->record == record) return &*it;
    return nullptr;
}

}  // namespace standin::detail
