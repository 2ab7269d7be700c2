#include "host/breach.h"

#include <cinttypes>
#include <cstdio>

#include "host/call_log.h"

namespace sehost {

const char* BreachKindName(BreachKind kind) {
    switch (kind) {
        case BreachKind::ForeignRecord: return "foreign-record";
        case BreachKind::NullRecord: return "null-record";
        case BreachKind::ClosedRecord: return "closed-record";
        case BreachKind::DuringMake: return "during-make";
        case BreachKind::WrongThread: return "wrong-thread";
        case BreachKind::LentUse: return "lent-use";
        case BreachKind::BufferOverrun: return "buffer-overrun";
    }
    return "unknown";
}

std::string BreachToJson(const Breach& breach) {
    std::string detail;
    for (const char c : breach.detail) {
        if (c == '"' || c == '\\') detail += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        detail += c;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{\"breach\":\"%s\",\"half\":\"%s\",\"opcode\":%" PRId32 ",\"record\":%ju,\"seq\":%" PRIu64
                  ",\"detail\":\"",
                  BreachKindName(breach.kind), HalfName(breach.half), breach.opcode,
                  static_cast<uintmax_t>(breach.record), breach.seq);
    return buf + detail + "\"}";
}

}  // namespace sehost
