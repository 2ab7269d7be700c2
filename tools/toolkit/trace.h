// --trace: every call between host and module, one JSON object per line,
// written and flushed as it happens so that the tail survives a crash.
//
// Each call gives two lines with the same "seq": one when it starts
// ("phase":"call", "answer":null) and one when it returns ("phase":"return",
// with the answer). A call that never returns has only its first line. The
// "call" lines, in file order, are every call in the order it was made; calls
// that a half makes from inside a host call lie between that call's two lines.
#ifndef TOOLS_TOOLKIT_TRACE_H
#define TOOLS_TOOLKIT_TRACE_H

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "host/call_log.h"
#include "tools/toolkit/trace_addresses.h"

namespace toolkit {

class TraceSink {
public:
    // "" is stderr; anything else is a file (a UTF-8 name), created or
    // emptied. A file that cannot be opened is a Failure with kExitOutput
    // naming it, as one that cannot be written.
    static std::unique_ptr<TraceSink> Open(const std::string& destination,
                                           TraceAddressForm addresses = TraceAddressForm::Names);
    ~TraceSink();
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    // Never throws (it runs inside module calls); a line that cannot be
    // written is remembered for CheckWritten.
    void Write(const standin::Call& call) noexcept;

    // A Failure with kExitOutput, naming the destination and the reason,
    // when a line could not be written.
    void CheckWritten() const;

private:
    TraceSink(FILE* file, bool owned, std::string destination, TraceAddressForm addresses)
        : file_(file), owned_(owned), destination_(std::move(destination)), addresses_(addresses) {}
    FILE* file_;
    bool owned_;
    std::string destination_;
    TraceAddresses addresses_;
    std::string line_;
    int error_ = 0;  // errno of the first failed write, or -1 when none was given
};

// Appends the trace line of a call to `out`, its line feed included:
// {"phase":...,"seq":...,"direction":...,"half":...,"entry":...,"opcode":...,
// "name":...,"index":...,"value":...,"ptr":...,"fvalue":...,"answer":...}, and
// "breach" with the breach's kind name for a call that breaks the host
// contract. "answer" is null while the call runs. An address in "ptr" or
// "answer" is a string, as `addresses` writes it (0 stays the number 0); on
// the return of a read, "read" holds what the host handed to the module: the
// cell as {"bits":"0x40400000","int":1077936128,"float":3}, or the text; a
// wide text that is not valid UTF-16 is not converted: "read" is null and
// "readRefused" says why ("not valid UTF-16: unit 1 (0xd800) is a lone
// surrogate", support/text/utf16.h).
void AppendTraceLine(const standin::Call& call, TraceAddresses& addresses, std::string& out);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_TRACE_H
