// The input of run --csv, read as bytes: lines, a header of input pin names,
// then rows of values. Every line is checked before the module sees any of
// it; a bad line is a usage error naming the line, the column and the value
// or byte. Nothing here touches the module or stdout, so it takes any input.
#ifndef TOOLS_TOOLKIT_CSV_INPUT_H
#define TOOLS_TOOLKIT_CSV_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/toolkit/pin_table.h"

namespace toolkit {

// Where the bytes come from: puts up to `size` bytes into `buffer` and
// answers how many; 0 at the end of the input (fread on stdin in the tool).
using CsvReadFn = size_t (*)(void* source, char* buffer, size_t size);

// The longest line the input takes (16 MiB): the reader's memory is bounded
// by it, whatever the length of a line or of the stream. A cell's value
// (a number, a choice's label, a pin's name in the header) is shorter still.
inline constexpr size_t kMaxCsvLineBytes = size_t{16} << 20;

// One line's fields: views of the line, or of `unquoted` for a quoted field.
// Valid until the next split or a change of the line.
struct CsvFields {
    std::vector<std::string_view> views;
    std::string unquoted;
};

class CsvInput {
public:
    CsvInput(const PinTable& table, CsvReadFn read, void* source);

    // Reads the header: the first line that is not blank (a UTF-8 byte order
    // mark before it is dropped), naming input pins, each once. Answers the
    // pins in column order.
    const std::vector<const PinInfo*>& ReadHeader();

    // Reads the next row that is not blank into `cells`, one 4-byte cell per
    // header column; false at the end of the input.
    bool NextRow(std::vector<uint32_t>* cells);

    // The number of the last line read, from 1.
    uint64_t line_number() const { return line_number_; }

private:
    bool NextLine(std::string* line, bool header);
    bool NextPlainRow(std::vector<uint32_t>* cells);

    const PinTable& table_;
    CsvReadFn read_;
    void* source_;
    static constexpr size_t kReadSize = 64 * 1024;  // bytes asked of `read` at a time
    char buf_[kReadSize];
    size_t pos_ = 0, len_ = 0;
    bool read_control_ = false;  // buf_ holds a control byte NextLine refuses
    uint64_t line_number_ = 0, row_ = 0;
    std::string line_, error_;
    CsvFields fields_;
    std::vector<const PinInfo*> columns_;
};

// Splits one CSV line into fields: commas separate, spaces and tabs around a
// field are dropped, a field in double quotes may hold commas and "" for a
// quote. False, with the reason in `error`, for an unterminated quote or
// text after a closing quote.
bool SplitCsvLine(const std::string& line, CsvFields* fields, std::string* error);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_CSV_INPUT_H
