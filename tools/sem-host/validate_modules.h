// The modules `sem-host validate FILE|DIR...` validates: the files named and
// the `.sem` files of the folders named, sorted; and the share of them that
// one shard takes, by the convention of test-distribution engines
// (TEST_TOTAL_SHARDS, TEST_SHARD_INDEX, TEST_SHARD_STATUS_FILE) or --shard.
#ifndef TOOLS_SEM_HOST_VALIDATE_MODULES_H
#define TOOLS_SEM_HOST_VALIDATE_MODULES_H

#include <optional>
#include <string>
#include <vector>

namespace validator {

// The extension of a module file, as a folder's modules are found.
inline constexpr char kModuleExtension[] = ".sem";

// Shard `index` of `total` (0 <= index < total).
struct Shard {
    unsigned long index = 0;
    unsigned long total = 1;
};

// "I/N" with 0 <= I < N, or a UsageError naming `what` and the text.
Shard ParseShard(const std::string& what, const std::string& text);

// The shard the environment asks for (TEST_TOTAL_SHARDS and TEST_SHARD_INDEX,
// both set and not empty), none when neither is set; a UsageError naming the
// variables and their values when they are not a shard.
std::optional<Shard> ShardFromEnvironment();
// TEST_SHARD_STATUS_FILE touched (made when missing), when it is set: the
// engine learns that the shard was honoured. A Failure (exit code 5) when it
// cannot be.
void TouchShardStatusFile();

// Each path a module file, or a folder whose `.sem` files (not in its
// subfolders) are taken; the whole sorted by the bytes of the path, a path
// named twice once. A UsageError for a folder that cannot be read or holds
// no module file.
std::vector<std::string> ModuleFiles(const std::vector<std::string>& paths);

// The modules of `shard`: the k-th of the sorted files (from 0) belongs to
// shard k mod total, so every shard's share is stable for a given set of
// files and the shards' sizes differ by one at most.
std::vector<std::string> ShardShare(const std::vector<std::string>& files, const Shard& shard);

}  // namespace validator

#endif  // TOOLS_SEM_HOST_VALIDATE_MODULES_H
