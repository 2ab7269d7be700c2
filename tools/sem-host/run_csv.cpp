#include "tools/sem-host/run_csv.h"

#include <cstdint>

#include "tools/toolkit/csv_input.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/pin_values.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace toolkit {

namespace {

size_t ReadFile(void* source, char* buffer, size_t size) {
    return std::fread(buffer, 1, size, static_cast<FILE*>(source));
}

}  // namespace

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
#if defined(_WIN32)
    _setmode(_fileno(in), _O_BINARY);  // every byte, 0x1A and CR included
#endif
    CsvInput input(table, &ReadFile, in);
    const std::vector<const PinInfo*>& columns = input.ReadHeader();
    std::vector<const PinInfo*> outputs;
    for (const PinInfo& pin : table.pins)
        if (pin.IsOutput()) outputs.push_back(&pin);

    standin::GuiHalf& gui = session.gui();
    standin::Host& host = session.host();
    AnnounceModuleCall(standin::Half::Dsp, standin::Entry::Dispatcher, DSPOP_OPEN, 0);
    session.dsp().Open();
    AnnounceModuleCall(standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_START, 0);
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
    AppendStdout(row_text);

    std::vector<uint32_t> cells;
    // A row's text: each output's value, a comma or the line feed after it.
    std::vector<char> row(outputs.size() * (kCellChars + 1));
    host.ClearLog();
    for (;;) {
        // The whole row is read before the module sees any of it; the rows
        // before a bad one are flushed before its error.
        bool more = false;
        try {
            more = input.NextRow(&cells);
        } catch (const Failure&) {
            FlushStdout();
            throw;
        }
        if (!more) break;
        for (size_t c = 0; c < columns.size(); ++c) {
            const int32_t index = columns[c]->index;
            if (gui.Bits(index) == cells[c]) continue;  // no change, nothing to notify
            gui.SetInt(index, static_cast<int32_t>(cells[c]));
            AnnounceModuleCall(standin::Half::Gui, standin::Entry::Dispatcher, GUIOP_PIN_CHANGED, index);
            gui.PinChanged(index);
        }
        host.ClearLog();  // constant memory: the log holds one row's calls at most
        char* at = row.data();
        for (size_t o = 0; o < outputs.size(); ++o) {
            at = CellChars(*outputs[o], gui.Bits(outputs[o]->index), at);
            *at++ = o + 1 < outputs.size() ? ',' : '\n';
        }
        if (!outputs.empty()) AppendStdout(row.data(), static_cast<size_t>(at - row.data()));
        else AppendStdout("\n", 1);
    }
    if (std::ferror(in)) {
        FlushStdout();
        throw UsageError("--csv: cannot read stdin after line " + std::to_string(input.line_number()));
    }
    FlushStdout();
    session.Close();
    return kExitOk;
}

}  // namespace toolkit
