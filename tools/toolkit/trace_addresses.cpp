// Hex or stable names for the addresses of a trace.
#include "tools/toolkit/trace_addresses.h"

#include <utility>

#include "host/hex.h"
#include "se_sdk2/se_abi.h"

namespace toolkit {

namespace {

using standin::Call;
using standin::Direction;
using standin::Entry;
using standin::Half;

bool IsCallback(const Call& c, Half half, int32_t opcode) {
    return c.direction == Direction::ModuleToHost && c.entry == Entry::Callback && c.half == half &&
           c.opcode == opcode;
}

bool IsDispatch(const Call& c, Half half, int32_t opcode) {
    return c.direction == Direction::HostToModule && c.entry == Entry::Dispatcher && c.half == half &&
           c.opcode == opcode;
}

}  // namespace

bool ParseTraceAddressForm(const std::string& text, TraceAddressForm* form) {
    if (text == "names") *form = TraceAddressForm::Names;
    else if (text == "hex") *form = TraceAddressForm::Hex;
    else return false;
    return true;
}

bool TraceAddresses::PtrIsAddress(const Call& c) {
    // A makeModule's or an event's ptr is a plain value, so it is printed as a number even when it
    // happens to equal a named address.
    if (c.entry == Entry::MakeModule || c.entry == Entry::Event) return false;
    return !IsCallback(c, Half::Dsp, DH_PIN_SEND) && !IsCallback(c, Half::Dsp, DH_PIN_SEND_TIMED);
}

bool TraceAddresses::AnswerIsAddress(const Call& c) {
    return c.entry == Entry::MakeModule || IsDispatch(c, Half::Dsp, DSPOP_GET_PROCESS_MEMBER) ||
           IsCallback(c, Half::Dsp, DH_GET_PIN_BUFFER) || IsCallback(c, Half::Gui, GH_PIN_READ_TEXT);
}

void TraceAddresses::See(const Call& c) {
    // Hex text is made from the address itself, so no names or counters are kept.
    if (form_ == TraceAddressForm::Hex) return;
    const auto record_name = [this](const void* record) {
        auto it = names_.find(reinterpret_cast<intptr_t>(record));
        return it != names_.end() ? it->second : std::string("an unnamed record");
    };
    if (!c.returned) {
        // What the host lends for the call is named as the call starts.
        if (c.entry == Entry::GetModuleProperties && c.ptr != 0)
            Name(c.ptr, "descriptor " + std::to_string(++descriptors_));
        if (IsDispatch(c, Half::Dsp, DSPOP_DESCRIBE_PIN) && c.ptr != 0)
            Name(c.ptr, "lent record " + std::to_string(++lent_records_));
        // An object that already has a name keeps it through its repeated process calls.
        if (c.entry == Entry::Process && c.ptr != 0 && !names_.count(c.ptr)) {
            const std::string record = record_name(c.record);
            // The number is taken from the record's name: "DSP record 3" gives "DSP object 3",
            // while an unknown record gives "the object of an unnamed record".
            Name(c.ptr, record.compare(0, 4, "DSP ") == 0 ? "DSP object " + record.substr(record.rfind(' ') + 1)
                                                          : "the object of " + record);
        }
        return;
    }
    // A zero answer gets no name and uses up no number.
    if (c.answer == 0) return;
    if (c.entry == Entry::MakeModule && (c.opcode == MT_DSP || c.opcode == MT_GUI)) {
        const bool dsp = c.opcode == MT_DSP;
        // DSP and GUI records count separately: DSP, GUI, DSP become "DSP record 1", "GUI record
        // 1", "DSP record 2".
        Name(c.answer, std::string(dsp ? "DSP" : "GUI") + " record " + std::to_string(++records_[dsp ? 0 : 1]));
    } else if (IsCallback(c, Half::Dsp, DH_GET_PIN_BUFFER)) {
        Name(c.answer, "pin buffer " + std::to_string(c.index) + " of " + record_name(c.record));
    } else if (IsCallback(c, Half::Gui, GH_PIN_READ_TEXT)) {
        // Each lent text takes a fresh number and replaces the older name, even when the same
        // address comes back.
        Name(c.answer, "lent text " + std::to_string(++lent_texts_));
    }
}

std::string TraceAddresses::Text(intptr_t address) {
    if (form_ == TraceAddressForm::Hex) return standin::HexUpper(static_cast<uintptr_t>(address));
    auto it = names_.find(address);
    if (it != names_.end()) return it->second;
    // The number follows first appearance, not the address's value, so it does not change when
    // memory is laid out differently; storing it makes later lines repeat the same name.
    std::string name = "address " + std::to_string(++others_);
    names_[address] = name;
    return name;
}

}  // namespace toolkit
