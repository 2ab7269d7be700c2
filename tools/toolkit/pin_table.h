// What a host learns of a module's pins: every description read through
// DSPOP_DESCRIBE_PIN, with directions, data types and flags decoded by name,
// and the choices of an enumeration pin read with EnumListCursor.
#ifndef TOOLS_TOOLKIT_PIN_TABLE_H
#define TOOLS_TOOLKIT_PIN_TABLE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "se_sdk2/se_abi.h"

namespace toolkit {

// Reading stops at the first description index the module answers 0 for,
// or after this many descriptions (a module that describes pins without end).
constexpr int32_t kMaxPins = 4096;
// An enumeration walk stops after this many choices ('range 0,2147483647').
constexpr size_t kMaxChoices = 4096;

struct Choice {
    int32_t index = 0;
    int32_t value = 0;
    std::string label;
};

struct ChoiceList {
    std::vector<Choice> choices;
    // Empty when the list reads cleanly; otherwise what is wrong with it (a
    // failed check of the reader, a text it cannot take, a walk cut short).
    // `choices` then holds what could be read.
    std::string problem;
};

// Walks an enumeration-list text (8-bit characters, widened one by one).
ChoiceList ReadChoices(const std::string& list_text, size_t limit = kMaxChoices);

struct PinInfo {
    int32_t index = 0;
    SEPinProperties raw{};  // the record as the module filled it (cleared before the call)
    bool has_name = false;  // false: the module gave a null name
    std::string name;
    bool has_value_text = false;
    std::string value_text;
    ChoiceList list;  // DT_CHOICE pins with a list text only

    bool IsChoice() const { return raw.datatype == DT_CHOICE; }
    bool IsInput() const { return raw.direction == DR_IN; }
    bool IsOutput() const { return raw.direction == DR_OUT; }
    bool IsFloat() const { return raw.datatype == DT_REAL; }
    // The name for messages: "Angle Mode", or "(no name)".
    std::string DisplayName() const { return has_name ? name : "(no name)"; }
};

struct PinTable {
    std::vector<PinInfo> pins;
    bool truncated = false;  // the module still answered 1 at kMaxPins
};

// The walk of every reader of a module's descriptions: description 0, 1, 2,
// ... each into a record cleared by the host, until `describe(index, &record)`
// answers false or `limit` descriptions are read; `take(index, record)` sees
// each one read. Answers how many were read.
template <class Describe, class Take>
int32_t WalkDescriptions(int32_t limit, Describe&& describe, Take&& take) {
    int32_t i = 0;
    for (; i < limit; ++i) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        if (!describe(i, &p)) break;
        take(i, p);
    }
    return i;
}
// The same walk through DspHalf::DescribePin, which lends the module the
// host's record for each call.
template <class Take>
int32_t WalkDescriptions(standin::DspHalf& dsp, int32_t limit, Take&& take) {
    const auto describe = [&dsp](int32_t i, SEPinProperties* p) { return dsp.DescribePin(i, p); };
    return WalkDescriptions(limit, describe, take);
}

// Reads descriptions 0, 1, 2, ... through the DSP half's dispatcher, each into
// a record cleared by the host, until the module answers 0.
PinTable ReadPinTable(standin::DspHalf& dsp, int32_t limit = kMaxPins);

// The number of descriptions that get a DSP pin object: those without
// IO_UI_COMMUNICATION, or with IO_UI_WITH_DSP_PIN. A host answers it to
// DH_GET_PIN_COUNT.
int32_t DspPinCount(const PinTable& table);

// "DR_IN", "DR_OUT"; null for another code.
const char* PinDirectionName(int32_t code);
// "in", "out"; for another code its number.
std::string PinDirectionShort(int32_t code);
// "DT_CHOICE", "DT_FSAMPLE", "DT_REAL"; null for a code without a name.
const char* DataTypeName(int32_t code);
// The data type's name, or "type N".
std::string DataTypeText(int32_t code);
// The IO_ names of the set bits, lowest bit first; a bit without a name as
// its hexadecimal value ("0x00020000").
std::vector<std::string> FlagNames(uint32_t flags);
// FlagNames joined by "|", or "none".
std::string FlagText(uint32_t flags);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_PIN_TABLE_H
