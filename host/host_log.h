// The host's log of calls (Host::Begin, End, Logged in host/host_log.cpp):
// what one call looks like to the log and to a script.
#ifndef HOST_HOST_LOG_H
#define HOST_HOST_LOG_H

#include <cstddef>
#include <cstdint>

#include "host/call_log.h"
#include "host/host.h"  // kNotLogged

namespace standin::detail {

Call MakeCall(uint64_t seq, Direction direction, Half half, Entry entry, const void* record, int32_t opcode,
              int32_t index, int32_t value, intptr_t ptr, float fvalue);

}  // namespace standin::detail

#endif  // HOST_HOST_LOG_H
