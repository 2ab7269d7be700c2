/*
 * Turns the codes of a logged call into fixed text. An opcode alone does not name a call: its
 * direction and half choose the table that is searched.
 */
#include "host/call_log.h"

#include "host/module_library.h"
#include "se_sdk2/se_abi.h"

namespace standin {

const char* OpcodeName(const Call& call) {
    const char* name = nullptr;
    if (call.direction == Direction::HostToModule) {
        // Exports, process and event calls carry no opcode to name, so they answer "" before a
        // table is searched.
        if (call.entry != Entry::Dispatcher) return "";
        name = call.half == Half::Gui ? SEGuiOpcodeName(SE_BY_HOST, call.opcode)
                                      : SEDspOpcodeName(SE_BY_HOST, call.opcode);
    } else if (call.half == Half::Dsp) {
        name = SEDspOpcodeName(SE_BY_HALF, call.opcode);
    } else if (call.half == Half::Gui) {
        name = SEGuiOpcodeName(SE_BY_HALF, call.opcode);
    }
    // A callback whose half is neither Dsp nor Gui searches no table; it ends here too, as "" and
    // not null.
    return name != nullptr ? name : "";
}

const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::GetModuleProperties: return kEntryPoints[kGetModuleProperties];
        case Entry::MakeModule: return kEntryPoints[kMakeModule];
        case Entry::Dispatcher: return "dispatcher";
        case Entry::Process: return "process";
        case Entry::Event: return "event";
        default: return "callback";
    }
}

const char* DirectionName(Direction direction) {
    return direction == Direction::HostToModule ? "host->module" : "module->host";
}

}  // namespace standin
