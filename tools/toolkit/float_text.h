// Floats as the tools write them: the shortest text that reads back to the
// same float, in the CSV rows, the run table, JSON reports and traces.
#ifndef TOOLS_TOOLKIT_FLOAT_TEXT_H
#define TOOLS_TOOLKIT_FLOAT_TEXT_H

#include <cstddef>
#include <string>

namespace toolkit {

// Shortest text that reads back to the same float ("nan", "-nan", "inf",
// "-inf" for the special values).
std::string FloatText(float v);
// The same text into `out` (room for kFloatChars characters); answers its end.
constexpr size_t kFloatChars = 32;
char* FloatChars(float v, char* out);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_FLOAT_TEXT_H
