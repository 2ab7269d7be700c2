// The tool's path as the user invoked it (argv[0]), for the commands a
// report suggests ("repeat: build/native/sem-host validate ..."), which then
// run whether or not the tool is on PATH.
#ifndef TOOLS_TOOLKIT_INVOKED_AS_H
#define TOOLS_TOOLKIT_INVOKED_AS_H

#include <string>

namespace toolkit {

// Set once by main; "sem-host" until then (and when argv[0] is empty).
void SetInvokedAs(const std::string& path);
const std::string& InvokedAs();

// `word` as one word of a command line: as it is when it holds only
// characters no shell treats specially, else in single quotes (a quote
// inside as '\'').
std::string ShellWord(const std::string& word);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_INVOKED_AS_H
