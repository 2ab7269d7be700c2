// The names of the breach kinds, from their table (host/breach.h).
#include "host/breach.h"

namespace standin {

const char* BreachKindName(BreachKind kind) {
    switch (kind) {
#define STANDIN_BREACH_NAME_CASE(k, name) \
    case BreachKind::k: return name;
        STANDIN_BREACH_KINDS(STANDIN_BREACH_NAME_CASE)
#undef STANDIN_BREACH_NAME_CASE
    }
    return "unknown";
}

}  // namespace standin
