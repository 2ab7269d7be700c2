// Counting, checking and tracing the host calls a half makes.
#include "tools/validate/check/callback_checks.h"

#include "host/hex.h"
#include "se_sdk2/se_float_bits.h"
#include "tools/validate/check/format.h"

namespace validator {

using standin::Call;
using standin::Hex;
using standin::Host;

// Calls marked as a breach count here too, though the two checks below pass over them.
size_t CountCallbacks(Host& host, size_t from) {
    size_t n = 0;
    ForCallbacks(host, from, [&](const Call&) { ++n; });
    return n;
}

// Reports at most one failure for each call: the opcode is looked up only once the record is the
// half's own. Pin indexes are not looked at here.
void CheckDspCallbacks(Host& host, size_t from, const void* record, Outcome& out, const std::string& during) {
    ForCallbacks(host, from, [&](const Call& c) {
        if (c.breach) return;  // the lifetime rules' matter
        if (c.record != record)
            out.Fail(Fmt("%s: a host call (opcode %d) carries %s, not the half's record %s", during.c_str(), c.opcode,
                         Hex(c.record).c_str(), Hex(record).c_str()));
        else if (SEDspOpcodeName(SE_BY_HALF, c.opcode) == nullptr)
            out.Fail(Fmt("%s: host call with opcode %d, which is no DH_ opcode", during.c_str(), c.opcode));
    });
}

// The tests run as one chain, so a call is reported for the first rule it breaks and the later
// tests can rely on the earlier ones having passed.
void CheckGuiCallbacks(Host& host, size_t from, const void* record, int pin_count, Outcome& out,
                       const std::string& during) {
    ForCallbacks(host, from, [&](const Call& c) {
        if (c.breach) return;  // the lifetime rules' matter
        if (c.record != record) {
            out.Fail(Fmt("%s: a host call (opcode %d) carries %s, not the half's record %s", during.c_str(), c.opcode,
                         Hex(c.record).c_str(), Hex(record).c_str()));
        } else if (SEGuiOpcodeName(SE_BY_HALF, c.opcode) == nullptr) {
            // With a pin_count of 2, indexes 0 and 1 pass, while -1 and 2 fail; with 0, no pin
            // opcode passes. Opcodes that name no pin may carry any index.
            out.Fail(Fmt("%s: host call with opcode %d, which is no GH_ opcode", during.c_str(), c.opcode));
        } else if (SEGuiOpcodeNamesPin(SE_BY_HALF, c.opcode) && (c.index < 0 || c.index >= pin_count)) {
            out.Fail(Fmt("%s: %s names pin %d; the module describes %d pins", during.c_str(), OpcodeName(c), c.index,
                         pin_count));
        } else if (c.opcode == GH_PIN_READ && c.ptr == 0) {
            out.Fail(Fmt("%s: GH_PIN_READ of pin %d hands no cell (null ptr)", during.c_str(), c.index));
        } else if (c.opcode == GH_PIN_WRITE && c.ptr != 0) {
            out.Fail(Fmt("%s: GH_PIN_WRITE of pin %d passes a ptr (%s); it must be null", during.c_str(), c.index,
                         Hex(static_cast<uintptr_t>(c.ptr)).c_str()));
        }
    });
}

// Leaves out the record and ptr, whose values are addresses and can differ between runs that
// behave alike. The float goes in as its bits, 1.0 as 3f800000, so that 0.0 and -0.0 stay distinct
// and a NaN keeps its payload. Opcodes without a name all become "?", so the text does not tell
// them apart.
std::vector<std::string> Trace(Host& host, size_t from) {
    std::vector<std::string> t;
    ForCallbacks(host, from, [&](const Call& c) {
        t.push_back(Fmt("%s(%d, %d, %08x)", OpcodeName(c)[0] ? OpcodeName(c) : "?", c.index, c.value,
                        se::FloatBits(c.fvalue)));
    });
    return t;
}

}  // namespace validator
