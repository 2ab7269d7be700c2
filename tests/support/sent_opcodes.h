// Test helper: the opcodes of the calls a module made to its host (its host
// calls, DH_...) as the host stand-in logged them, in order.
#ifndef TESTS_SUPPORT_SENT_OPCODES_H
#define TESTS_SUPPORT_SENT_OPCODES_H

#include <cstdint>
#include <vector>

#include "host/host.h"

inline std::vector<int32_t> SentOpcodes(const standin::Host& host) {
    std::vector<int32_t> opcodes;
    for (const standin::Call& c : host.log())
        if (c.direction == standin::Direction::ModuleToHost) opcodes.push_back(c.opcode);
    return opcodes;
}

#endif  // TESTS_SUPPORT_SENT_OPCODES_H
