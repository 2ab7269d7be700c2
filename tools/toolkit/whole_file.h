// A whole file read into memory, by a UTF-8 path on every leg.
#ifndef TOOLS_TOOLKIT_WHOLE_FILE_H
#define TOOLS_TOOLKIT_WHOLE_FILE_H

#include <string>

namespace toolkit {

// The whole file, or "" when it cannot be read (on win32 also when the path
// is not valid UTF-8: support/text/utf16.h).
std::string ReadWholeFile(const std::string& path);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_WHOLE_FILE_H
