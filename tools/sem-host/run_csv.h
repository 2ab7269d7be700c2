// run FILE --csv: rows of input values on stdin, rows of output values on
// stdout, streamed one row at a time in constant memory.
#ifndef TOOLS_SEM_HOST_RUN_CSV_H
#define TOOLS_SEM_HOST_RUN_CSV_H

#include <cstdio>
#include <string>
#include <vector>

#include "tools/toolkit/module_session.h"

namespace toolkit {

// Runs the batch on a session whose halves exist (ModuleSession::Create):
// reads the header from `in`, opens the DSP half, starts the GUI half, then
// streams the rows. A bad header or row is a usage error naming the line,
// the column and the value; the rows before a bad row are written and
// flushed before the error is thrown.
int RunCsv(ModuleSession& session, FILE* in);

// A field as CSV: in double quotes when it holds a comma, a quote, a line
// break or spaces at its ends.
std::string CsvField(const std::string& text);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_RUN_CSV_H
