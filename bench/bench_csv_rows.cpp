// sem-host's batch path against a flat program doing the same job:
//
//   BM_CsvRows: `sem-host run FILE --csv` on the built module file, through
//     the command's own calls with the module guard armed (bench_main.cpp):
//     the session made and created, recording off, RunCsv (read a row, parse
//     X and Y, notify the GUI half through the host stand-in, print Distance
//     and Angle in shortest form), kRows rows per iteration;
//   BM_CsvRowsBaseline: the same rows written flat (bench/flat_polar.h, the
//     same code as the program bench_flat_csv that bench/measure.sh times
//     against the whole command): the same output, byte for byte.
//
// Both read the same temporary file and write to the null device; the
// session's load and creation are outside the timed part. items_per_second
// is rows per second.
#include <cstdio>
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
#include "bench/flat_polar.h"
#include "tools/sem-host/run_csv.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/output.h"

namespace {

constexpr int kRows = 4096;

// The same rows for both.
FILE* Rows() {
    static FILE* file = [] {
        FILE* f = std::tmpfile();
        if (f == nullptr) return f;
        bench::WriteRows(f, kRows);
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
        bool timing = false;
        std::rewind(rows);
        try {
            // As RunModuleCommand makes it for --csv without --trace: its log
            // callback then passes nothing on.
            toolkit::ModuleSession session(path, nullptr);
            session.Create();
            session.host().set_recording(false);
            state.ResumeTiming();
            timing = true;
            toolkit::RunCsv(session, rows);
            state.PauseTiming();
            timing = false;
        } catch (const toolkit::Failure& f) {
            if (!timing) state.ResumeTiming();  // the library ends a run only with its timer running
            state.SkipWithError(f.message.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvRows)->Unit(benchmark::kMicrosecond);

void BM_CsvRowsBaseline(benchmark::State& state) {
    FILE* rows = Rows();
    if (rows == nullptr) return state.SkipWithError("no temporary file for the rows");
    // The null device through a buffer as large as sem-host's stream (the C
    // runtime of win32 may not buffer stdout, which would make this a
    // write per row).
    FILE* out = std::fopen(SE_NULL_DEVICE, "wb");
    if (out == nullptr) return state.SkipWithError("the null device cannot be opened");
    static char buffer[toolkit::kStdoutBuffer];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    for (auto _ : state) {
        std::rewind(rows);
        bench::FlatPolarRows(rows, out);
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvRowsBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
