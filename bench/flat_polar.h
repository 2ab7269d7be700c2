// `sem-host run FILE --csv` on the polar module written flat: the limit that
// the command is measured against, in-process (BM_CsvRowsBaseline) and as a
// program of its own (bench_flat_csv). The same bytes as the command's output
// for the rows that Rows writes: a header "Distance,Angle", then per row the
// module's arithmetic (polar/GuiModule.cpp: an angle and a distance for each
// coordinate that changed, X then Y) with the same float operations, printed
// in the shortest form that reads back, as sem-host prints a float.
#ifndef BENCH_FLAT_POLAR_H
#define BENCH_FLAT_POLAR_H

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace bench {

// `rows` rows of "X,Y" after the header line, X and Y from -100 to 100 in
// varied steps (the same rows for every caller).
inline void WriteRows(FILE* out, long rows) {
    std::fputs("X,Y\n", out);
    uint32_t state = 12345;
    for (long k = 0; k < rows; ++k) {
        state = state * 1664525u + 1013904223u;
        const float x = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 200.0f - 100.0f;
        state = state * 1664525u + 1013904223u;
        const float y = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 200.0f - 100.0f;
        std::fprintf(out, "%g,%g\n", static_cast<double>(x), static_cast<double>(y));
    }
}

// The shortest form, as sem-host prints a float.
inline char* PrintFloat(char* at, char* end, float v) {
    if (std::isnan(v)) return std::strcpy(at, "nan") + 3;
    if (std::isinf(v)) return std::strcpy(at, v < 0 ? "-inf" : "inf") + (v < 0 ? 4 : 3);
    return std::to_chars(at, end, v).ptr;
}

// The rows of `in` (the header "X,Y", then "x,y" lines) to `out`, flushed.
// Stops at the first line that is not two numbers.
inline void FlatPolarRows(FILE* in, FILE* out) {
    constexpr float kPi = 3.14159274f;
    auto angle_of = [](float x, float y) {
        return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 /
                                  static_cast<double>(kPi));
    };
    auto distance_of = [](float x, float y) {
        const double dx = x, dy = y;
        return static_cast<float>(std::sqrt(dx * dx + dy * dy));
    };
    float x = 0.0f, y = 0.0f, angle = 0.0f, distance = 0.0f;
    char line[256];
    if (std::fgets(line, sizeof line, in) == nullptr) return;  // the header
    std::fputs("Distance,Angle\n", out);
    while (std::fgets(line, sizeof line, in) != nullptr) {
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
        char text[64];
        char* at = PrintFloat(text, text + sizeof text, distance);
        *at++ = ',';
        at = PrintFloat(at, text + sizeof text, angle);
        *at++ = '\n';
        std::fwrite(text, 1, static_cast<size_t>(at - text), out);
    }
    std::fflush(out);
}

}  // namespace bench

#endif  // BENCH_FLAT_POLAR_H
