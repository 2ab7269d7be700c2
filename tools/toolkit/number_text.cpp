#include "tools/toolkit/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "tools/toolkit/failure.h"

namespace toolkit {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the digits from `at`.
size_t SkipDigits(const std::string& text, size_t at) {
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at;
}

// Whether `text` has the form of a real number (number_text.h).
bool IsRealNumber(const std::string& text) {
    size_t at = SkipDigits(text, 0);
    size_t digits = at;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = SkipDigits(text, at + 1);
        digits += fraction - (at + 1);
        at = fraction;
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t exponent = SkipDigits(text, at);
        if (exponent == at) return false;
        at = exponent;
    }
    return at == text.size();
}

[[noreturn]] void Refuse(const std::string& option, const std::string& text, const std::string& takes) {
    throw UsageError(option + " " + takes + ", not " + QuotedCut(text));
}

}  // namespace

bool ReadWholeNumber(const std::string& text, uint64_t* value) {
    if (text.empty() || SkipDigits(text, 0) != text.size()) return false;
    const char* end = text.c_str() + text.size();
    const auto read = std::from_chars(text.c_str(), end, *value);
    return read.ec == std::errc() && read.ptr == end;
}

bool ReadRealNumber(const std::string& text, double* value) {
    if (!IsRealNumber(text)) return false;
    const char* end = text.c_str() + text.size();
    const auto read = std::from_chars(text.c_str(), end, *value, std::chars_format::general);
    return read.ec == std::errc() && read.ptr == end;
}

bool ReadSampleTime(const std::string& text, int rate, uint64_t* sample) {
    if (!text.empty() && text.back() == 's') {
        double seconds = 0;
        if (rate <= 0 || !ReadRealNumber(text.substr(0, text.size() - 1), &seconds)) return false;
        const double at = std::round(seconds * rate);
        if (!(at < 9223372036854775808.0)) return false;  // 2^63
        *sample = static_cast<uint64_t>(at);
        return true;
    }
    uint64_t v = 0;
    if (!ReadWholeNumber(text, &v) || v > (uint64_t{1} << 63)) return false;
    *sample = v;
    return true;
}

uint64_t WholeNumberOption(const std::string& option, const std::string& text, uint64_t low, uint64_t high,
                           const std::string& takes) {
    uint64_t v = 0;
    if (!ReadWholeNumber(text, &v) || v < low || v > high) Refuse(option, text, takes);
    return v;
}

double RealNumberOption(const std::string& option, const std::string& text, double low, LowBound low_bound,
                        double high, const std::string& takes) {
    double v = 0;
    if (!ReadRealNumber(text, &v) || v < low || (v == low && low_bound == LowBound::Refused) || v > high)
        Refuse(option, text, takes);
    return v;
}

}  // namespace toolkit
