#include "tools/validate/rules.h"

#include <cstring>

namespace semhost {

namespace {

constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;

#define DSP_RECORD "dsp.record.magic", "dsp.record.entries"
#define GUI_RECORD "gui.record.magic", "gui.record.entries"

const std::vector<Rule> kRules = {
    // load
    {"exports.present", "load", E,
     "The file loads as a library and exports getModuleProperties and makeModule under their plain names.", {}},

    // descriptor
    {"descriptor.module0", "descriptor", E,
     "getModuleProperties(0) answers exactly 1 and fills identifier, displayName and aboutText with non-null texts.",
     {}},
    {"descriptor.texts", "descriptor", E,
     "identifier, displayName and aboutText are readable NUL-terminated 8-bit texts under 64 KiB; identifier and "
     "displayName are not empty.",
     {"descriptor.module0"}},
    {"descriptor.about-lines", "descriptor", W,
     "The about text separates its lines with single line feeds (no carriage return) and does not end with one.",
     {"descriptor.texts"}},
    {"descriptor.identifier", "descriptor", W, "The identifier is the module file's name without its extension.",
     {"descriptor.texts"}},
    {"descriptor.property-bits", "descriptor", W, "propertyBits reads 0x100 for module 0.", {"descriptor.module0"}},
    {"descriptor.other-indices", "descriptor", E,
     "getModuleProperties answers exactly 0 for every module index other than 0 (1, 2, 100, -1, INT_MIN, INT_MAX).",
     {}},
    {"descriptor.framework-version", "descriptor", E,
     "frameworkVersion reads 2230 after every getModuleProperties call, for module 0 and for every other index.", {}},
    {"descriptor.no-stray-bytes", "descriptor", E,
     "getModuleProperties writes no byte outside its fields: the word at offset 12, the padding and the bytes past "
     "the record keep the host's contents, and for other indices only frameworkVersion changes.",
     {}},

    // factory and both records
    {"factory.null-answers", "factory", E,
     "makeModule answers null for module indices other than 0 and for types other than MT_DSP and MT_GUI, and calls "
     "nothing back.",
     {}},
    {"factory.distinct", "factory", E,
     "Every makeModule call answers a new record: no two halves, of one type or of both, share a record or a back "
     "pointer.",
     {}},
    {"dsp.record.magic", "factory", E, "A new DSP record's magic reads 0x5345504C.", {}},
    {"dsp.record.version", "factory", E, "A new DSP record's version reads 1.", {}},
    {"dsp.record.host-value", "factory", E,
     "A new DSP record's hostValue holds the value given to makeModule (0, 1, -1 and others).", {}},
    {"dsp.record.back-pointer", "factory", E, "A new DSP record's object (its back pointer) is not null.", {}},
    {"dsp.record.reserved", "factory", E, "A new DSP record's spare word and four reserved words read 0.", {}},
    {"dsp.record.entries", "factory", E, "A new DSP record's dispatcher, process and event entries are not null.", {}},
    {"gui.record.magic", "factory", E, "A new GUI record's magic reads 0x5345504D.", {}},
    {"gui.record.version", "factory", E, "A new GUI record's version reads 1.", {}},
    {"gui.record.host-value", "factory", E,
     "A new GUI record's hostValue holds the value given to makeModule (0, 1, -1 and others).", {}},
    {"gui.record.back-pointer", "factory", E, "A new GUI record's object (its back pointer) is not null.", {}},
    {"gui.record.reserved", "factory", E, "A new GUI record's five reserved words read 0.", {}},
    {"gui.record.entries", "factory", E, "A new GUI record's dispatcher entry is not null.", {}},

    // DSP half
    {"dsp.describe.numbering", "dsp", E,
     "Pin descriptions are numbered from 0 without gaps: DSPOP_DESCRIBE_PIN answers exactly 1 or 0, and 0 for every "
     "negative index and for every index (256 checked) past the first that answers 0.",
     {DSP_RECORD}},
    {"dsp.describe.false-untouched", "dsp", E,
     "A false answer of DSPOP_DESCRIBE_PIN leaves every byte of the host's record as the host filled it.",
     {DSP_RECORD}},
    {"dsp.describe.fields", "dsp", E,
     "A description writes nothing past the record's end and leaves spare1 and spare2 as the host put them.",
     {DSP_RECORD}},
    {"dsp.describe.texts", "dsp", E,
     "Every description names its pin with a readable NUL-terminated text, and its valueText is null or readable.",
     {DSP_RECORD}},
    {"dsp.describe.patch-store", "dsp", E,
     "A description with IO_PATCH_STORE also has IO_PRIVATE or IO_UI_COMMUNICATION, or direction DR_OUT.",
     {DSP_RECORD}},
    {"dsp.lifecycle", "dsp", E,
     "The host's order runs through: sample rate and block size, DSPOP_OPEN, process calls, events due now, "
     "DSPOP_CLOSE; the answers are 0 and finally 1, and every host call carries the half's own record and a DH_ "
     "opcode.",
     {DSP_RECORD}},
    {"dsp.unknown-opcodes", "dsp", E,
     "Opcodes the DSP dispatcher does not know (4, 5, 9, 11, 14 to 64, -1, INT_MIN, INT_MAX) answer 0 and call "
     "nothing back, before and after DSPOP_OPEN.",
     {DSP_RECORD}},

    // GUI half
    {"gui.start", "gui", E,
     "GUIOP_START with flag 0 and with flag 1 answers 0, and its host calls carry the half's own record, a GH_ "
     "opcode and a described pin.",
     {GUI_RECORD}},
    {"gui.pin-change", "gui", E,
     "GUIOP_PIN_CHANGED for every described pin answers 0; reads hand a 4-byte cell, writes a null ptr, both for "
     "described pins; two fresh halves given the same pin values make the same host calls.",
     {GUI_RECORD}},
    {"gui.reentrant-notify", "gui", W,
     "A notification sent from inside one of the half's own host calls is taken without unbounded nesting (at most "
     "8 levels).",
     {GUI_RECORD, "gui.pin-change"}},
    {"gui.unknown-opcodes", "gui", E,
     "Opcodes outside 0 to 12 (13 to 64, -1, INT_MIN, INT_MAX) answer 0 and call nothing back.", {GUI_RECORD}},
    {"gui.close", "gui", E,
     "GUIOP_CLOSE answers 1, on a fresh half and on one that was started and notified, and nothing calls back with "
     "the record afterwards.",
     {GUI_RECORD, "gui.pin-change"}},

    // real time
    {"rt.process", "realtime", E, "Process calls allocate nothing and take no lock.", {"dsp.lifecycle"}},
    {"rt.events", "realtime", E, "Event delivery allocates nothing and takes no lock.", {"dsp.lifecycle"}},
    {"rt.gui-notify", "realtime", W,
     "GUI pin notifications allocate nothing and take no lock (a warning: that half runs on the host's GUI thread).",
     {"gui.pin-change"}},

    // robustness
    {"robust.random-dsp", "robust", E,
     "Seeded random sequences of DSP opcodes, rates, block sizes, process calls, events and host answers: the half "
     "survives, its record keeps its fields, its host calls carry its record and DH_ opcodes, and close answers 1.",
     {"dsp.lifecycle"}},
    {"robust.random-gui", "robust", E,
     "Seeded random sequences of GUI opcodes, pin values, notifications, host answers and re-entrant "
     "notifications: the half survives, its record keeps its fields, its host calls are well formed, and close "
     "answers 1.",
     {"gui.start", "gui.pin-change"}},
    {"robust.two-instances", "robust", E,
     "Two instances of both halves driven at once, interleaved, stay independent: each half calls back only with "
     "its own record and makes the same host calls as its twin.",
     {"dsp.lifecycle", "gui.pin-change"}},
    {"robust.leaks", "robust", E,
     "Repeated create, open, process, notify and close cycles of both halves leave nothing allocated by module code.",
     {"dsp.lifecycle", "gui.pin-change", "gui.close"}},
};

#undef DSP_RECORD
#undef GUI_RECORD

}  // namespace

const std::vector<Rule>& Catalogue() { return kRules; }

const std::vector<std::string>& Groups() {
    static const std::vector<std::string> groups = {"load", "descriptor", "factory", "dsp",
                                                    "gui",  "realtime",   "robust"};
    return groups;
}

const Rule* FindRule(const std::string& id) {
    for (const Rule& r : kRules)
        if (id == r.id) return &r;
    return nullptr;
}

const char* SeverityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

bool GlobMatch(const char* p, const char* t) {
    // Iterative matcher with one backtrack point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*t != '\0') {
        if (*p == '*') {
            star = p++;
            resume = t;
        } else if (*p == '?' || *p == *t) {
            ++p;
            ++t;
        } else if (star != nullptr) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace semhost
