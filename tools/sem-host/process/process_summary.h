// The process command's report step: what the blocks came to, as text or as
// one JSON object (layout in tools/README.md).
#ifndef TOOLS_SEM_HOST_PROCESS_PROCESS_SUMMARY_H
#define TOOLS_SEM_HOST_PROCESS_PROCESS_SUMMARY_H

#include <string>

#include "tools/sem-host/process/block_loop.h"
#include "tools/sem-host/process/process_request.h"

namespace toolkit {

// `path` is the module file as the session names it.
std::string SummaryText(const std::string& path, const ProcessCommandRequest& request, const BlockLoopResult& result);
std::string SummaryJson(const std::string& path, const ProcessCommandRequest& request, const BlockLoopResult& result);

}  // namespace toolkit

#endif  // TOOLS_SEM_HOST_PROCESS_PROCESS_SUMMARY_H
