// The input of sem-host run --csv: the input bytes are the CSV text, read by
// CsvInput against a pin table made here (the polar module's pins, and pins
// that reach the other rules: an integer pin, two inputs of one name, a name
// that needs quotes, a choice pin without a list, a pin without a name).
//
// A reading of the text made here, from the rules as the tool's help and
// README state them, gives what must happen: which line is the header, the
// columns it names, the cells of every row, or the one usage error and its
// exact message (the line, the row, the column, the byte, the value cut to
// 60 bytes). The text is read twice, in one piece and in short pieces, and
// both readings must agree with it.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "se_sdk2/se_float_bits.h"
#include "tools/toolkit/csv_input.h"
#include "tools/toolkit/failure.h"

namespace {

using toolkit::PinInfo;
using toolkit::PinTable;

PinInfo MakePin(int32_t index, const char* name, int32_t direction, int32_t datatype, const char* list = nullptr) {
    PinInfo pin;
    pin.index = index;
    pin.raw.direction = direction;
    pin.raw.datatype = datatype;
    pin.has_name = name != nullptr;
    if (name) pin.name = name;
    pin.has_value_text = list != nullptr;
    if (list) {
        pin.value_text = list;
        pin.list = toolkit::ReadChoices(list);
    }
    return pin;
}

const PinTable& Table() {
    static const PinTable table = [] {
        PinTable t;
        t.pins = {MakePin(0, "Angle Mode", DR_IN, DT_CHOICE, "180,360"),
                  MakePin(1, "X", DR_IN, DT_REAL),
                  MakePin(2, "Y", DR_IN, DT_REAL),
                  MakePin(3, "Distance", DR_OUT, DT_REAL),
                  MakePin(4, "Angle", DR_OUT, DT_REAL),
                  MakePin(5, "Distance", DR_IN, DT_REAL),
                  MakePin(6, "Angle", DR_IN, DT_REAL),
                  MakePin(7, "Count", DR_IN, DT_FSAMPLE),
                  MakePin(8, "Twin", DR_IN, DT_REAL),
                  MakePin(9, "Twin", DR_IN, DT_REAL),
                  MakePin(10, "a,\"b\"", DR_IN, DT_CHOICE),
                  MakePin(11, nullptr, DR_IN, DT_REAL)};
        return t;
    }();
    return table;
}

// ---------------------------------------------------------------------------
// The reading made here.

// The name first, then what the pin is and its index (the table's names are
// short and printable).
std::string Label(const PinInfo& pin) {
    const std::string what = std::string(pin.raw.datatype == DT_FSAMPLE ? "audio " : "") +
                             (pin.raw.direction == DR_IN ? "input" : "output");
    const std::string at = "pin " + std::to_string(pin.index);
    if (!pin.has_name || pin.name.empty()) return at + " (" + what + ", no name)";
    return "\"" + pin.name + "\" (" + what + ", " + at + ")";
}

std::string InputList() {
    std::string list;
    for (const PinInfo& pin : Table().pins)
        if (pin.raw.direction == DR_IN)
            list += (list.empty() ? "" : ", ") + std::to_string(pin.index) + " \"" +
                    (pin.has_name ? pin.name : "(no name)") + "\"";
    return list;
}

// A value in messages: in single quotes, control bytes as \xNN, cut after
// 60 bytes with the length stated.
std::string Shown(const std::string& text) {
    std::string out = "'";
    for (size_t i = 0; i < text.size() && i < 60; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            const char* digits = "0123456789ABCDEF";
            out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return text.size() > 60 ? out + "...' (" + std::to_string(text.size()) + " bytes)" : out + "'";
}

bool IsDigits(const std::string& s, size_t from = 0) {
    if (s.size() <= from) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The value of a digit string, saturated above 2^40.
int64_t DigitsValue(const std::string& s, size_t from) {
    int64_t v = 0;
    for (size_t i = from; i < s.size(); ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{1} << 40);
    return v;
}

// A 32-bit integer: an optional sign, then digits. 0 read, 1 not an
// integer, 2 out of range.
int ReadInt(const std::string& s, int32_t* v) {
    const size_t from = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (!IsDigits(s, from)) return 1;
    const int64_t n = s[0] == '-' ? -DigitsValue(s, from) : DigitsValue(s, from);
    if (n > INT32_MAX || n < INT32_MIN) return 2;
    *v = static_cast<int32_t>(n);
    return 0;
}

bool NoCaseIs(const std::string& s, size_t from, const char* word) {
    size_t i = from;
    for (; *word; ++word, ++i)
        if (i >= s.size() || (s[i] | 0x20) != *word) return false;
    return i == s.size();
}

// A float as the tool reads it: an optional '+' (not before another sign),
// an optional '-', then a decimal number with an optional exponent, or inf,
// infinity, nan, nan(chars). Answers the kind: 0 none, 1 decimal, 2 word.
int FloatSyntax(const std::string& s) {
    size_t i = 0;
    if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') i = 1;
    if (i < s.size() && s[i] == '-') ++i;
    if (NoCaseIs(s, i, "inf") || NoCaseIs(s, i, "infinity") || NoCaseIs(s, i, "nan")) return 2;
    if (s.size() > i + 4 && NoCaseIs(s.substr(0, i + 4), i, "nan(") && s.back() == ')') {
        for (size_t k = i + 4; k + 1 < s.size(); ++k) {
            const char c = s[k];
            if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_')) return 0;
        }
        return 2;
    }
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        return IsDigits(s, i) ? 1 : 0;
    }
    return i == s.size() ? 1 : 0;
}

bool HasNonZeroDigit(const std::string& s) {
    for (const char c : s) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

// What a cell must be: exactly `bits`, or (a decimal float) a float next to
// `near`.
struct Cell {
    bool exact = true;
    uint32_t bits = 0;
    double near = 0;
};

// One value for one pin: a cell, or the error's text (after "column N: ").
// A float whose decimal value lies at the edge of the float range may read
// either way: `either` then holds the out-of-range error too.
struct Value {
    std::optional<Cell> cell;
    std::string error;
    bool either = false;
};

Value ReadValue(const PinInfo& pin, const std::string& text) {
    Value v;
    if (text.empty()) {
        v.error = Label(pin) + ": empty value";
        return v;
    }
    if (pin.raw.datatype == DT_REAL) {
        const int kind = FloatSyntax(text);
        if (kind == 0) {
            v.error = Label(pin) + ": " + Shown(text) + " is not a number";
            return v;
        }
        const std::string range_error = Label(pin) + ": " + Shown(text) + " is out of the range of a 32-bit float";
        if (kind == 2) {
            Cell c;
            const size_t at = text.find_first_not_of("+-");
            const bool negative = text.find('-') != std::string::npos && text.find('-') < at;
            if ((text[at] | 0x20) == 'i') {
                c.bits = negative ? 0xFF800000u : 0x7F800000u;
            } else {
                c.exact = false;  // a NaN: any NaN of that sign
                c.bits = negative ? 1u : 0u;
                c.near = NAN;
            }
            v.cell = c;
            return v;
        }
        const std::string number = text[0] == '+' ? text.substr(1) : text;
        errno = 0;
        const double d = std::strtod(number.c_str(), nullptr);
        const double a = std::fabs(d);
        if (std::isinf(d) || (d == 0 && HasNonZeroDigit(number)) || a >= 2.0 * FLT_MAX) {
            v.error = range_error;
            return v;
        }
        Cell c;
        c.exact = false;
        c.near = d;
        v.cell = c;
        // At the edges of the range the rounding of the decimal decides.
        if (a > FLT_MAX || (a > 0 && a < 2.0 * FLT_TRUE_MIN)) {
            v.either = true;
            v.error = range_error;
        }
        return v;
    }
    if (pin.raw.datatype == DT_CHOICE && pin.has_value_text) {
        for (const toolkit::Choice& ch : pin.list.choices)
            if (ch.label == text) {
                v.cell = Cell{true, static_cast<uint32_t>(ch.value), 0};
                return v;
            }
        int32_t n = 0;
        if (ReadInt(text, &n) == 0)
            for (const toolkit::Choice& ch : pin.list.choices)
                if (ch.value == n) {
                    v.cell = Cell{true, static_cast<uint32_t>(n), 0};
                    return v;
                }
        v.error = Label(pin) + ": " + Shown(text) + " is not a choice of the list \"180,360\" (choices: \"180\" = 0, " +
                  "\"360\" = 1)";
        return v;
    }
    int32_t n = 0;
    switch (ReadInt(text, &n)) {
        case 0: v.cell = Cell{true, static_cast<uint32_t>(n), 0}; break;
        case 2: v.error = Label(pin) + ": " + Shown(text) + " is out of the range of a 32-bit integer"; break;
        default: v.error = Label(pin) + ": " + Shown(text) + " is not an integer"; break;
    }
    return v;
}

bool CellMatches(const Cell& want, uint32_t got) {
    if (want.exact) return got == want.bits;
    const float f = se::FloatFromBits(got);
    if (std::isnan(want.near)) return std::isnan(f) && (got >> 31) == want.bits;
    if (!std::isfinite(f)) return false;
    // The float nearest the decimal: no float lies strictly between it and the decimal's value.
    const double g = f;
    if (g == want.near) return true;
    const float toward = std::nextafter(f, g < want.near ? INFINITY : -INFINITY);
    return g < want.near ? static_cast<double>(toward) >= want.near : static_cast<double>(toward) <= want.near;
}

// The fields of a line: commas separate, spaces and tabs around a field are
// dropped, a field that starts with a quote runs to the next lone quote and
// takes "" as a quote; after it only spaces and tabs until the comma.
bool Fields(const std::string& line, std::vector<std::string>* out, std::string* error) {
    out->clear();
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string f;
        if (i < line.size() && line[i] == '"') {
            size_t k = i + 1;
            for (;; ++k) {
                if (k >= line.size()) {
                    *error = "a quoted field has no closing quote";
                    return false;
                }
                if (line[k] != '"') {
                    f += line[k];
                } else if (k + 1 < line.size() && line[k + 1] == '"') {
                    f += '"';
                    ++k;
                } else {
                    break;
                }
            }
            i = k + 1;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < line.size() && line[i] != ',') {
                *error = "text after the closing quote of a field";
                return false;
            }
        } else {
            size_t end = i;
            while (end < line.size() && line[end] != ',') ++end;
            size_t last = end;
            while (last > i && (line[last - 1] == ' ' || line[last - 1] == '\t')) --last;
            f = line.substr(i, last - i);
            i = end;
        }
        out->push_back(f);
        if (i >= line.size()) return true;
        ++i;
    }
}

// The field that holds byte `at`: one more than the commas before it that
// lie outside a quoted field (a quote opens one only at a field's start,
// after spaces and tabs; "" inside it is a quote).
size_t FieldOf(const std::string& line, size_t at) {
    size_t column = 1;
    bool in_quotes = false, at_start = true;
    for (size_t i = 0; i < at; ++i) {
        const char c = line[i];
        if (in_quotes) {
            if (c == '"' && i + 1 < at && line[i + 1] == '"') ++i;
            else if (c == '"') in_quotes = false;
        } else if (c == ',') {
            ++column;
            at_start = true;
        } else if (c == '"' && at_start) {
            in_quotes = true;
            at_start = false;
        } else if (c != ' ' && c != '\t') {
            at_start = false;
        }
    }
    return column;
}

std::string ControlError(const std::string& line, uint64_t number, bool header) {
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (!((c < 0x20 && c != '\t') || c == 0x7F)) continue;
        const char* digits = "0123456789ABCDEF";
        std::string name;
        if (c == 0) name = " (NUL)";
        if (c == 0x0D) name = " (a carriage return inside the line)";
        if (c == 0x1A) name = " (SUB, an old end-of-file mark)";
        if (c == 0x1B) name = " (ESC)";
        if (c == 0x7F) name = " (DEL)";
        return std::string(header ? "--csv: " : "") + "stdin line " + std::to_string(number) +
               (header ? " (the header)" : "") + ", column " + std::to_string(FieldOf(line, i)) + " (byte " +
               std::to_string(i + 1) + " of the line): the control byte 0x" + digits[c >> 4] + digits[c & 15] +
               name + " is not allowed in CSV input";
    }
    return "";
}

bool Blank(const std::string& line) {
    for (const char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// The pin a header field names, or the error.
const PinInfo* Resolve(const std::string& field, std::string* error) {
    const std::vector<PinInfo>& pins = Table().pins;
    if (IsDigits(field)) {
        const int64_t n = DigitsValue(field, 0);
        if (n < static_cast<int64_t>(pins.size())) return &pins[static_cast<size_t>(n)];
        *error = "there is no pin with index " + (field.size() > 60 ? Shown(field) : field) + "; the module has " +
                 std::to_string(pins.size()) + " pins";
        return nullptr;
    }
    std::vector<const PinInfo*> inputs, outputs;
    for (const PinInfo& pin : pins)
        if (pin.has_name && pin.name == field) (pin.raw.direction == DR_IN ? inputs : outputs).push_back(&pin);
    if (inputs.size() == 1) return inputs[0];
    if (inputs.size() > 1)
        *error = "the pin name " + Shown(field) + " is ambiguous: input pins " + std::to_string(inputs[0]->index) +
                 " and " + std::to_string(inputs[1]->index) + " share it; give the index instead";
    else if (!outputs.empty())
        *error = "no input pin is named " + Shown(field) + " (pin " + std::to_string(outputs[0]->index) +
                 " of that name is an output: give its index to set it); input pins: " + InputList();
    else
        *error = "unknown pin " + Shown(field) + "; input pins: " + InputList();
    return nullptr;
}

struct Expected {
    std::string error;  // empty: the input reads to its end
    std::vector<std::string> either_errors;  // errors the last row may also give
    std::vector<const PinInfo*> columns;
    bool header_read = false;
    std::vector<std::vector<Cell>> rows;
};

Expected Read(const std::string& text) {
    Expected x;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = nl + 1;
    }
    size_t n = 0;
    for (;;) {
        if (n == lines.size()) {
            x.error = "--csv: stdin has no header line (the input pin names)";
            return x;
        }
        std::string& line = lines[n];
        if (n == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        ++n;
        x.error = ControlError(line, n, true);
        if (!x.error.empty()) return x;
        if (!Blank(line)) break;
    }
    std::vector<std::string> fields;
    std::string error;
    if (!Fields(lines[n - 1], &fields, &error)) {
        x.error = "--csv: stdin line " + std::to_string(n) + " (the header): " + error;
        return x;
    }
    for (size_t c = 0; c < fields.size(); ++c) {
        const PinInfo* pin = Resolve(fields[c], &error);
        if (!pin) {
            x.error = "--csv: header column " + std::to_string(c + 1) + ": " + error;
            return x;
        }
        for (const PinInfo* other : x.columns)
            if (other == pin) {
                x.error = "--csv: header column " + std::to_string(c + 1) + " " + Shown(fields[c]) + " names " +
                          Label(*pin) + " again";
                return x;
            }
        x.columns.push_back(pin);
    }
    x.header_read = true;
    size_t row = 0;
    for (; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        x.error = ControlError(line, n + 1, false);
        if (!x.error.empty()) return x;
        if (Blank(line)) continue;
        ++row;
        const std::string where = "stdin line " + std::to_string(n + 1) + " (row " + std::to_string(row) + ")";
        if (!Fields(line, &fields, &error)) {
            x.error = where + ": " + error;
            return x;
        }
        if (fields.size() != x.columns.size()) {
            x.error = where + ": " + std::to_string(fields.size()) + " values, but the header names " +
                      std::to_string(x.columns.size()) + " pins";
            return x;
        }
        std::vector<Cell> cells;
        for (size_t c = 0; c < fields.size(); ++c) {
            const Value v = ReadValue(*x.columns[c], fields[c]);
            const std::string err = where + ", column " + std::to_string(c + 1) + ": " + v.error;
            if (!v.cell) {
                x.error = err;
                return x;
            }
            if (v.either) x.either_errors.push_back(err);
            cells.push_back(*v.cell);
        }
        x.rows.push_back(cells);
    }
    return x;
}

// ---------------------------------------------------------------------------
// Reading the text with CsvInput.

unsigned long N(size_t n) { return static_cast<unsigned long>(n); }

struct Source {
    const std::string* text;
    size_t pos;
    size_t piece;  // bytes per read; 0: as many as asked
};

size_t ReadPiece(void* source, char* buffer, size_t size) {
    Source& s = *static_cast<Source*>(source);
    size_t n = s.text->size() - s.pos;
    if (n > size) n = size;
    if (s.piece && n > s.piece) n = s.piece;
    std::memcpy(buffer, s.text->data() + s.pos, n);
    s.pos += n;
    return n;
}

void Check(const std::string& text, const Expected& x, size_t piece) {
    Source source{&text, 0, piece};
    toolkit::CsvInput input(Table(), &ReadPiece, &source);
    std::string error;
    size_t rows = 0;
    bool header_read = false;
    bool relaxed = false;  // the edge of the float range read the other way
    try {
        const std::vector<const PinInfo*>& columns = input.ReadHeader();
        header_read = true;
        FUZZ_REQUIRE(columns == x.columns, "the header names %lu columns, expected %lu", N(columns.size()),
                     N(x.columns.size()));
        std::vector<uint32_t> cells;
        while (input.NextRow(&cells)) {
            FUZZ_REQUIRE(rows < x.rows.size(), "row %lu read, expected %lu rows", N(rows + 1), N(x.rows.size()));
            FUZZ_REQUIRE(cells.size() == x.rows[rows].size(), "row %lu has %lu cells", N(rows + 1), N(cells.size()));
            for (size_t c = 0; c < cells.size(); ++c)
                FUZZ_REQUIRE(CellMatches(x.rows[rows][c], cells[c]), "row %lu column %lu: cell 0x%08X", N(rows + 1),
                             N(c + 1), static_cast<unsigned>(cells[c]));
            ++rows;
        }
    } catch (const toolkit::Failure& f) {
        FUZZ_REQUIRE(f.code == toolkit::kExitUsage, "exit code %d for '%s'", f.code, f.message.c_str());
        error = f.message;
        for (const std::string& e : x.either_errors) relaxed = relaxed || e == error;
    }
    FUZZ_REQUIRE(header_read == x.header_read, "header read %d, expected %d (%s)", header_read, x.header_read,
                 error.c_str());
    if (relaxed) return;
    FUZZ_REQUIRE(error == x.error, "piece %lu: the error\n  '%s'\nexpected\n  '%s'", N(piece), error.c_str(),
                 x.error.c_str());
    FUZZ_REQUIRE(rows == x.rows.size(), "%lu rows read, expected %lu", N(rows), N(x.rows.size()));
    // Every message names the value cut: no message is much longer than the rules allow.
    FUZZ_REQUIRE(error.size() < 600, "a message of %lu bytes", N(error.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Expected x = Read(text);
    Check(text, x, 0);
    Check(text, x, 1 + size % 7);
    return 0;
}
