// Naming a call between host and module.
#include "tools/toolkit/call_text.h"

#include "host/half.h"
#include "se_sdk2/se_abi.h"

namespace toolkit {

// "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1)", "makeModule(0, MT_DSP)", ...
void DescribeCall(TextLine& line, const standin::Call& c) {
    // What `index`, `opcode` and `value` mean depends on the entry: for makeModule `opcode` is the
    // kind of module, for an event its type, and for a process call `index` and `value` are the
    // offset and the count.
    switch (c.entry) {
        case standin::Entry::GetModuleProperties:
            line << "getModuleProperties(";
            line.Dec(c.index) << ")";
            return;
        case standin::Entry::MakeModule:
            line << "makeModule(";
            line.Dec(c.index) << ", ";
            if (c.opcode == MT_DSP) line << "MT_DSP";
            else if (c.opcode == MT_GUI) line << "MT_GUI";
            else line.Dec(c.opcode);
            line << ")";
            return;
        case standin::Entry::Process:
            line << "the " << standin::HalfTitle(c.half) << " process entry";
            // A count of 0 adds nothing to the text. Index 16 with value 48 gives " (offset 16, 48
            // samples)".
            if (c.value > 0) {  // the part of the block (DspHalf::Process with offset and count)
                line << " (offset ";
                line.Dec(c.index) << ", ";
                line.Dec(c.value) << (c.value == 1 ? " sample)" : " samples)");
            }
            return;
        case standin::Entry::Event:
            line << "the " << standin::HalfTitle(c.half) << " event entry (event type ";
            line.Dec(c.opcode) << ")";
            return;
        case standin::Entry::Dispatcher:
        case standin::Entry::Callback: {
            const char* name = standin::OpcodeName(c);
            // The name may be null or empty for an opcode; the text then starts at the bracket,
            // and the number printed below still identifies the call.
            if (name && *name) line << name << " (";
            else line << "(";
            line << standin::HalfTitle(c.half) << (c.entry == standin::Entry::Callback ? " callback" : " dispatcher")
                 << ", opcode ";
            line.Dec(c.opcode);
            // Chooses only the word in front of the number, by whether `index` is taken as a pin.
            // On the GUI half each callback counts as one.
            const bool pin = c.half == standin::Half::Dsp ? c.opcode == DSPOP_DESCRIBE_PIN
                                                          : c.opcode == GUIOP_PIN_CHANGED || c.entry == standin::Entry::Callback;
            line << (pin ? ", pin " : ", index ");
            line.Dec(c.index) << ")";
            return;
        }
    }
}

std::string CallText(const standin::Call& c) {
    TextLine line;
    DescribeCall(line, c);
    // Copied by length, so the line needs no terminator.
    return std::string(line.data(), line.size());
}

}  // namespace toolkit
