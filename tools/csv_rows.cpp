/*
 * Runs a module over CSV input read as raw bytes. A line goes through the reader, the control byte
 * check, the blank line test and the splitter, in that order; the header then yields the pin
 * columns, and later rows yield cells that are stored and notified where they differ from what the
 * GUI half holds. Calls into the DSP and GUI halves to open, start or notify are announced just
 * before they are made. Output rows are appended to stdout, and input errors found after the
 * header flush it before they throw, so finished rows are not lost.
 */
#include "tools/csv_rows.h"

#include <cstdint>
#include <cstring>

#include "tools/failure.h"
#include "tools/module_guard.h"
#include "tools/output.h"
#include "tools/pin_values.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace semhost {

namespace {

// Lines of the input as bytes: every byte, NUL included, reaches the checks.
class LineReader {
public:
    explicit LineReader(FILE* in) : in_(in) {}
    // One line without its line feed (and without a carriage return before
    // it). False at the end of the input when nothing was read.
    bool Next(std::string* line) {
        line->clear();
        bool any = false;
        for (;;) {
            // Refills when the block is used up. A line that crosses the end of a block keeps what
            // was appended so far and goes on with the next block.
            if (pos_ == len_) {
                len_ = std::fread(buf_, 1, sizeof buf_, in_);
                pos_ = 0;
                // Zero bytes mean the end of the input or a read error; RunCsv asks ferror which
                // it was. A last line without a line feed is still returned, because `any` is
                // already set.
                if (len_ == 0) break;
            }
            any = true;
            const char* start = buf_ + pos_;
            // The search goes by length and not by terminator, so a NUL byte does not end it
            // early.
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            // The length leaves out the line feed: for "ab\ncd" n is 2, pos_ moves to 2 and then
            // past the line feed to 3, where the next line starts.
            const size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
            line->append(start, n);
            pos_ += n;
            if (nl) {
                ++pos_;
                break;
            }
        }
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return any;
    }

private:
    // Borrowed and not closed here. The reader takes in whole blocks ahead of the current line, so
    // other code reading the same stream would miss bytes.
    FILE* in_;
    char buf_[64 * 1024];
    // The unread bytes are those from pos_ up to len_; equal values, as at the start, mean that a
    // refill is due.
    size_t pos_ = 0, len_ = 0;
};

// True for an empty line as well, and for one made of spaces and tabs.
bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The names begin with a space so that they can follow the hex value directly; other control bytes
// get an empty string and are shown by their value alone.
const char* ControlName(unsigned char c) {
    switch (c) {
        case 0x00: return " (NUL)";
        case 0x0D: return " (a carriage return inside the line)";
        case 0x1A: return " (SUB, an old end-of-file mark)";
        case 0x1B: return " (ESC)";
        case 0x7F: return " (DEL)";
        default: return "";
    }
}

// A usage error for the first control byte of the line (any byte below 0x20
// but the tab, and DEL), naming where it is: the field (as elsewhere, the
// column) and the byte's position in the line.
void RejectControlBytes(const std::string& line, uint64_t line_number, bool header) {
    size_t at = 0;
    for (; at < line.size(); ++at) {
        // Without the cast, a platform with signed char would see the bytes of UTF-8 text from
        // 0x80 up as negative, and so below 0x20.
        const unsigned char c = static_cast<unsigned char>(line[at]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) break;
    }
    if (at == line.size()) return;
    size_t column = 1;
    bool quoted = false;
    // Commas inside quotes do not count, and a doubled quote flips the flag twice and so changes
    // nothing. In "a,b", followed by ESC, the ESC is in column 2 and is byte 7 of the line.
    for (size_t i = 0; i < at; ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ',' && !quoted) ++column;
    }
    const unsigned char c = static_cast<unsigned char>(line[at]);
    // The text is four characters and a terminator, which fits.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    FlushStdout();
    const std::string where = std::string(header ? "--csv: " : "") + "stdin line " + std::to_string(line_number) +
                              (header ? " (the header)" : "");
    throw UsageError(where + ", column " + std::to_string(column) + " (byte " + std::to_string(at + 1) +
                     " of the line): the control byte " + hex + ControlName(c) + " is not allowed in CSV input");
}

}  // namespace

// Reads the line once from left to right, with `i` at the next unread character. Blanks outside
// quotes are dropped and a doubled quote becomes one: "x ""y""" , z gives x "y" and z. When it
// fails, `error` is set and `fields` ends with the field that was being read.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields, std::string* error) {
    // The strings of the previous line are reused: no allocation per field.
    size_t count = 0;
    // A later call can move the strings as the vector grows, so a reference is used for the
    // current field only.
    auto next = [&]() -> std::string& {
        if (count == fields->size()) fields->emplace_back();
        std::string& field = (*fields)[count++];
        field.clear();
        return field;
    };
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string& field = next();
        if (i < n && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= n) {
                    *error = "a quoted field has no closing quote";
                    // Without this, fields of a longer earlier line would stay behind the ones of
                    // this line.
                    fields->resize(count);
                    return false;
                }
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
            // After a closing quote only blanks may come before the comma or the end, so "a"b is
            // refused rather than joined.
            if (i < n && line[i] != ',') {
                *error = "text after the closing quote of a field";
                fields->resize(count);
                return false;
            }
        } else {
            const size_t comma = line.find(',', i);
            const size_t end = comma == std::string::npos ? n : comma;
            size_t last = end;
            while (last > i && (line[last - 1] == ' ' || line[last - 1] == '\t')) --last;
            field.assign(line, i, last - i);
            i = end;
        }
        // A comma at the end of the line leads to one more pass, which adds an empty field: "1,2,"
        // has three fields and fails the count against a header of two.
        if (i >= n) {
            fields->resize(count);
            return true;
        }
        ++i;  // the comma
    }
}

// The counterpart of SplitCsvLine for pin names: text with a separator, a quote, a line break or
// outer blanks is quoted so that it reads back unchanged, as a,b becomes "a,b".
std::string CsvField(const std::string& text) {
    const bool plain = text.find_first_of(",\"\r\n") == std::string::npos && !text.empty() &&
                       text.front() != ' ' && text.back() != ' ' && text.front() != '\t' && text.back() != '\t';
    if (plain) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

int RunCsv(ModuleSession& session, FILE* in) {
    const PinTable& table = session.pins();
    std::string line;
    std::vector<std::string> fields;
    std::string error;
    uint64_t line_number = 0;
#if defined(_WIN32)
    // Has to come before the first read: in text mode the Windows runtime turns CR LF into LF and
    // treats 0x1A as the end of the file, so those bytes would never reach the checks.
    _setmode(_fileno(in), _O_BINARY);  // every byte, 0x1A and CR included
#endif
    LineReader reader(in);

    // The header: input pins, each once; a UTF-8 byte order mark before it is dropped.
    do {
        if (!reader.Next(&line)) throw UsageError("--csv: stdin has no header line (the input pin names)");
        // Looked for on the first line alone, before the counter moves on. It is removed before
        // the control byte check, so byte positions in that line count from after the mark. A line
        // shorter than three bytes simply does not match.
        if (line_number == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        ++line_number;
        // Runs before the blank test and the split, so an error names the byte itself rather than
        // an unknown pin.
        RejectControlBytes(line, line_number, true);
    } while (IsBlank(line));
    if (!SplitCsvLine(line, &fields, &error))
        throw UsageError("--csv: stdin line " + std::to_string(line_number) + " (the header): " + error);
    std::vector<const PinInfo*> columns;
    for (size_t c = 0; c < fields.size(); ++c) {
        const PinInfo* pin = nullptr;
        try {
            pin = &ResolveInputPin(table, fields[c]);
        } catch (const Failure& f) {
            throw UsageError("--csv: header column " + std::to_string(c + 1) + ": " + f.message);
        }
        // Different spellings of one pin resolve to the same address, so the second is caught even
        // when the texts differ.
        for (const PinInfo* other : columns)
            if (other == pin)
                throw UsageError("--csv: header column " + std::to_string(c + 1) + " " + Quoted(fields[c]) +
                                 " names " + PinLabel(*pin) + " again");
        columns.push_back(pin);
    }
    std::vector<const PinInfo*> outputs;
    for (const PinInfo& pin : table.pins)
        if (pin.IsOutput()) outputs.push_back(&pin);

    sehost::GuiHalf& gui = session.gui();
    sehost::Host& host = session.host();
    // An announcement describes the call right after it. The two must stay together and agree on
    // half, opcode and index.
    AnnounceModuleCall(sehost::Half::Dsp, sehost::Entry::Dispatcher, DSPOP_OPEN, 0);
    session.dsp().Open();
    AnnounceModuleCall(sehost::Half::Gui, sehost::Entry::Dispatcher, GUIOP_START, 0);
    gui.Start();

    std::string row_text;
    for (size_t o = 0; o < outputs.size(); ++o) {
        const PinInfo& pin = *outputs[o];
        // Outputs that share a name are told apart by their index: "Name[3]".
        std::string name = pin.DisplayName();
        bool shared = false;
        // The pin itself is left out of the comparison, or every name would count as shared.
        for (const PinInfo* other : outputs) shared = shared || (other != &pin && other->DisplayName() == name);
        if (shared) name += "[" + std::to_string(pin.index) + "]";
        row_text += (o ? "," : "") + CsvField(name);
    }
    row_text += '\n';
    AppendStdout(row_text);

    // One cell for each column, reused for all rows; a row overwrites the whole vector before any
    // cell of it is used.
    std::vector<uint32_t> cells(columns.size());
    uint64_t row = 0;
    host.ClearLog();
    while (reader.Next(&line)) {
        ++line_number;
        RejectControlBytes(line, line_number, false);
        if (IsBlank(line)) continue;
        ++row;
        // Named only when something is wrong with the row.
        auto where = [&] { return "stdin line " + std::to_string(line_number) + " (row " + std::to_string(row) + ")"; };
        // The whole row is read before the module sees any of it.
        if (!SplitCsvLine(line, &fields, &error)) {
            FlushStdout();
            throw UsageError(where() + ": " + error);
        }
        // Equal counts are what allow the loops below to use one index for columns, fields and
        // cells. Blank lines are skipped earlier, so with a single column an empty value has to be
        // written as a pair of quotes to count as a row.
        if (fields.size() != columns.size()) {
            FlushStdout();
            throw UsageError(where() + ": " + std::to_string(fields.size()) + " values, but the header names " +
                             std::to_string(columns.size()) + " pins");
        }
        // Parsing has a loop of its own so that a bad value in the last column stops the row
        // before its first column reaches the module.
        for (size_t c = 0; c < columns.size(); ++c) {
            if (!ParsePinValue(*columns[c], fields[c], &cells[c], &error)) {
                FlushStdout();
                throw UsageError(where() + ", column " + std::to_string(c + 1) + ": " + error);
            }
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            const int32_t index = columns[c]->index;
            // Bit patterns are compared, so a repeated row causes no notifications, yet its output
            // row is still written.
            if (gui.Bits(index) == cells[c]) continue;  // no change, nothing to notify
            // Stored before it is announced and notified, because the notification passes the
            // index and not the value.
            gui.SetInt(index, static_cast<int32_t>(cells[c]));
            AnnounceModuleCall(sehost::Half::Gui, sehost::Entry::Dispatcher, GUIOP_PIN_CHANGED, index);
            gui.PinChanged(index);
        }
        host.ClearLog();  // constant memory: the log holds one row's calls at most
        row_text.clear();
        for (size_t o = 0; o < outputs.size(); ++o) {
            if (o) row_text += ',';
            AppendCellText(*outputs[o], gui.Bits(outputs[o]->index), &row_text);
        }
        row_text += '\n';
        AppendStdout(row_text);
    }
    if (std::ferror(in)) {
        FlushStdout();
        throw UsageError("--csv: cannot read stdin after line " + std::to_string(line_number));
    }
    // Flushed before the session closes, so an output failure is thrown here and the exit code
    // kExitOk is not returned for rows that could not be written.
    FlushStdout();
    session.Close();
    return kExitOk;
}

}  // namespace semhost
