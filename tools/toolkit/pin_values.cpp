/*
 * Converts pin values between text and the 32-bit cell that carries them: the bit pattern of a
 * float, or a signed integer, which for a choice pin is the choice's value. On the way in,
 * ParsePinAssignment splits PIN=VALUE, and ReadPinSetting runs ParsePinValue and throws its
 * message as a usage error. On the way out, CellChars writes the characters that the text
 * functions build on, and WriteJsonValue produces JSON. The pin's data type picks the branch in
 * both directions, so a cell must be read with the pin it was made for.
 */
#include "tools/toolkit/pin_values.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "se_sdk2/se_float_bits.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/float_text.h"
#include "tools/toolkit/pin_names.h"

namespace toolkit {

namespace {

// from_chars does not take a leading '+'.
const char* SkipPlus(std::string_view text) {
    const char* begin = text.data();
    // "+5" is read from the 5. In "+-5" and "++5" the plus is left in place so that from_chars
    // refuses them, where skipping it would let "+-5" pass as -5. A lone "+" is left too.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') ++begin;
    return begin;
}

// How a number reads: as one, as no number of its kind, or beyond its range.
enum class Parsed { Ok, NotANumber, OutOfRange };

Parsed ParseFloat(std::string_view text, float* v) {
    const char* begin = SkipPlus(text);
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(begin, end, *v);
    // Leftover characters are tested before the range, so "1e99x" is not a number while "1e99" is
    // out of range. On a range error from_chars still moves ptr past the whole number.
    if (result.ptr != end) return Parsed::NotANumber;
    if (result.ec == std::errc::result_out_of_range) return Parsed::OutOfRange;
    return result.ec == std::errc() ? Parsed::Ok : Parsed::NotANumber;
}

// A 32-bit integer.
Parsed ParseInt(std::string_view text, int32_t* v) {
    const char* begin = SkipPlus(text);
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(begin, end, *v);
    // "3000000000" is out of range, but "3000000000x" is not an integer. "2.5" stops at the point
    // and is refused as well.
    if (result.ec == std::errc::result_out_of_range && result.ptr == end) return Parsed::OutOfRange;
    return result.ec == std::errc() && result.ptr == end ? Parsed::Ok : Parsed::NotANumber;
}

std::string ChoicesText(const PinInfo& pin) {
    std::string text;
    for (const Choice& c : pin.list.choices) {
        if (!text.empty()) text += ", ";
        text += "\"" + c.label + "\" = " + std::to_string(c.value);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

// Writes *cell on success and *error on failure, leaving the other untouched.
bool ParsePinValue(const PinInfo& pin, std::string_view text, uint32_t* cell, std::string* error) {
    if (text.empty()) {
        *error = PinLabel(pin) + ": empty value";
        return false;
    }
    if (pin.IsFloat()) {
        float v = 0.0f;
        switch (ParseFloat(text, &v)) {
            case Parsed::Ok: break;
            case Parsed::OutOfRange:
                *error = PinLabel(pin) + ": " + QuotedCut(std::string(text)) + " is out of the range of a 32-bit float";
                return false;
            default:
                *error = PinLabel(pin) + ": " + QuotedCut(std::string(text)) + " is not a number";
                return false;
        }
        *cell = se::FloatBits(v);
        return true;
    }
    if (pin.IsChoice() && pin.has_value_text) {
        // Labels are tried before numbers, so a choice labelled "1" with value 5 turns the text
        // "1" into 5. The match is exact, including case and spaces.
        for (const Choice& c : pin.list.choices) {
            if (c.label == text) {
                *cell = static_cast<uint32_t>(c.value);
                return true;
            }
        }
        int32_t v = 0;
        if (ParseInt(text, &v) == Parsed::Ok) {
            // A number is accepted only if some choice has it as its value; it is not taken as a
            // position in the list.
            for (const Choice& c : pin.list.choices) {
                if (c.value == v) {
                    *cell = static_cast<uint32_t>(v);
                    return true;
                }
            }
        }
        *error = PinLabel(pin) + ": " + QuotedCut(std::string(text)) + " is not a choice of the list \"" + pin.value_text +
                 "\" (choices: " + ChoicesText(pin) + ")";
        return false;
    }
    // Other data types end here, as does a choice pin that came without a list text and so has
    // nothing to check against. The cell keeps the sign in two's complement: -1 becomes
    // 0xFFFFFFFF.
    int32_t v = 0;
    switch (ParseInt(text, &v)) {
        case Parsed::Ok:
            *cell = static_cast<uint32_t>(v);
            return true;
        case Parsed::OutOfRange:
            *error = PinLabel(pin) + ": " + QuotedCut(std::string(text)) + " is out of the range of a 32-bit integer";
            return false;
        default:
            *error = PinLabel(pin) + ": " + QuotedCut(std::string(text)) + " is not an integer";
            return false;
    }
}

PinAssignment ParsePinAssignment(const std::string& command, const std::string& text) {
    // The first '=' splits the text, so "Gain=a=b" gives the pin "Gain" and the value "a=b". "=5"
    // is refused here, while "Gain=" passes with an empty value that ParsePinValue turns down.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError(command + ": --set needs PIN=VALUE, not " + Quoted(text));
    return PinAssignment{text.substr(0, eq), text.substr(eq + 1)};
}

PinSetting ReadPinSetting(const PinInfo& pin, const std::string& text, const std::string& prefix) {
    // The setting keeps the address of the pin, so the table that holds it must stay alive and
    // unchanged for as long as the setting is used.
    PinSetting setting{&pin, text, 0};
    std::string error;
    if (!ParsePinValue(pin, text, &setting.cell, &error)) throw UsageError(prefix + error);
    return setting;
}

const Choice* ChoiceOf(const PinInfo& pin, uint32_t cell) {
    // If several choices share a value, the first one answers. The pointer leads into the pin's
    // own list.
    for (const Choice& c : pin.list.choices)
        if (c.value == static_cast<int32_t>(cell)) return &c;
    return nullptr;
}

// CellChars writes either kind of number into the same buffer, so its size must cover the longer.
static_assert(kCellChars >= kFloatChars, "a cell's text holds a float's");

// Returns the end of the text and adds no terminating zero; `out` needs room for kCellChars
// characters. The length is the returned pointer minus `out`.
char* CellChars(const PinInfo& pin, uint32_t cell, char* out) {
    return pin.IsFloat() ? FloatChars(se::FloatFromBits(cell), out)
                         : std::to_chars(out, out + kCellChars, static_cast<int32_t>(cell)).ptr;
}

void AppendCellText(const PinInfo& pin, uint32_t cell, std::string* out) {
    char buf[kCellChars];
    out->append(buf, static_cast<size_t>(CellChars(pin, cell, buf) - buf));
}

std::string CellText(const PinInfo& pin, uint32_t cell) {
    std::string text;
    AppendCellText(pin, cell, &text);
    return text;
}

std::string CellTextWithLabel(const PinInfo& pin, uint32_t cell) {
    std::string text = CellText(pin, cell);
    // The list is consulted only if the module gave one; otherwise the number stands alone. A
    // value 2 labelled "Saw" reads 2 ("Saw").
    if (pin.IsChoice() && pin.has_value_text) {
        const Choice* c = ChoiceOf(pin, cell);
        text += c ? " (\"" + c->label + "\")" : " (not in the list)";
    }
    return text;
}

void WriteJsonValue(JsonWriter& json, const PinInfo& pin, uint32_t cell) {
    json.Key("value");
    if (pin.IsFloat()) json.Float(se::FloatFromBits(cell));
    else json.Int(static_cast<int32_t>(cell));
    // A choice pin gets the label key in any case, with null when no choice has the value, so a
    // reader of the JSON can rely on the key being there.
    if (pin.IsChoice()) {
        const Choice* c = ChoiceOf(pin, cell);
        json.Key("label");
        if (c) json.String(c->label);
        else json.Null();
    }
}

}  // namespace toolkit
