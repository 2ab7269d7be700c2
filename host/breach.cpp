// The names of the breach kinds (host/breach.h).
#include "host/breach.h"

namespace standin {

const char* BreachKindName(BreachKind kind) {
    switch (kind) {
        case BreachKind::ForeignRecord: return "foreign-record";
        case BreachKind::NullRecord: return "null-record";
        case BreachKind::ClosedRecord: return "closed-record";
        case BreachKind::DuringMake: return "during-make";
        case BreachKind::WrongThread: return "wrong-thread";
        case BreachKind::LentUse: return "lent-use";
        case BreachKind::BufferOverrun: return "buffer-overrun";
        case BreachKind::FpEnv: return "fp-env";
        case BreachKind::Registers: return "registers";
    }
    return "unknown";
}

}  // namespace standin
