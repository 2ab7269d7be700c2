// bench_flat_csv: the limit of `sem-host run FILE --csv` on the polar module,
// a program that prints the same bytes the shortest way (bench/flat_polar.h).
// bench/measure.sh times the two whole programs on the same rows, pair by pair.
//
//   bench_flat_csv < ROWS.csv > OUT.csv    the rows, as sem-host run --csv prints them
//   bench_flat_csv --rows N > ROWS.csv     N rows of input (the same rows every time)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "bench/flat_polar.h"
#include "tools/toolkit/output.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 3 && std::strcmp(argv[1], "--rows") == 0) {
        char* end = nullptr;
        const long rows = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || rows < 0) {
            std::fprintf(stderr, "bench_flat_csv: --rows takes a count of rows, not '%s'\n", argv[2]);
            return 2;
        }
        bench::WriteRows(stdout, rows);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_flat_csv < ROWS.csv > OUT.csv | bench_flat_csv --rows N > ROWS.csv\n");
        return 2;
    }
    // The same buffer as sem-host's stream on both sides.
    static char in_buffer[toolkit::kStdoutBuffer], out_buffer[toolkit::kStdoutBuffer];
    std::setvbuf(stdin, in_buffer, _IOFBF, sizeof in_buffer);
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    bench::FlatPolarRows(stdin, stdout);
    return std::ferror(stdout) ? 1 : 0;
}
