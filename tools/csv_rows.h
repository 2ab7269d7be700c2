// run FILE --csv: rows of input values on stdin, rows of output values on
// stdout, streamed one row at a time in constant memory.
#ifndef TOOLS_CSV_ROWS_H
#define TOOLS_CSV_ROWS_H

#include <cstdio>
#include <string>
#include <vector>

#include "tools/module_session.h"

namespace semhost {

// Runs the batch on a session whose halves exist (ModuleSession::Create):
// reads the header from `in`, opens the DSP half, starts the GUI half, then
// streams the rows. A bad header or row is a usage error naming the line,
// the column and the value; the rows before a bad row are written and
// flushed before the error is thrown.
int RunCsv(ModuleSession& session, FILE* in);

// Splits one CSV line into fields: commas separate, spaces and tabs around a
// field are dropped, a field in double quotes may hold commas and "" for a
// quote. False, with the reason in `error`, for an unterminated quote or
// text after a closing quote.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields, std::string* error);

// A field as CSV: in double quotes when it holds a comma, a quote, a line
// break or spaces at its ends.
std::string CsvField(const std::string& text);

}  // namespace semhost

#endif  // TOOLS_CSV_ROWS_H
