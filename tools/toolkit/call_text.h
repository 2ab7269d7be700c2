// How sem-host names a call between host and module in its messages:
// "GUIOP_PIN_CHANGED (GUI dispatcher, opcode 7, pin 1)", "makeModule(0,
// MT_DSP)", "the DSP process entry". One form for every command: the module
// guard of info and run writes it from a signal handler (TextLine allocates
// nothing), the validator into the verdict of a rule whose child crashed or
// hung.
#ifndef TOOLS_TOOLKIT_CALL_TEXT_H
#define TOOLS_TOOLKIT_CALL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/call_log.h"

namespace toolkit {

// Room of a line; a longer one is cut.
constexpr size_t kLineBytes = 1024;

// A line of text built without allocating.
class TextLine {
public:
    TextLine& operator<<(const char* text) {
        while (text && *text && len_ + 1 < sizeof buf_) buf_[len_++] = *text++;
        return *this;
    }
    TextLine& Dec(int64_t v) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do digits[n++] = static_cast<char>('0' + u % 10);
        while ((u /= 10) != 0);
        if (negative) *this << "-";
        while (n > 0) {
            const char c[2] = {digits[--n], 0};
            *this << c;
        }
        return *this;
    }
    // The two forms of host/hex.h, written without allocating: an address
    // as standin::Hex writes it ("0x7f3a12c0"), a 32-bit word as
    // standin::HexWord does ("0xC0000005"; a wider value keeps all its digits).
    TextLine& Hex(uint64_t v) { return Digits(v, 1, "0123456789abcdef"); }
    TextLine& HexWord(uint64_t v) { return Digits(v, 8, "0123456789ABCDEF"); }
    const char* data() const { return buf_; }
    size_t size() const { return len_; }

private:
    TextLine& Digits(uint64_t v, int min_digits, const char* digit_chars) {
        char digits[17];
        int n = 0;
        do digits[n++] = digit_chars[v & 15];
        while ((v >>= 4) != 0 || n < min_digits);
        *this << "0x";
        while (n > 0) {
            const char c[2] = {digits[--n], 0};
            *this << c;
        }
        return *this;
    }
    char buf_[kLineBytes] = {};
    size_t len_ = 0;
};

// Appends the name of call `c` (a host call into the module, or a callback).
void DescribeCall(TextLine& line, const standin::Call& c);

// The same, as a string.
std::string CallText(const standin::Call& c);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_CALL_TEXT_H
