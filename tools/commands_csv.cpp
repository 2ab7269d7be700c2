/*
 * Drives a module with CSV rows: the header selects input pins, each later row becomes 32-bit
 * cells, cells that differ from what the GUI half holds are stored and notified, and the output
 * pins are written as one row to stdout. The header is checked before either half is opened or
 * started, and a row is checked in full before a pin changes. Values stay in the GUI half from row
 * to row, so rows build on each other. Input errors found after the header flush stdout before
 * they throw, so the finished rows come out ahead of the message.
 */
#include "tools/commands_csv.h"

#include <cstdint>

#include "tools/failure.h"
#include "tools/pin_values.h"

namespace semhost {

namespace {

// One line without its line feed (and without a carriage return before it).
// False at the end of the input when nothing was read.
bool ReadLine(FILE* in, std::string* line) {
    line->clear();
    char buf[4096];
    bool any = false;
    // One call reads at most 4095 bytes, so a longer line is put together over several passes and
    // ends with the piece that holds the line feed.
    while (std::fgets(buf, sizeof buf, in) != nullptr) {
        any = true;
        line->append(buf);
        if (!line->empty() && line->back() == '\n') {
            line->pop_back();
            break;
        }
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // The flag, not the length of the line, tells the end of the input from an empty line: "\n"
    // answers true with an empty string.
    return any;
}

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Stdio may hold text back after a successful fwrite, so a full disk or a closed pipe may not show
// until this point.
void FlushStdout() {
    if (std::fflush(stdout) != 0) throw Failure(kExitOutput, "cannot write to stdout");
}

void Write(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw Failure(kExitOutput, "cannot write to stdout");
}

}  // namespace

// Splits at commas outside quotes and drops blanks around a field, but keeps those inside quotes:
// the line a , "b,""c" gives a and b,"c. An empty line gives one empty field. On failure `fields`
// holds the fields begun so far, the broken one included.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields, std::string* error) {
    // The strings of the previous line are reused: no allocation per field.
    size_t count = 0;
    // The reference is good until the next call, which may grow the vector and move the strings.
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
                    // Cuts off strings left over from an earlier line with more fields; the other
                    // exits do the same.
                    fields->resize(count);
                    return false;
                }
                if (line[i] == '"') {
                    // Two quotes in a row stand for one quote character; a single one closes the
                    // field.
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
        // The end is tested after a field, not after a comma, so "a," goes round once more and
        // yields "a" and an empty second field.
        if (i >= n) {
            fields->resize(count);
            return true;
        }
        ++i;  // the comma
    }
}

// Quotes text that SplitCsvLine would otherwise split or trim, and doubles the quotes inside: a"b
// becomes "a""b". Empty text becomes a pair of quotes.
std::string CsvField(const std::string& text) {
    // The test for empty text has to stand before front() and back(), which are undefined on an
    // empty string.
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

    // The header: input pins, each once.
    do {
        if (!ReadLine(in, &line)) throw UsageError("--csv: stdin has no header line (the input pin names)");
        ++line_number;
    } while (IsBlank(line));
    if (!SplitCsvLine(line, &fields, &error))
        throw UsageError("--csv: stdin line " + std::to_string(line_number) + " (the header): " + error);
    std::vector<const PinInfo*> columns;
    for (size_t c = 0; c < fields.size(); ++c) {
        const PinInfo* pin = nullptr;
        // The failure is caught to put the column in front of its message; columns count from 1
        // for the user.
        try {
            pin = &ResolveInputPin(table, fields[c]);
        } catch (const Failure& f) {
            throw UsageError("--csv: header column " + std::to_string(c + 1) + ": " + f.message);
        }
        // Compares addresses, so two different spellings that resolve to the same table entry
        // count as a repeat.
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
    session.dsp().Open();
    gui.Start();

    std::string row_text;
    for (size_t o = 0; o < outputs.size(); ++o) {
        const PinInfo& pin = *outputs[o];
        // Outputs that share a name are told apart by their index: "Name[3]".
        std::string name = pin.DisplayName();
        bool shared = false;
        for (const PinInfo* other : outputs) shared = shared || (other != &pin && other->DisplayName() == name);
        if (shared) name += "[" + std::to_string(pin.index) + "]";
        row_text += (o ? "," : "") + CsvField(name);
    }
    row_text += '\n';
    Write(row_text);

    std::vector<uint32_t> cells(columns.size());
    uint64_t row = 0;
    host.ClearLog();
    while (ReadLine(in, &line)) {
        ++line_number;
        if (IsBlank(line)) continue;
        ++row;
        // Named only when something is wrong with the row.
        auto where = [&] { return "stdin line " + std::to_string(line_number) + " (row " + std::to_string(row) + ")"; };
        // The whole row is read before the module sees any of it.
        if (!SplitCsvLine(line, &fields, &error)) {
            FlushStdout();
            throw UsageError(where() + ": " + error);
        }
        if (fields.size() != columns.size()) {
            FlushStdout();
            throw UsageError(where() + ": " + std::to_string(fields.size()) + " values, but the header names " +
                             std::to_string(columns.size()) + " pins");
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            if (!ParsePinValue(*columns[c], fields[c], &cells[c], &error)) {
                FlushStdout();
                throw UsageError(where() + ", column " + std::to_string(c + 1) + ": " + error);
            }
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            const int32_t index = columns[c]->index;
            // The cells are compared as 32-bit patterns, exactly and without a tolerance for
            // floats.
            if (gui.Bits(index) == cells[c]) continue;  // no change, nothing to notify
            // The value has to be stored first, since the notification carries just the index.
            // Pins go one at a time in column order, so during a notification the columns further
            // right still hold their earlier values.
            gui.SetInt(index, static_cast<int32_t>(cells[c]));
            gui.PinChanged(index);
        }
        host.ClearLog();  // constant memory: the log holds one row's calls at most
        row_text.clear();
        for (size_t o = 0; o < outputs.size(); ++o) {
            if (o) row_text += ',';
            AppendCellText(*outputs[o], gui.Bits(outputs[o]->index), &row_text);
        }
        row_text += '\n';
        Write(row_text);
    }
    // ReadLine answers false at the end of the input and on a read error alike; this tells the two
    // apart.
    if (std::ferror(in)) {
        FlushStdout();
        throw UsageError("--csv: cannot read stdin after line " + std::to_string(line_number));
    }
    FlushStdout();
    session.Close();
    return kExitOk;
}

}  // namespace semhost
