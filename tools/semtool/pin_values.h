// Pins as a user names them, and pin values as text.
//
// Naming a pin (--set PIN=VALUE, the columns of a --csv header):
//   - all decimal digits: the pin with that index, whatever its direction;
//   - anything else: a name, matched exactly. It selects the input pin of
//     that name. The polar module has two pins named "Distance" (3 out, 5 in)
//     and two named "Angle" (4 out, 6 in): "Distance" is pin 5 and "Angle"
//     pin 6; the outputs 3 and 4 are set by index only. A name that no input
//     has, or that several inputs share, is an error that lists the pins.
//
// A value is read by the pin's data type:
//   - DT_REAL: a decimal float ("3", "-1.5", "1e-3", "inf", "nan"); a number
//     beyond the float range is an error;
//   - DT_CHOICE: a label of the pin's list, else an integer value that the list
//     has ("180" and "0" are the same choice of "180,360"); a pin without a
//     list takes any 32-bit integer;
//   - any other type: a 32-bit integer.
// The host holds each pin as one 4-byte cell; a float's bits, or the integer.
#ifndef TOOLS_PIN_VALUES_H
#define TOOLS_PIN_VALUES_H

#include <cstdint>
#include <string>

#include "tools/semtool/json_writer.h"
#include "tools/semtool/pin_table.h"

namespace semtool {

// The pin a PIN text names for setting; a usage error when it names none.
const PinInfo& ResolveInputPin(const PinTable& table, const std::string& selector);

// "pin 1 \"X\"", for messages.
std::string PinLabel(const PinInfo& pin);

// Reads `text` as a value of `pin` into the host's 4-byte cell. On failure
// answers false and puts the reason, naming the value, into `error`.
bool ParsePinValue(const PinInfo& pin, const std::string& text, uint32_t* cell, std::string* error);

// A cell as text: a float in shortest round-trip form, an integer, or for a
// choice pin its value (CSV) or value and label ("1 (360)").
std::string CellText(const PinInfo& pin, uint32_t cell);
// CellText appended to `out`, allocating nothing beyond its growth.
void AppendCellText(const PinInfo& pin, uint32_t cell, std::string* out);
std::string CellTextWithLabel(const PinInfo& pin, uint32_t cell);
// The label of a choice pin's cell, or null when the list has none for it.
const Choice* ChoiceOf(const PinInfo& pin, uint32_t cell);

// "value" and, for a choice pin, "label" (null when the list has no label
// for the value) as members of the current JSON object.
void WriteJsonValue(JsonWriter& json, const PinInfo& pin, uint32_t cell);

}  // namespace semtool

#endif  // TOOLS_PIN_VALUES_H
