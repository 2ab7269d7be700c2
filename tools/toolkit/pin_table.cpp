/*
 * Builds the table of a module's pins and puts numeric codes into words. ReadPinTable walks the
 * descriptions, reads names and value texts into strings of the table, and hands a choice pin's
 * value text to ReadChoices. That walks the list while CollectCheck, installed as check handler
 * for the duration, gathers failed checks through g_check_reports. Since this pointer is shared by
 * the whole process, two list reads must not overlap. The remaining functions keep no state.
 */
#include "tools/toolkit/pin_table.h"

#include <cstring>
#include <stdexcept>

#include "host/hex.h"
#include "se_sdk2/it_enum_list.h"
#include "se_sdk2/se_check.h"
#include "tools/toolkit/module_guard.h"

namespace toolkit {

namespace {

// Failed checks of the list reader while ReadChoices runs.
std::string* g_check_reports = nullptr;

// Called from inside the list reader, so no exception may leave it: if memory runs out while the
// text is built, the catch gives up that report. Several failures are joined by "; ".
void CollectCheck(const char* expression, const char* file, int line) noexcept {
    if (g_check_reports == nullptr) return;
    try {
        if (!g_check_reports->empty()) *g_check_reports += "; ";
        *g_check_reports += std::string("the list fails the check \"") + expression + "\" (" + file + ", line " +
                            std::to_string(line) + ")";
    } catch (...) {
    }
}

std::wstring Widen(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // The step through unsigned char matters where char is signed: byte 0xE9 becomes 0x00E9 and
    // not a sign-extended value, and Narrow can turn it back.
    for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// Labels come from 8-bit texts (or are decimal numbers), so each character
// fits a byte again.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t c : text) narrow += static_cast<char>(static_cast<unsigned char>(c));
    return narrow;
}

}  // namespace

ChoiceList ReadChoices(const std::string& list_text, size_t limit) {
    ChoiceList list;
    std::string reports;
    // Points at a local string, so it has to be set back to null before this function returns.
    g_check_reports = &reports;
    const se::CheckHandler previous = se::SetCheckHandler(&CollectCheck);
    try {
        EnumListCursor cursor(Widen(list_text));
        for (cursor.Restart(); !cursor.IsDone(); cursor.Advance()) {
            // Tested before a choice is taken, so a list of exactly `limit` choices is no problem.
            // With a limit of 2 and three choices, two are kept and the problem is set.
            if (list.choices.size() == limit) {
                list.problem = "more than " + std::to_string(limit) + " choices; only the first " +
                               std::to_string(limit) + " are read";
                break;
            }
            const EnumChoice& c = cursor.CurrentChoice();
            list.choices.push_back(Choice{c.index, c.value, Narrow(c.label)});
        }
    } catch (const std::out_of_range&) {
        // Choices read before the throw stay in the list. Catching here also lets the handler be
        // restored below.
        list.problem = "the list reader cannot take this text (a range list needs bounds after \"range\")";
    }
    se::SetCheckHandler(previous);
    g_check_reports = nullptr;
    // Failed checks come first, followed by the reason the walk ended early, if there is one.
    if (!reports.empty()) list.problem = list.problem.empty() ? reports : reports + "; " + list.problem;
    return list;
}

PinTable ReadPinTable(standin::DspHalf& dsp, int32_t limit) {
    PinTable table;
    // The record lives for one step of the walk, so what is needed later is copied into the pin.
    // raw keeps the module's own pointers, while name and value_text hold the characters.
    const int32_t read = WalkDescriptions(dsp, limit, [&table](int32_t i, const SEPinProperties& p) {
        PinInfo pin;
        pin.index = i;
        pin.raw = p;
        // A null name and an empty one are different answers, and the string alone could not tell
        // them apart.
        pin.has_name = p.name != nullptr;
        const std::string described = "pin " + std::to_string(i) + "'s ";
        if (pin.has_name) pin.name = ReadModuleText(p.name, described + "name (DSPOP_DESCRIBE_PIN)");
        pin.has_value_text = p.valueText != nullptr;
        if (pin.has_value_text) pin.value_text = ReadModuleText(p.valueText, described + "value text (DSPOP_DESCRIBE_PIN)");
        if (pin.IsChoice() && pin.has_value_text) pin.list = ReadChoices(pin.value_text);
        table.pins.push_back(std::move(pin));
    });
    // The walk stops at the limit without asking for one more, so reaching it means that the last
    // description asked for was still given.
    table.truncated = read == limit;
    return table;
}

int32_t DspPinCount(const PinTable& table) {
    int32_t count = 0;
    for (const PinInfo& pin : table.pins)
        if (SEGetsDspPin(pin.raw.flags)) ++count;
    return count;
}

const char* PinDirectionName(int32_t code) {
    switch (code) {
        case DR_IN: return "DR_IN";
        case DR_OUT: return "DR_OUT";
        default: return nullptr;
    }
}

std::string PinDirectionShort(int32_t code) {
    switch (code) {
        case DR_IN: return "in";
        case DR_OUT: return "out";
        default: return std::to_string(code);
    }
}

const char* DataTypeName(int32_t code) { return SEDataTypeName(code); }

std::string DataTypeText(int32_t code) {
    const char* name = DataTypeName(code);
    return name ? name : "type " + std::to_string(code);
}

std::vector<std::string> FlagNames(uint32_t flags) {
    std::vector<std::string> names;
    constexpr int kFlagBits = 32;
    // Tests one bit at a time from the lowest: flags 0x9 yield the names of 0x1 and then 0x8. The
    // unsigned 1u keeps the shift to bit 31 well defined.
    for (int bit = 0; bit < kFlagBits; ++bit) {
        const uint32_t mask = 1u << bit;
        if ((flags & mask) == 0) continue;
        const char* name = SEPinFlagName(mask);
        names.push_back(name != nullptr ? name : standin::HexWord(mask));
    }
    return names;
}

std::string FlagText(uint32_t flags) {
    std::string text;
    for (const std::string& name : FlagNames(flags)) {
        if (!text.empty()) text += '|';
        text += name;
    }
    return text.empty() ? "none" : text;
}

}  // namespace toolkit
