// A breach of the host contract by module code, as the host stand-in saw it:
// a callback with a record that names no live half, a callback from inside
// makeModule or from a thread that does not drive the half, a use of memory
// the host lent for one call after that call, a sample written outside the
// block of a pin buffer, a floating-point environment left changed.
#ifndef HOST_BREACH_H
#define HOST_BREACH_H

#include <cstdint>
#include <string>
#include <utility>

#include "host/half.h"

namespace standin {

// The kinds of breach, one row each: X(kind, name). The name is how
// messages, the call log's trace ("breach") and the validator's findings
// call the kind.
#define STANDIN_BREACH_KINDS(X)                                                                                  \
    X(ForeignRecord, "foreign-record") /* a callback with a record the host did not hand out (a half's object   \
                                          address, ...) */                                                       \
    X(NullRecord, "null-record")       /* a callback with a null record */                                       \
    X(ClosedRecord, "closed-record")   /* a callback with the record of a half already closed */                 \
    X(DuringMake, "during-make")       /* a callback made while makeModule runs, before the host has the record */ \
    X(WrongThread, "wrong-thread")     /* a callback from a thread other than the one driving the half */        \
    X(LentUse, "lent-use")             /* memory the host lent for one call, used after that call */             \
    X(BufferOverrun, "buffer-overrun") /* a pin buffer written outside the block the host announced */           \
    X(FpEnv, "fp-env")                 /* a call into module code that left MXCSR or the x87 control word        \
                                          changed */                                                             \
    X(Registers, "registers")          /* a call into module code that returned with registers it must keep      \
                                          changed */

#define STANDIN_BREACH_ENUMERATOR(kind, name) kind,
enum class BreachKind : uint8_t { STANDIN_BREACH_KINDS(STANDIN_BREACH_ENUMERATOR) };
#undef STANDIN_BREACH_ENUMERATOR

// The kind's name from the table: "foreign-record", "null-record", ...
const char* BreachKindName(BreachKind kind);

struct Breach {
    BreachKind kind = BreachKind::ForeignRecord;
    Half half = Half::Unknown;  // the half it is attributed to, Unknown when none
    int32_t opcode = 0;         // the callback's opcode; for a lent use or an overrun, the lending call's
    uintptr_t record = 0;       // the record as passed (for a lent use, the address touched)
    uint64_t seq = 0;           // the call's seq in the log (the host call during which it was seen)
    std::string detail;         // what, where: pin, offset and process call, the lent object, the thread
};

// The one way a breach is made.
inline Breach MakeBreach(BreachKind kind, Half half, int32_t opcode, uintptr_t record, uint64_t seq,
                         std::string detail) {
    Breach breach;
    breach.kind = kind;
    breach.half = half;
    breach.opcode = opcode;
    breach.record = record;
    breach.seq = seq;
    breach.detail = std::move(detail);
    return breach;
}

}  // namespace standin

#endif  // HOST_BREACH_H
