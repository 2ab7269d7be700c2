#include "it_enum_list.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>

namespace {

// The next counted value: one more, wrapping from the largest 32-bit value to
// the smallest as two's-complement counting does.
int32_t CountOn(int32_t value) {
    return value == INT32_MAX ? INT32_MIN : value + 1;
}

std::wstring DecimalText(int32_t value) {
    wchar_t text[16];  // "-2147483648" and its NUL fit
    std::swprintf(text, sizeof text / sizeof text[0], L"%d", static_cast<int>(value));
    return text;
}

// Removes the spaces (U+0020 only) before the first and after the last other
// character; a label of nothing but spaces becomes empty.
void TrimSpaces(std::wstring& label) {
    const std::wstring::size_type first = label.find_first_not_of(L' ');
    if (first == std::wstring::npos) { label.clear(); return; }
    label = label.substr(first, label.find_last_not_of(L' ') - first + 1);
}

// White space as the C locale defines it.
bool IsCSpace(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// The value of an ASCII digit or letter as a digit (letters from 10); 36, a
// digit of no radix, for every other character.
int DigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return static_cast<int>(c - L'0');
    if (c >= L'a' && c <= L'z') return static_cast<int>(c - L'a') + 10;
    if (c >= L'A' && c <= L'Z') return static_cast<int>(c - L'A') + 10;
    return 36;
}

// Whether the units at `at` are a surrogate pair: one character beyond 16
// bits, held in two units where wchar_t has 16 bits.
bool IsSurrogatePair(const std::wstring& text, std::wstring::size_type at) {
    if (at + 1 >= text.size()) return false;
    const uint32_t high = static_cast<uint32_t>(text[at]);
    const uint32_t low = static_cast<uint32_t>(text[at + 1]);
    return high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF;
}

}  // namespace

EnumListCursor::EnumListCursor(const std::wstring& list)
    : m_list(list), m_current{-1, 0, std::wstring()}, m_isrange(false), m_start(0), m_last(0) {
    if (m_list.compare(0, 5, L"range") != 0) return;  // list form; a shorter text is one too
    m_isrange = true;
    // The sixth character, whatever it is, separates "range" from the bounds;
    // a character beyond 16 bits is one character, in one unit or in two.
    // substr throws std::out_of_range for a text of exactly five characters.
    const std::wstring bounds = m_list.substr(IsSurrogatePair(m_list, 5) ? 7 : 6);
    const std::wstring::size_type comma = bounds.find(L',');
    const long long p = comma == std::wstring::npos ? -1 : static_cast<long long>(comma);
    m_start = ParseInteger(bounds, 10);  // the conversion stops at the comma, or earlier
    if (SE_CHECK_ID(p != -1, se::check::kRangeComma))
        m_last = ParseInteger(bounds.substr(comma + 1), 10);
    else
        m_last = m_start;  // no high bound given: the single choice of the low bound
}

int32_t EnumListCursor::ChoiceCount() const {
    long long count;
    if (m_isrange) {
        const long long span = static_cast<long long>(m_last) - m_start;
        count = (span < 0 ? -span : span) + 1;
    } else {
        // One more than the commas after the first character.
        count = 1;
        if (m_list.size() > 1) count += std::count(m_list.begin() + 1, m_list.end(), L',');
    }
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

void EnumListCursor::Restart() {
    if (m_isrange) {
        m_current.index = m_start > m_last ? -1 : 0;
        m_current.value = m_start;
        m_current.label = DecimalText(m_start);
    } else {
        m_start = 0;
        ReadItem(0, 0);
    }
}

void EnumListCursor::Advance() {
    const int32_t counted = CountOn(m_current.value);
    if (m_isrange) {
        // The walk ends after the high bound, or when the index could not grow.
        const bool done = IsDone() || m_current.value >= m_last || m_current.index == INT32_MAX;
        m_current.index = done ? -1 : m_current.index + 1;
        m_current.value = counted;
        m_current.label = DecimalText(counted);
    } else if (IsDone() || m_current.index == INT32_MAX) {
        m_current.index = -1;
        m_current.value = counted;
    } else {
        ReadItem(m_current.index + 1, counted);
    }
}

void EnumListCursor::ReadItem(int32_t index, int32_t counted) {
    const std::wstring::size_type length =
        std::min<std::wstring::size_type>(m_list.size(), INT32_MAX);
    const std::wstring::size_type pos = static_cast<std::wstring::size_type>(m_start);
    m_current.value = counted;
    if (pos >= length) {  // past the last item: a comma at the very end yields no choice
        m_current.index = -1;
        return;
    }
    const std::wstring::size_type comma = m_list.find(L',', pos);
    const std::wstring::size_type end = std::min(comma, length);
    std::wstring item = m_list.substr(pos, end - pos);

    // The value follows the first "=", unless the item begins with it. The
    // search runs on the untrimmed item.
    const std::wstring::size_type equals = item.find(L'=');
    if (equals != std::wstring::npos && equals != 0) {
        m_current.value = ParseInteger(item.substr(equals + 1), 10);
        item.erase(equals);
    }
    TrimSpaces(item);
    m_current.label = std::move(item);
    m_current.index = index;
    // One past the ending comma, or past the end of the text.
    m_start = static_cast<int32_t>(std::min<std::wstring::size_type>(end + 1, INT32_MAX));
}

bool EnumListCursor::SeekIndex(int32_t i) {
    for (Restart(); !IsDone(); Advance())
        if (m_current.index == i) return true;
    return false;
}

bool EnumListCursor::SeekValue(int32_t v) {
    for (Restart(); !IsDone(); Advance())
        if (m_current.value == v) return true;
    return false;
}

int32_t EnumListCursor::ValueOrFirst(const std::wstring& list, int32_t v) {
    EnumListCursor cursor(list);
    if (cursor.SeekValue(v)) return v;
    cursor.Restart();
    return cursor.IsDone() ? 0 : cursor.m_current.value;
}

bool EnumListCursor::ContainsValue(const std::wstring& list, int32_t v) {
    return EnumListCursor(list).SeekValue(v);
}

int32_t EnumListCursor::ParseInteger(const std::wstring& text, int radix) {
    if (radix < 0 || radix == 1 || radix > 36) return 0;
    const std::wstring::size_type n = text.size();
    std::wstring::size_type i = 0;
    while (i < n && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    // "0x" or "0X" before a hexadecimal digit introduces radix 16 (radix 0
    // takes it, 16 allows it); a leading 0 otherwise makes radix 0 octal.
    const bool hex_prefix = i + 2 < n && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
                            DigitValue(text[i + 2]) < 16;
    if (radix == 0) radix = hex_prefix ? 16 : (i < n && text[i] == L'0') ? 8 : 10;
    if (radix == 16 && hex_prefix) i += 2;
    // Past the 32-bit range the magnitude stops growing: it stays beyond it.
    long long magnitude = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= radix) break;
        if (magnitude <= static_cast<long long>(INT32_MAX) + 1) magnitude = magnitude * radix + digit;
    }
    return static_cast<int32_t>(std::clamp<long long>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX));
}
