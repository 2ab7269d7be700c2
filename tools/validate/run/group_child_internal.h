// What the files of group_child.h share: group_child.cpp (running the child
// and reading its end, the temporary files it leaves), group_child_posix.cpp
// and group_child_win32.cpp (what the system does: file sizes, the
// program's own path, making and removing a file, the child's environment).
#ifndef TOOLS_VALIDATE_RUN_GROUP_CHILD_INTERNAL_H
#define TOOLS_VALIDATE_RUN_GROUP_CHILD_INTERNAL_H

#include <cstddef>
#include <string>
#include <vector>

namespace validator::group_child {

// The temporary files that exist now, and the child that runs (its id, 0
// when none): what a signal that ends the tool (SIGTERM, SIGINT, SIGHUP)
// must not leave behind. Fixed storage: the handler reads it.
constexpr size_t kTempFiles = 4;
constexpr size_t kTempPathBytes = 4096;
extern char g_temp_files[kTempFiles][kTempPathBytes];
extern volatile long g_child;

// --- group_child_posix.cpp, group_child_win32.cpp --------------------------

// The size of a file, -1 when it cannot be had.
long long FileSize(const std::string& path);
// A new empty file in the temporary folder; a Failure (kExitOutput) when
// none can be made.
std::string MakeTempFile();
void RemoveFile(const std::string& path);
// The environment the child gets (empty: the tool's own); on Linux it also
// makes the ending signals clean up (g_temp_files, g_child).
std::vector<std::string> ChildEnvironment();

}  // namespace validator::group_child

#endif  // TOOLS_VALIDATE_RUN_GROUP_CHILD_INTERNAL_H
