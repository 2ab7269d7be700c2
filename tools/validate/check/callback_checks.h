// The host calls a half makes, read from the host's log: counting them,
// checking that each carries the half's own record and an opcode of its
// table, and tracing them without addresses.
#ifndef TOOLS_VALIDATE_CHECK_CALLBACK_CHECKS_H
#define TOOLS_VALIDATE_CHECK_CALLBACK_CHECKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/validate/check/outcome.h"

namespace validator {

// Module-to-host calls in the log from position `from`.
template <class F>
void ForCallbacks(standin::Host& host, size_t from, F&& f) {
    const auto& log = host.log();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].direction == standin::Direction::ModuleToHost) f(log[i]);
}
size_t CountCallbacks(standin::Host& host, size_t from);

// Every callback since `from` carries this DSP half's record and a DH_ opcode.
void CheckDspCallbacks(standin::Host& host, size_t from, const void* record, Outcome& out, const std::string& during);
// Every callback since `from` carries this GUI half's record, a GH_ opcode
// and, for a pin opcode, a described pin; a read hands a cell, a write no ptr.
void CheckGuiCallbacks(standin::Host& host, size_t from, const void* record, int pin_count, Outcome& out,
                       const std::string& during);
// The host calls since `from`, without addresses.
std::vector<std::string> Trace(standin::Host& host, size_t from);

}  // namespace validator

#endif  // TOOLS_VALIDATE_CHECK_CALLBACK_CHECKS_H
