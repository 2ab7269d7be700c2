// sem-host's batch path against a flat program doing the same job:
//
//   BM_CsvRows: `sem-host run FILE --csv` on the built module file (the
//     command's own RunCsv: read a row, parse X and Y, notify the GUI half
//     through the host stand-in with recording off, print Distance and Angle
//     in shortest form), kRows rows per iteration;
//   BM_CsvRowsBaseline: the same rows read with fgets, parsed with
//     std::from_chars, the module's arithmetic written flat (as the module,
//     an angle and a distance for each coordinate that changed: X, then Y),
//     printed with std::to_chars: the same output, byte for byte.
//
// Both read the same temporary file and write to a null device; the
// session's load and creation are outside the timed part. items_per_second
// is rows per second.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#define SE_DUP _dup
#define SE_DUP2 _dup2
#define SE_CLOSE _close
#define SE_NULL_DEVICE "NUL"
#else
#include <unistd.h>
#define SE_DUP dup
#define SE_DUP2 dup2
#define SE_CLOSE close
#define SE_NULL_DEVICE "/dev/null"
#endif

#include "bench/bench_support.h"
#include "tools/sem-host/run_csv.h"
#include "tools/toolkit/failure.h"

namespace {

constexpr int kRows = 4096;

// The same rows for both: X and Y from -100 to 100 in varied steps.
FILE* Rows() {
    static FILE* file = [] {
        FILE* f = std::tmpfile();
        if (f == nullptr) return f;
        std::fputs("X,Y\n", f);
        uint32_t state = 12345;
        for (int k = 0; k < kRows; ++k) {
            state = state * 1664525u + 1013904223u;
            const float x = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 200.0f - 100.0f;
            state = state * 1664525u + 1013904223u;
            const float y = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 200.0f - 100.0f;
            std::fprintf(f, "%g,%g\n", static_cast<double>(x), static_cast<double>(y));
        }
        std::fflush(f);
        return f;
    }();
    return file;
}

// stdout goes to the null device while it lives.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = SE_DUP(1);
        const int null = open(SE_NULL_DEVICE, O_WRONLY);
        if (null >= 0) {
            SE_DUP2(null, 1);
            SE_CLOSE(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            SE_DUP2(saved_, 1);
            SE_CLOSE(saved_);
        }
    }

private:
    int saved_ = -1;
};

void BM_CsvRows(benchmark::State& state) {
    FILE* rows = Rows();
    if (rows == nullptr) return state.SkipWithError("no temporary file for the rows");
    const std::string path = bench::ModuleFile();
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        std::rewind(rows);
        try {
            toolkit::ModuleSession session(path, nullptr);
            session.Create();
            session.host().set_recording(false);
            state.ResumeTiming();
            toolkit::RunCsv(session, rows);
            state.PauseTiming();
        } catch (const toolkit::Failure& f) {
            state.SkipWithError(f.message.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvRows)->Unit(benchmark::kMicrosecond);

// The shortest form, as sem-host prints a float.
char* Print(char* at, char* end, float v) {
    if (std::isnan(v)) return std::strcpy(at, "nan") + 3;
    if (std::isinf(v)) return std::strcpy(at, v < 0 ? "-inf" : "inf") + (v < 0 ? 4 : 3);
    return std::to_chars(at, end, v).ptr;
}

void BM_CsvRowsBaseline(benchmark::State& state) {
    FILE* rows = Rows();
    if (rows == nullptr) return state.SkipWithError("no temporary file for the rows");
    QuietStdout quiet;
    constexpr float kPi = 3.14159274f;
    auto angle_of = [](float x, float y) {
        return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 /
                                  static_cast<double>(kPi));
    };
    auto distance_of = [](float x, float y) {
        const double dx = x, dy = y;
        return static_cast<float>(std::sqrt(dx * dx + dy * dy));
    };
    for (auto _ : state) {
        std::rewind(rows);
        float x = 0.0f, y = 0.0f, angle = 0.0f, distance = 0.0f;
        char line[256];
        if (std::fgets(line, sizeof line, rows) == nullptr) break;  // the header
        std::fputs("Distance,Angle\n", stdout);
        while (std::fgets(line, sizeof line, rows) != nullptr) {
            const char* end = line + std::strlen(line);
            float new_x = 0.0f, new_y = 0.0f;
            const auto rx = std::from_chars(line, end, new_x);
            if (rx.ptr == end || *rx.ptr != ',') break;
            std::from_chars(rx.ptr + 1, end, new_y);
            if (std::memcmp(&new_x, &x, sizeof x) != 0) {
                x = new_x;
                angle = angle_of(x, y);
                distance = distance_of(x, y);
            }
            if (std::memcmp(&new_y, &y, sizeof y) != 0) {
                y = new_y;
                angle = angle_of(x, y);
                distance = distance_of(x, y);
            }
            char out[64];
            char* at = Print(out, out + sizeof out, distance);
            *at++ = ',';
            at = Print(at, out + sizeof out, angle);
            *at++ = '\n';
            std::fwrite(out, 1, static_cast<size_t>(at - out), stdout);
        }
        std::fflush(stdout);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvRowsBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
