// The modules of `sem-host validate FILE|DIR...` and a shard's share of them.
#include "tools/sem-host/validate_modules.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text/utf16.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/number_text.h"
#include "tools/toolkit/output.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace validator {

namespace {

// The environment's names, as test-distribution engines set them.
constexpr char kTotalShards[] = "TEST_TOTAL_SHARDS";
constexpr char kShardIndex[] = "TEST_SHARD_INDEX";
constexpr char kShardStatusFile[] = "TEST_SHARD_STATUS_FILE";
// The most shards taken: more than any collection of modules.
constexpr unsigned long kMaxShards = 1000000;

// Unset and empty read the same, so ShardFromEnvironment treats an empty variable as one that is
// not set.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The name must be longer than the extension: "a.sem" is a module file, a file named just ".sem"
// is not. Case counts, so "A.SEM" is not taken either.
bool EndsWithModuleExtension(const std::string& name) {
    const size_t n = std::strlen(kModuleExtension);
    return name.size() > n && name.compare(name.size() - n, n, kModuleExtension) == 0;
}

// The names in folder `path` (without "." and ".."), or false when it is no
// folder; `why` says why a folder cannot be read.
#if defined(_WIN32)
bool FolderEntries(const std::string& path, std::vector<std::string>* names, std::string* why) {
    std::wstring wide;
    if (!setext::Utf8ToWide(path, &wide, why)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *why = "Windows error " + std::to_string(GetLastError());
        // True together with a filled `why` means a folder that cannot be read, which ModuleFiles
        // turns into a UsageError. False would make it treat the path as a module file.
        return true;
    }
    do {
        // This also drops "." and "..", which are folders themselves.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string name;
        std::string bad;
        if (setext::WideToUtf8(found.cFileName, &name, &bad)) names->push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}
#else
bool FolderEntries(const std::string& path, std::vector<std::string>* names, std::string* why) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) {
        *why = std::strerror(errno);
        return true;
    }
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat file;
        const std::string full = path + "/" + name;
        // An entry that stat cannot reach, such as a dangling link, stays in the list; if it has
        // the module extension it is validated and not silently passed over.
        if (stat(full.c_str(), &file) == 0 && S_ISDIR(file.st_mode)) continue;
        names->push_back(name);
    }
    closedir(folder);
    return true;
}
#endif

// "mods" and "mods/" both give "mods/a.sem", so ModuleFiles finds the duplicate when a folder is
// named both ways. Other spellings, such as "./mods", stay distinct.
std::string InFolder(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
    return folder + "/" + name;
}

}  // namespace

Shard ParseShard(const std::string& what, const std::string& text) {
    const size_t slash = text.find('/');
    uint64_t index = 0, total = 0;
    const bool read = slash != std::string::npos && toolkit::ReadWholeNumber(text.substr(0, slash), &index) &&
                      toolkit::ReadWholeNumber(text.substr(slash + 1), &total);
    // The range is checked on the 64-bit values, before the casts to unsigned long, which has 32
    // bits on Windows. "2/3" passes, while "3/3" and "0/0" are refused; ShardShare relies on a
    // total of at least 1.
    if (!read || total < 1 || total > kMaxShards || index >= total)
        throw toolkit::UsageError(what + " takes I/N, shard I of N with 0 <= I < N <= " + std::to_string(kMaxShards) +
                                  ", not " + toolkit::Quoted(text));
    Shard s;
    s.index = static_cast<unsigned long>(index);
    s.total = static_cast<unsigned long>(total);
    return s;
}

std::optional<Shard> ShardFromEnvironment() {
    const std::string total = Variable(kTotalShards), index = Variable(kShardIndex);
    if (total.empty() && index.empty()) return std::nullopt;
    const std::string what = std::string("validate: ") + kShardIndex + "=" + toolkit::Quoted(index) + " and " +
                             kTotalShards + "=" + toolkit::Quoted(total);
    if (total.empty() || index.empty()) throw toolkit::UsageError(what + ": a shard needs both");
    // Joined into the form of --shard so that both ways share one check: index 1 and total 4
    // become "1/4". `what` names both variables for the message.
    return ParseShard(what, index + "/" + total);
}

void TouchShardStatusFile() {
    const std::string path = Variable(kShardStatusFile);
    if (path.empty()) return;
#if defined(_WIN32)
    std::wstring wide;
    std::string why;
    FILE* f = setext::Utf8ToWide(path, &wide, &why) ? _wfopen(wide.c_str(), L"ab") : nullptr;
#else
    // Append mode creates a missing file and leaves the content of an existing one alone.
    FILE* f = std::fopen(path.c_str(), "ab");
#endif
    if (f == nullptr || std::fclose(f) != 0)
        throw toolkit::Failure(toolkit::kExitOutput, std::string("validate: cannot touch ") + kShardStatusFile + " " +
                                                         toolkit::Quoted(path) + ": " + std::strerror(errno));
}

std::vector<std::string> ModuleFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::vector<std::string> names;
        std::string why;
        if (!FolderEntries(path, &names, &why)) {
            files.push_back(path);  // a file, or nothing: the load rules say which
            continue;
        }
        if (!why.empty()) throw toolkit::UsageError("validate: cannot read the folder " + toolkit::Quoted(path) + ": " + why);
        // Counted per folder, so a folder without modules is an error even when other paths gave
        // some.
        size_t found = 0;
        for (const std::string& name : names)
            if (EndsWithModuleExtension(name)) {
                files.push_back(InFolder(path, name));
                ++found;
            }
        if (found == 0)
            throw toolkit::UsageError("validate: the folder " + toolkit::Quoted(path) + " holds no module file (" +
                                      kModuleExtension + ")");
    }
    // std::unique removes only neighbours that are equal, so the sort must come first. The order
    // also matters to shards: each one works out the list by itself, and the shares fit together
    // only if all of them see the same order.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

std::vector<std::string> ShardShare(const std::vector<std::string>& files, const Shard& shard) {
    std::vector<std::string> share;
    // With 7 files and 3 shards, shard 0 takes files 0, 3 and 6, shard 1 takes 1 and 4, and shard
    // 2 takes 2 and 5. An index past the last file gives an empty share, which RunMany reports as
    // a usage error.
    for (size_t k = shard.index; k < files.size(); k += shard.total) share.push_back(files[k]);
    return share;
}

}  // namespace validator
