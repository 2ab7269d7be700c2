// The record of every call between the host stand-in and a module, in order.
#ifndef HOST_CALL_LOG_H
#define HOST_CALL_LOG_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/breach.h"

namespace standin {

enum class Direction : uint8_t {
    HostToModule,  // an export, a dispatcher, the process or the event entry
    ModuleToHost,  // a call of the host callback
};

// What kind of host-to-module call: the opcode means something only for
// the dispatchers and the callback.
enum class Entry : uint8_t {
    GetModuleProperties,
    MakeModule,
    Dispatcher,
    Process,
    Event,
    Callback,
};

// What a read callback handed to the module besides its answer: the cell it
// wrote for GH_PIN_READ, the text it answered for GH_PIN_READ_TEXT or copied
// for GH_PIN_READ_WIDE_TEXT.
enum class Handed : uint8_t { Nothing, Cell, Text, WideText };

struct Call {
    uint64_t seq = 0;
    Direction direction = Direction::HostToModule;
    Half half = Half::Unknown;
    Entry entry = Entry::Callback;
    const void* record = nullptr;
    int32_t opcode = 0;
    int32_t index = 0;
    int32_t value = 0;
    intptr_t ptr = 0;
    float fvalue = 0.0f;
    intptr_t answer = 0;
    bool returned = false;  // false while the call is still running (or never came back)
    bool breach = false;    // a callback that breaks the host contract (Host::breaches() tells more)
    BreachKind breach_kind = BreachKind::ForeignRecord;
    // Set once a read has returned (Handed::Nothing otherwise).
    Handed handed = Handed::Nothing;
    uint32_t handed_cell = 0;  // Cell: the 4 bytes the host wrote into the module's cell
    // Text: NUL-terminated; WideText: handed_length UTF-16 units. Valid only
    // while on_log runs with the returned call; null in the log itself.
    const void* handed_text = nullptr;
    size_t handed_length = 0;
};

// Name of an opcode: "DSPOP_OPEN", "GH_PIN_READ", ...; "" when it has none.
const char* OpcodeName(const Call& call);
// The half's name: HalfName (host/half.h).
const char* EntryName(Entry entry);
const char* DirectionName(Direction direction);

}  // namespace standin

#endif  // HOST_CALL_LOG_H
