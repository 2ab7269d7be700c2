#include "tools/toolkit/csv_input.h"

#include <cstdint>
#include <cstring>

#include "host/hex.h"
#include "tools/toolkit/control_bytes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/pin_names.h"
#include "tools/toolkit/pin_values.h"

namespace toolkit {

namespace {

// What a header may start with and is dropped: the UTF-8 byte order mark.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkSize = sizeof kByteOrderMark - 1;

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The control bytes that a message names.
constexpr unsigned char kSub = 0x1A;
constexpr unsigned char kEsc = 0x1B;
const char* ControlName(unsigned char c) {
    switch (c) {
        case '\0': return " (NUL)";
        case '\r': return " (a carriage return inside the line)";
        case kSub: return " (SUB, an old end-of-file mark)";
        case kEsc: return " (ESC)";
        case kDel: return " (DEL)";
        default: return "";
    }
}

// The column (from 1) of the field that holds byte `at`, split as
// SplitCsvLine splits: a quote opens a quoted field only at the field's start.
size_t ColumnOf(const std::string& line, size_t at) {
    size_t column = 1;
    size_t i = 0;
    for (;;) {
        while (i < at && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < at && line[i] == '"') {
            bool closed = false;
            for (++i; i < at && !closed; ++i) {
                if (line[i] != '"') continue;
                if (i + 1 < at && line[i + 1] == '"') ++i;
                else closed = true;
            }
            if (!closed) return column;
        }
        const void* comma = std::memchr(line.data() + i, ',', at - i);
        if (!comma) return column;
        i = static_cast<size_t>(static_cast<const char*>(comma) - line.data()) + 1;
        ++column;
    }
}

// A usage error for the first control byte of the line (IsControlByte, but
// the tab), naming where it is: the field (as elsewhere, the
// column) and the byte's position in the line.
void RejectControlBytes(const std::string& line, uint64_t line_number, bool header) {
    size_t at = 0;
    for (; at < line.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        if (IsControlByte(c) && c != '\t') break;
    }
    if (at == line.size()) return;
    const unsigned char c = static_cast<unsigned char>(line[at]);
    const std::string where = std::string(header ? "--csv: " : "") + "stdin line " + std::to_string(line_number) +
                              (header ? " (the header)" : "");
    throw UsageError(where + ", column " + std::to_string(ColumnOf(line, at)) + " (byte " + std::to_string(at + 1) +
                     " of the line): the control byte " + standin::HexUpper(c, 2) + ControlName(c) + " is not allowed in CSV input");
}

// Whether `n` bytes read hold a control byte that no line may: all but the
// line feed, the tab and the carriage return. One pass without branches
// over the whole read (vector code), so that the lines of a read without
// one need no look of their own.
bool HoldsRefusedControl(const char* bytes, size_t n) {
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        any |= static_cast<unsigned char>(((c < kFirstPrintable) & (c != '\n') & (c != '\t') & (c != '\r')) | (c == kDel));
    }
    return any != 0;
}

}  // namespace

CsvInput::CsvInput(const PinTable& table, CsvReadFn read, void* source)
    : table_(table), read_(read), source_(source) {}

// One line without its line feed (and without a carriage return before it).
// False at the end of the input when nothing was read. A control byte (but
// the tab and the carriage return, which only the whole line can place) is
// refused as soon as it is read, and a line longer than kMaxCsvLineBytes as
// soon as it passes that: the line never grows past the bound.
bool CsvInput::NextLine(std::string* line, bool header) {
    line->clear();
    bool any = false;
    for (;;) {
        if (pos_ == len_) {
            len_ = read_(source_, buf_, sizeof buf_);
            pos_ = 0;
            if (len_ == 0) break;
            read_control_ = HoldsRefusedControl(buf_, len_);
        }
        any = true;
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        const size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
        const size_t was = line->size();
        const size_t room = kMaxCsvLineBytes + 1 - was;  // the '\r' before the line feed may follow
        line->append(start, n < room ? n : room);
        bool control = false;
        for (size_t i = was; i < line->size() && read_control_; ++i) {
            const unsigned char c = static_cast<unsigned char>((*line)[i]);
            control = control || (IsControlByte(c) && c != '\t' && c != '\r');
        }
        if (control) {
            std::string seen = *line;
            if (header && line_number_ == 0 && seen.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0)
                seen.erase(0, kByteOrderMarkSize);
            RejectControlBytes(seen, line_number_ + 1, header);
        }
        if (n > room)
            throw UsageError(std::string(header ? "--csv: " : "") + "stdin line " + std::to_string(line_number_ + 1) +
                             (header ? " (the header)" : "") + " is longer than " +
                             std::to_string(kMaxCsvLineBytes) + " bytes, the longest line the CSV input takes");
        pos_ += n;
        if (nl) {
            ++pos_;
            break;
        }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (line->size() > kMaxCsvLineBytes)
        throw UsageError(std::string(header ? "--csv: " : "") + "stdin line " + std::to_string(line_number_ + 1) +
                         (header ? " (the header)" : "") + " is longer than " + std::to_string(kMaxCsvLineBytes) +
                         " bytes, the longest line the CSV input takes");
    return any;
}

const std::vector<const PinInfo*>& CsvInput::ReadHeader() {
    do {
        if (!NextLine(&line_, true)) throw UsageError("--csv: stdin has no header line (the input pin names)");
        if (line_number_ == 0 && line_.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0)
            line_.erase(0, kByteOrderMarkSize);
        ++line_number_;
        RejectControlBytes(line_, line_number_, true);
    } while (IsBlank(line_));
    if (!SplitCsvLine(line_, &fields_, &error_))
        throw UsageError("--csv: stdin line " + std::to_string(line_number_) + " (the header): " + error_);
    columns_.clear();
    for (size_t c = 0; c < fields_.views.size(); ++c) {
        const PinInfo* pin = nullptr;
        try {
            pin = &ResolveInputPin(table_, std::string(fields_.views[c]));
        } catch (const Failure& f) {
            throw UsageError("--csv: header column " + std::to_string(c + 1) + ": " + f.message);
        }
        for (const PinInfo* other : columns_)
            if (other == pin)
                throw UsageError("--csv: header column " + std::to_string(c + 1) + " " + QuotedCut(std::string(fields_.views[c])) +
                                 " names " + PinLabel(*pin) + " again");
        columns_.push_back(pin);
    }
    return columns_;
}

namespace {

// The first byte of [at, end) that ends a plain row's value: one of
// ',' (0x2C) or below, the line feed and the comma among them; `end` for
// none. A word at a time where the bytes of a word are in the order of
// memory (a little-endian processor): the lowest byte below 0x2D is told
// exactly by the borrow trick (a byte of 0x80 or more never is).
const char* ValueEnd(const char* at, const char* end) {
    constexpr unsigned char kStop = 0x2D;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kOnes = ~uint64_t{0} / 255, kHigh = kOnes * 0x80;
    for (; end - at >= 8; at += 8) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        const uint64_t below = (word - kOnes * kStop) & ~word & kHigh;
        if (below != 0) return at + __builtin_ctzll(below) / 8;
    }
#endif
    for (; at != end; ++at)
        if (static_cast<unsigned char>(*at) < kStop) return at;
    return end;
}

}  // namespace

// The common row in one pass over the read buffer, without copying it: a
// line wholly in the buffer, of a read without a control byte, of values
// without a byte below ',' (no quote, space, tab, carriage return, '+')
// and the commas between them, one value per column, each of which its pin
// takes. Anything else (a line that goes on in the next read, a blank line,
// such a byte, a value count or a value that is wrong) is left as it is,
// nothing taken, for NextRow's whole rules, which read such a row the same
// way or name what is wrong with it.
bool CsvInput::NextPlainRow(std::vector<uint32_t>* cells) {
    if (read_control_ || pos_ == len_ || columns_.empty()) return false;
    const char* const start = buf_ + pos_;
    const char* const end = buf_ + len_;
    if (*start == '\n') return false;  // a blank line
    cells->resize(columns_.size());
    size_t column = 0;
    const char* value = start;
    for (const char* at = start;; ++at) {
        at = ValueEnd(at, end);
        if (at == end || (*at != ',' && *at != '\n')) return false;  // in the next read, or for the whole rules
        if (column == columns_.size() ||
            !ParsePinValue(*columns_[column], std::string_view(value, static_cast<size_t>(at - value)),
                           &(*cells)[column], &error_))
            return false;
        ++column;
        value = at + 1;
        if (*at == ',') continue;
        if (column != columns_.size()) return false;
        pos_ = static_cast<size_t>(at + 1 - buf_);
        ++line_number_;
        ++row_;
        return true;
    }
}

bool CsvInput::NextRow(std::vector<uint32_t>* cells) {
    if (NextPlainRow(cells)) return true;
    do {
        if (!NextLine(&line_, false)) return false;
        ++line_number_;
        // NextLine refused every other control byte: a carriage return
        // inside the line is left.
        if (std::memchr(line_.data(), '\r', line_.size()) != nullptr) RejectControlBytes(line_, line_number_, false);
    } while (IsBlank(line_));
    ++row_;
    // Named only when something is wrong with the row.
    auto where = [&] { return "stdin line " + std::to_string(line_number_) + " (row " + std::to_string(row_) + ")"; };
    if (!SplitCsvLine(line_, &fields_, &error_)) throw UsageError(where() + ": " + error_);
    if (fields_.views.size() != columns_.size())
        throw UsageError(where() + ": " + std::to_string(fields_.views.size()) + " values, but the header names " +
                         std::to_string(columns_.size()) + " pins");
    cells->resize(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c)
        if (!ParsePinValue(*columns_[c], fields_.views[c], &(*cells)[c], &error_))
            throw UsageError(where() + ", column " + std::to_string(c + 1) + ": " + error_);
    return true;
}

bool SplitCsvLine(const std::string& line, CsvFields* fields, std::string* error) {
    // Views of the line; a quoted field, its "" made one quote, is copied
    // into `unquoted`, which is never longer than the line (reserved: its
    // views stay valid). The previous line's room is reused: no allocation
    // per field or per line of the same length.
    std::vector<std::string_view>& views = fields->views;
    std::string& unquoted = fields->unquoted;
    views.clear();
    unquoted.clear();
    unquoted.reserve(line.size());
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < n && line[i] == '"') {
            const size_t from = unquoted.size();
            ++i;
            for (;;) {
                if (i >= n) {
                    *error = "a quoted field has no closing quote";
                    return false;
                }
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        unquoted += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                unquoted += line[i++];
            }
            views.emplace_back(unquoted.data() + from, unquoted.size() - from);
            while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i < n && line[i] != ',') {
                *error = "text after the closing quote of a field";
                return false;
            }
        } else {
            const void* comma = std::memchr(line.data() + i, ',', n - i);
            const size_t end = comma ? static_cast<size_t>(static_cast<const char*>(comma) - line.data()) : n;
            size_t last = end;
            while (last > i && (line[last - 1] == ' ' || line[last - 1] == '\t')) --last;
            views.emplace_back(line.data() + i, last - i);
            i = end;
        }
        if (i >= n) return true;
        ++i;  // the comma
    }
}

}  // namespace toolkit
