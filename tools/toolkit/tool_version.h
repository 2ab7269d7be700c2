// The tool's version and the version of its JSON reports' layout, and the
// keys that carry them at the top of every JSON report (info, run, validate):
// "tool", "toolVersion" and "formatVersion".
#ifndef TOOLS_TOOLKIT_TOOL_VERSION_H
#define TOOLS_TOOLKIT_TOOL_VERSION_H

#include "tools/toolkit/json_writer.h"

namespace toolkit {

// The project's version ("1.1.0"), from the build.
const char* ToolVersion();

// The layout of the JSON reports: one key style (camelCase) in every report.
// Raised when a key is renamed or removed or a value changes its meaning.
inline constexpr int kJsonFormatVersion = 1;

// "tool": "sem-host", "toolVersion": ..., "formatVersion": ... into an open object.
void WriteVersionKeys(JsonWriter& json);

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_TOOL_VERSION_H
