// Shared pieces of the fuzz targets: a reader of the input bytes, a check
// handler that only counts, and the assertion that turns a broken invariant
// into a crash the fuzzer keeps.
#ifndef FUZZ_FUZZ_COMMON_H
#define FUZZ_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "se_sdk2/se_check_ids.h"
#include "se_sdk2/se_float_bits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A broken invariant: report where and abort, so that libFuzzer keeps the
// input as a crash and a replay fails.
#define FUZZ_REQUIRE(cond, ...)                                                         \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n  ", __FILE__, __LINE__, \
                         #cond);                                                       \
            std::fprintf(stderr, __VA_ARGS__);                                         \
            std::fprintf(stderr, "\n");                                                \
            std::fflush(stderr);                                                       \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

namespace fuzz {

// Reads the input front to back. Past the end every read answers 0, so a
// short input still decodes to something.
class Stream {
public:
    Stream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - pos_; }

    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() {
        const uint16_t lo = U8();
        return static_cast<uint16_t>(lo | (U8() << 8));
    }
    uint32_t U32() {
        const uint32_t lo = U16();
        return lo | (static_cast<uint32_t>(U16()) << 16);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() {
        const uint64_t lo = U32();
        return lo | (static_cast<uint64_t>(U32()) << 32);
    }
    float F32() { return se::FloatFromBits(U32()); }
    bool Bit() { return (U8() & 1) != 0; }

    // A 32-bit number that is usually small and sometimes one of the edges:
    // the first byte chooses.
    int32_t Small(int32_t small_limit) {
        const uint8_t k = U8();
        if (k < 200) return small_limit > 0 ? static_cast<int32_t>(k % static_cast<uint32_t>(small_limit)) : 0;
        switch (k % 8) {
            case 0: return -1;
            case 1: return INT32_MIN;
            case 2: return INT32_MAX;
            case 3: return -static_cast<int32_t>(U8()) - 1;
            case 4: return small_limit;
            case 5: return small_limit + 1;
            default: return I32();
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};


// Counts every failed framework check by file and line; the fuzz targets
// assert on the counts where a check must (or must not) fire.
class CheckCounter {
public:
    static void Install() {
        static const bool installed = (se::SetCheckHandler(&CheckCounter::Count), true);
        (void)installed;
    }
    static void Reset() {
        std::memset(counts_, 0, sizeof counts_);
        total_ = 0;
    }
    static long Total() { return total_; }
    // Reports of one check: file is the framework source ("se_sdk2/SEPin").
    static long Of(const char* file, int line) {
        const int f = FileId(file);
        if (f < 0 || line < 0 || line >= kLines) return 0;
        return counts_[f][line];
    }
    static long Of(const se::CheckId& id) { return Of(id.file, id.line); }

private:
    static constexpr int kFiles = 5;
    static constexpr int kLines = 512;
    static int FileId(const char* file) {
        static const char* const names[kFiles] = {se::kModuleBaseSource, se::kPinSource, se::kGuiBaseSource,
                                                  se::kEnumListSource, ""};
        if (file == nullptr) return kFiles - 1;
        // The framework passes the same few constant texts again and again.
        static const char* seen[16];
        static int seen_id[16];
        static int seen_count = 0;
        for (int k = 0; k < seen_count; ++k)
            if (seen[k] == file) return seen_id[k];
        int id = kFiles - 1;
        for (int i = 0; i < kFiles - 1; ++i)
            if (std::strcmp(file, names[i]) == 0) id = i;
        if (seen_count < 16) {
            seen[seen_count] = file;
            seen_id[seen_count] = id;
            ++seen_count;
        }
        return id;
    }
    static void Count(const char* expression, const char* file, int line) {
        // FUZZ_SHOW_CHECKS in the environment prints every report.
        static const bool show = std::getenv("FUZZ_SHOW_CHECKS") != nullptr;
        if (show) std::fprintf(stderr, "check: %s (%s:%d)\n", expression, file, line);
        ++total_;
        const int f = FileId(file);
        if (line >= 0 && line < kLines) ++counts_[f][line];
    }
    static inline long counts_[kFiles][kLines] = {};
    static inline long total_ = 0;
};

}  // namespace fuzz

#endif  // FUZZ_FUZZ_COMMON_H
