// The addresses of a trace as text: hex ("0x7FFC3A9E5C20"), or stable names
// ("DSP record 1", "lent record 3", "pin buffer 2 of DSP record 1",
// "address 4") that are the same in every run of the same command, so that
// two traces can be compared line by line. Names come from the calls
// themselves: the descriptor getModuleProperties fills, the record a makeModule answered, the half object a process
// call passes, the record lent to each DSPOP_DESCRIBE_PIN, the buffer
// DH_GET_PIN_BUFFER answered, the text lent to GH_PIN_READ_TEXT; any other
// address is numbered in the order it first appears.
#ifndef TOOLS_TOOLKIT_TRACE_ADDRESSES_H
#define TOOLS_TOOLKIT_TRACE_ADDRESSES_H

#include <cstdint>
#include <map>
#include <string>

#include "host/call_log.h"

namespace toolkit {

enum class TraceAddressForm { Names, Hex };

// "names" or "hex", the values of --trace-addresses; false for another text.
bool ParseTraceAddressForm(const std::string& text, TraceAddressForm* form);

class TraceAddresses {
public:
    explicit TraceAddresses(TraceAddressForm form) : form_(form) {}

    // Learns what the call tells about its addresses; call it for every line
    // in order, before Ptr and Answer.
    void See(const standin::Call& call);

    // Whether the call's ptr, and its answer, hold an address (else a value:
    // makeModule's host value, an event's data, the argument of DH_PIN_SEND).
    static bool PtrIsAddress(const standin::Call& call);
    static bool AnswerIsAddress(const standin::Call& call);

    // The text of a nonzero address, as the form says.
    std::string Text(intptr_t address);

private:
    void Name(intptr_t address, std::string name) { names_[address] = std::move(name); }
    TraceAddressForm form_;
    std::map<intptr_t, std::string> names_;
    int records_[2] = {0, 0};  // DSP and GUI records named so far
    int descriptors_ = 0;  // the records getModuleProperties fills
    int lent_records_ = 0;
    int lent_texts_ = 0;
    int others_ = 0;
};

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_TRACE_ADDRESSES_H
