// Pin values as text: a value a user gives for a pin (--set PIN=VALUE, a
// --csv row) read into the host's cell, and a cell written back as text.
//
// A value is read by the pin's data type:
//   - DT_REAL: a decimal float ("3", "-1.5", "1e-3", "inf", "nan"); a number
//     beyond the float range is an error;
//   - DT_CHOICE: a label of the pin's list, else an integer value that the list
//     has ("180" and "0" are the same choice of "180,360"); a pin without a
//     list takes any 32-bit integer;
//   - any other type: a 32-bit integer.
// The host holds each pin as one 4-byte cell; a float's bits, or the integer.
#ifndef TOOLS_TOOLKIT_PIN_VALUES_H
#define TOOLS_TOOLKIT_PIN_VALUES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/toolkit/json_writer.h"
#include "tools/toolkit/pin_table.h"

namespace toolkit {

// Reads `text` as a value of `pin` into the host's 4-byte cell. On failure
// answers false and puts the reason, naming the pin (PinLabel) and the
// value, into `error`.
bool ParsePinValue(const PinInfo& pin, std::string_view text, uint32_t* cell, std::string* error);

// One --set PIN=VALUE of run and process, split at its first '=': PIN as
// given (an index or an input pin's name, read by ResolveInputPin) and VALUE
// as given (read by ParsePinValue once the pin is known).
struct PinAssignment {
    std::string pin;
    std::string value;
};
// `text` split; one without '=', or with nothing before it, is a usage error
// "<command>: --set needs PIN=VALUE, not '<text>'".
PinAssignment ParsePinAssignment(const std::string& command, const std::string& text);

// A value read for its pin: the pin, the value's text as given and the
// host's cell.
struct PinSetting {
    const PinInfo* pin;
    std::string text;
    uint32_t cell;
};
// `text` read as a value of `pin` (ParsePinValue); a usage error
// "<prefix><the reason>" when it is not one.
PinSetting ReadPinSetting(const PinInfo& pin, const std::string& text, const std::string& prefix);

// A cell as text: a float in shortest round-trip form, an integer, or for a
// choice pin its value (CSV) or value and label ("1 (360)").
std::string CellText(const PinInfo& pin, uint32_t cell);
// CellText appended to `out`, allocating nothing beyond its growth.
void AppendCellText(const PinInfo& pin, uint32_t cell, std::string* out);
// CellText into `out`, which has room for kCellChars characters; answers its end.
inline constexpr size_t kCellChars = 32;
char* CellChars(const PinInfo& pin, uint32_t cell, char* out);
std::string CellTextWithLabel(const PinInfo& pin, uint32_t cell);
// The label of a choice pin's cell, or null when the list has none for it.
const Choice* ChoiceOf(const PinInfo& pin, uint32_t cell);

// "value" and, for a choice pin, "label" (null when the list has no label
// for the value) as members of the current JSON object.
void WriteJsonValue(JsonWriter& json, const PinInfo& pin, uint32_t cell);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_PIN_VALUES_H
