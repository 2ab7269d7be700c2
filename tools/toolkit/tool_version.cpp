// The tool's version, as the build gives it, and the version keys of the
// JSON reports.
#include "tools/toolkit/tool_version.h"

#ifndef SEM_HOST_VERSION
#define SEM_HOST_VERSION "0"
#endif

namespace toolkit {

const char* ToolVersion() { return SEM_HOST_VERSION; }

void WriteVersionKeys(JsonWriter& json) {
    json.Key("tool").String("sem-host");
    json.Key("toolVersion").String(ToolVersion());
    json.Key("formatVersion").Int(kJsonFormatVersion);
}

}  // namespace toolkit
