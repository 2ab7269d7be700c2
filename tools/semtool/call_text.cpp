// Naming a call between host and module.
#include "tools/semtool/call_text.h"

#include "host/half.h"
#include "se_sdk2/se_abi.h"

namespace semtool {

// "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1)", "makeModule(0, MT_DSP)", ...
void DescribeCall(TextLine& line, const sehost::Call& c) {
    // The entry decides what the other fields of the call mean: opcode is the module type for
    // MakeModule and the event type for Event.
    switch (c.entry) {
        case sehost::Entry::GetModuleProperties:
            line << "getModuleProperties(";
            line.Dec(c.index) << ")";
            return;
        case sehost::Entry::MakeModule:
            line << "makeModule(";
            line.Dec(c.index) << ", ";
            if (c.opcode == MT_DSP) line << "MT_DSP";
            else if (c.opcode == MT_GUI) line << "MT_GUI";
            else line.Dec(c.opcode);
            line << ")";
            return;
        case sehost::Entry::Process:
            line << "the " << sehost::HalfTitle(c.half) << " process entry";
            // For a part of a block, index is the offset and value the count: 64 and 32 add "
            // (offset 64, 32 samples)".
            if (c.value > 0) {  // the part of the block (DspHalf::Process with offset and count)
                line << " (offset ";
                line.Dec(c.index) << ", ";
                line.Dec(c.value) << (c.value == 1 ? " sample)" : " samples)");
            }
            return;
        case sehost::Entry::Event:
            line << "the " << sehost::HalfTitle(c.half) << " event entry (event type ";
            line.Dec(c.opcode) << ")";
            return;
        case sehost::Entry::Dispatcher:
        case sehost::Entry::Callback: {
            const char* name = sehost::OpcodeName(c);
            // A call without a known name starts at the parenthesis, and its opcode number still
            // identifies it.
            if (name && *name) line << name << " (";
            else line << "(";
            line << sehost::HalfTitle(c.half) << (c.entry == sehost::Entry::Callback ? " callback" : " dispatcher")
                 << ", opcode ";
            line.Dec(c.opcode);
            // The test for a callback belongs to the branch for halves other than Dsp. There a
            // callback with index 3 ends in ", pin 3)", while on the Dsp side only
            // DSPOP_DESCRIBE_PIN is worded as a pin.
            const bool pin = c.half == sehost::Half::Dsp ? c.opcode == DSPOP_DESCRIBE_PIN
                                                          : c.opcode == GUIOP_PIN_CHANGED || c.entry == sehost::Entry::Callback;
            line << (pin ? ", pin " : ", index ");
            line.Dec(c.index) << ")";
            return;
        }
    }
}

std::string CallText(const sehost::Call& c) {
    TextLine line;
    DescribeCall(line, c);
    // This copy allocates, so a signal handler has to use DescribeCall with its own TextLine.
    return std::string(line.data(), line.size());
}

}  // namespace semtool
