// Arbitrary list texts through every operation of EnumListCursor, the
// class-level ones included, against a reading of the text made here
// independently of the cursor.
//
// Input: the text, one character per byte; the byte 0xFE takes the next two
// bytes as one character (so wide characters beyond 0xFF occur too).
//
// Range texts can name up to 2^32 choices. Walks are full only for ranges of
// at most kWalkLimit choices; wider ranges get their count, the first
// kWalkLimit choices and the seeks that end within them.
#include <cwchar>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "se_sdk2/it_enum_list.h"

namespace {

constexpr int64_t kWalkLimit = 512;

struct Choice {
    int32_t index;
    int32_t value;
    std::wstring label;
};

// wcstol in the C locale, limited to 32 bits: ASCII white space and digits
// only, whatever the platform's C library and wchar_t would make of the rest.
int32_t Parse(const std::wstring& text, int radix) {
    if (radix < 0 || radix == 1 || radix > 36) return 0;
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'z') return c - L'a' + 10;
        if (c >= L'A' && c <= L'Z') return c - L'A' + 10;
        return 99;
    };
    size_t i = 0;
    while (i < text.size() && std::wstring(L" \t\n\v\f\r").find(text[i]) != std::wstring::npos) ++i;
    int64_t sign = 1;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) sign = text[i++] == L'-' ? -1 : 1;
    const std::wstring rest = text.substr(i);
    const bool hex = rest.size() >= 3 && rest[0] == L'0' && (rest[1] | 0x20) == L'x' && digit(rest[2]) < 16;
    if (radix == 0) radix = hex ? 16 : (!rest.empty() && rest[0] == L'0') ? 8 : 10;
    if (radix == 16 && hex) i += 2;
    int64_t n = 0;
    for (; i < text.size() && digit(text[i]) < radix; ++i) {
        n = n * radix + digit(text[i]);
        if (n > (int64_t{1} << 40)) n = int64_t{1} << 40;
    }
    n *= sign;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

int32_t Next(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }

std::wstring Decimal(int32_t v) {
    // Built by hand rather than with the C library's formatting.
    int64_t n = v;
    const bool negative = n < 0;
    if (negative) n = -n;
    std::wstring digits;
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + n % 10));
        n /= 10;
    } while (n != 0);
    return negative ? L"-" + digits : digits;
}

std::wstring TrimSpaces(const std::wstring& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && s[b] == L' ') ++b;
    while (e > b && s[e - 1] == L' ') --e;
    return s.substr(b, e - b);
}

// What the text should give.
struct Expected {
    bool throws = false;      // exactly "range"
    bool range = false;
    bool comma_missing = false;  // range form without a comma after the sixth character
    int32_t low = 0;
    int32_t high = 0;
    int32_t count = 0;          // ChoiceCount
    bool complete = true;       // `choices` holds the whole walk
    std::vector<Choice> choices;
    int32_t done_value = 0;     // the counted value once the walk is done
};

Expected Read(const std::wstring& text) {
    Expected x;
    if (text == L"range") {
        x.throws = true;
        return x;
    }
    x.range = text.size() >= 5 && text.compare(0, 5, L"range") == 0;
    if (x.range) {
        // One separator character; a surrogate pair is one.
        const bool pair = text.size() > 6 && text[5] >= 0xD800 && text[5] <= 0xDBFF && text[6] >= 0xDC00 &&
                          text[6] <= 0xDFFF;
        const std::wstring r = text.substr(pair ? 7 : 6);
        size_t comma = std::wstring::npos;
        for (size_t i = 0; i < r.size(); ++i)
            if (r[i] == L',') { comma = i; break; }
        x.comma_missing = comma == std::wstring::npos;
        x.low = Parse(r, 10);
        x.high = x.comma_missing ? x.low : Parse(r.substr(comma + 1), 10);
        int64_t span = static_cast<int64_t>(x.high) - x.low;
        if (span < 0) span = -span;
        x.count = span + 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(span + 1);
        const int64_t walk = x.low > x.high ? 0 : static_cast<int64_t>(x.high) - x.low + 1;
        x.complete = walk <= kWalkLimit;
        const int64_t n = x.complete ? walk : kWalkLimit;
        for (int64_t k = 0; k < n; ++k) {
            const int32_t v = static_cast<int32_t>(x.low + k);
            x.choices.push_back({static_cast<int32_t>(k), v, Decimal(v)});
        }
        x.done_value = x.complete ? (walk == 0 ? x.low : Next(x.high)) : 0;
        return x;
    }
    // List form. The count: one more than the commas from the last character
    // down to the second.
    int64_t commas = 0;
    for (size_t i = text.size(); i > 1; --i)
        if (text[i - 1] == L',') ++commas;
    x.count = static_cast<int32_t>(1 + commas);
    // The walk.
    size_t pos = 0;
    int32_t value = -1;
    int32_t index = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != L',') ++end;
        std::wstring item = text.substr(pos, end - pos);
        value = Next(value);
        size_t eq = std::wstring::npos;
        for (size_t i = 0; i < item.size(); ++i)
            if (item[i] == L'=') { eq = i; break; }
        if (eq != std::wstring::npos && eq != 0) {
            value = Parse(item.substr(eq + 1), 10);
            item = item.substr(0, eq);
        }
        x.choices.push_back({index++, value, TrimSpaces(item)});
        pos = end + 1;
    }
    x.done_value = Next(value);
    return x;
}

// The current record, read without tripping the done check.
const EnumChoice& Peek(const EnumListCursor& c) {
    const long before = fuzz::CheckCounter::Of(se::check::kChoiceNotDone);
    const EnumChoice& r = c.CurrentChoice();
    const long reports = fuzz::CheckCounter::Of(se::check::kChoiceNotDone) - before;
    FUZZ_REQUIRE(reports == (c.IsDone() ? 1 : 0), "CurrentChoice reported %ld times, done %d", reports,
                 c.IsDone());
    return r;
}

void RequireOn(const EnumListCursor& c, const Choice& want, const char* what) {
    FUZZ_REQUIRE(!c.IsDone(), "%s: done, expected choice %d", what, want.index);
    const EnumChoice& got = Peek(c);
    FUZZ_REQUIRE(got.index == want.index && got.value == want.value && got.label == want.label,
                 "%s: on (%d, %d, %ls), expected (%d, %d, %ls)", what, got.index, got.value, got.label.c_str(),
                 want.index, want.value, want.label.c_str());
}

void RequireDone(const EnumListCursor& c, const char* what) {
    FUZZ_REQUIRE(c.IsDone(), "%s: not done", what);
    FUZZ_REQUIRE(Peek(c).index == -1, "%s: done with index %d", what, Peek(c).index);
}

// Walks from Restart, comparing every step. A complete walk must end right
// after the last expected choice.
void Walk(EnumListCursor& c, const Expected& x) {
    c.Restart();
    for (const Choice& want : x.choices) {
        RequireOn(c, want, "walk");
        c.Advance();
    }
    if (!x.complete) return;
    RequireDone(c, "walk end");
    FUZZ_REQUIRE(Peek(c).value == x.done_value, "done value %d, expected %d", Peek(c).value, x.done_value);
    // Done stays done; the counted value moves on by one each time, and in the
    // range form the label follows it.
    int32_t v = x.done_value;
    for (int k = 0; k < 2; ++k) {
        c.Advance();
        v = Next(v);
        RequireDone(c, "advance when done");
        FUZZ_REQUIRE(Peek(c).value == v, "value %d after done, expected %d", Peek(c).value, v);
        if (x.range) FUZZ_REQUIRE(Peek(c).label == Decimal(v), "label %ls after done", Peek(c).label.c_str());
    }
}

// The index of the first expected choice with value v, -1 when none; -2 when
// the answer lies beyond what was read of a wide range.
int64_t FirstWithValue(const Expected& x, int32_t v) {
    for (const Choice& ch : x.choices)
        if (ch.value == v) return ch.index;
    return x.complete ? -1 : -2;
}

void CheckSeekValue(EnumListCursor& c, const Expected& x, int32_t v) {
    const int64_t at = FirstWithValue(x, v);
    if (at == -2) return;  // would walk a wide range to its end
    const bool found = c.SeekValue(v);
    FUZZ_REQUIRE(found == (at >= 0), "SeekValue(%d) answered %d", v, found);
    if (found) {
        RequireOn(c, x.choices[static_cast<size_t>(at)], "SeekValue");
        FUZZ_REQUIRE(Peek(c).value == v, "SeekValue(%d) stopped on value %d", v, Peek(c).value);
    } else {
        RequireDone(c, "failed SeekValue");
    }
}

void CheckSeekIndex(EnumListCursor& c, const Expected& x, int32_t i) {
    const bool known = i >= 0 && static_cast<size_t>(i) < x.choices.size();
    if (!known && !x.complete) return;  // would walk a wide range to its end
    const bool found = c.SeekIndex(i);
    FUZZ_REQUIRE(found == known, "SeekIndex(%d) answered %d", i, found);
    if (found) {
        RequireOn(c, x.choices[static_cast<size_t>(i)], "SeekIndex");
        // The walk goes on from there.
        c.Advance();
        const size_t next = static_cast<size_t>(i) + 1;
        if (next < x.choices.size()) RequireOn(c, x.choices[next], "after SeekIndex");
        else if (x.complete) RequireDone(c, "after last SeekIndex");
    } else {
        RequireDone(c, "failed SeekIndex");
    }
}

void CheckClassLevel(const std::wstring& text, const Expected& x, int32_t v) {
    const int64_t at = FirstWithValue(x, v);
    if (at == -2) return;
    const long before = fuzz::CheckCounter::Of(se::check::kRangeComma);
    const bool contains = EnumListCursor::ContainsValue(text, v);
    const int32_t value = EnumListCursor::ValueOrFirst(text, v);
    const long reports = fuzz::CheckCounter::Of(se::check::kRangeComma) - before;
    FUZZ_REQUIRE(contains == (at >= 0), "ContainsValue(%d) answered %d", v, contains);
    const int32_t want = at >= 0 ? v : x.choices.empty() ? 0 : x.choices[0].value;
    FUZZ_REQUIRE(value == want, "ValueOrFirst(%d) answered %d, expected %d", v, value, want);
    FUZZ_REQUIRE(reports == (x.comma_missing ? 2 : 0), "class-level calls reported %ld times", reports);
}

std::wstring Decode(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 2 < size) {
            text.push_back(static_cast<wchar_t>((data[i + 1] << 8) | data[i + 2]));
            i += 2;
        } else {
            text.push_back(static_cast<wchar_t>(data[i]));
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CheckCounter::Install();
    fuzz::CheckCounter::Reset();
    const std::wstring text = Decode(data, size);
    const Expected x = Read(text);

    // ParseInteger is the C locale's conversion in every radix it knows.
    for (int radix : {0, 2, 8, 10, 16, 36})
        FUZZ_REQUIRE(EnumListCursor::ParseInteger(text, radix) == Parse(text, radix), "ParseInteger radix %d",
                     radix);

    // Construction: throws exactly for "range", reports the missing comma.
    bool threw = false;
    try {
        EnumListCursor probe(text);
    } catch (const std::out_of_range&) {
        threw = true;
    }
    FUZZ_REQUIRE(threw == x.throws, "constructor threw %d", threw);
    if (x.throws) {
        bool contains_threw = false;
        bool value_threw = false;
        try { EnumListCursor::ContainsValue(text, 0); } catch (const std::out_of_range&) { contains_threw = true; }
        try { EnumListCursor::ValueOrFirst(text, 0); } catch (const std::out_of_range&) { value_threw = true; }
        FUZZ_REQUIRE(contains_threw && value_threw, "class-level calls on \"range\" did not throw");
        return 0;
    }
    FUZZ_REQUIRE(fuzz::CheckCounter::Of(se::check::kRangeComma) == (x.comma_missing ? 1 : 0), "p != -1 reported %ld times",
                 fuzz::CheckCounter::Of(se::check::kRangeComma));

    EnumListCursor c(text);
    // Before the first Restart the cursor reports done.
    FUZZ_REQUIRE(c.IsDone(), "a new cursor is not done");
    FUZZ_REQUIRE(c.ChoiceCount() == x.count, "ChoiceCount %d, expected %d", c.ChoiceCount(), x.count);

    Walk(c, x);
    FUZZ_REQUIRE(c.ChoiceCount() == x.count, "ChoiceCount moved after a walk");

    // A copy taken in the middle of a walk walks on the same way.
    if (x.choices.size() >= 2) {
        c.Restart();
        c.Advance();
        EnumListCursor copy(c);
        for (size_t k = 1; k < x.choices.size() && k < 64; ++k) {
            RequireOn(copy, x.choices[k], "copy");
            RequireOn(c, x.choices[k], "original");
            copy.Advance();
            c.Advance();
        }
    }

    // Seeks by index.
    const int32_t n = static_cast<int32_t>(x.choices.size());
    for (int32_t i : {-1, 0, 1, n - 1, n, n + 1, INT32_MIN, INT32_MAX}) CheckSeekIndex(c, x, i);

    // Seeks by value: every value that occurs (the first few), their
    // neighbours, and the edges.
    std::vector<int32_t> values = {0, -1, 1, INT32_MIN, INT32_MAX};
    for (size_t k = 0; k < x.choices.size() && k < 4; ++k) {
        const int32_t v = x.choices[k].value;
        values.push_back(v);
        values.push_back(Next(v));
        values.push_back(static_cast<int32_t>(static_cast<uint32_t>(v) - 1u));
    }
    if (!x.choices.empty()) values.push_back(x.choices.back().value);
    // The class-level operations build their own cursor; a few values
    // suffice for them.
    for (size_t k = 0; k < values.size(); ++k) {
        CheckSeekValue(c, x, values[k]);
        if (k % 3 == 0 || k + 1 == values.size()) CheckClassLevel(text, x, values[k]);
    }
    FUZZ_REQUIRE(fuzz::CheckCounter::Of(se::kEnumListSource, 0) == 0, "an exception escaped");
    return 0;
}
