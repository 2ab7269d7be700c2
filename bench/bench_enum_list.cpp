// Enumeration lists of N choices "a,b,c,...,z,a,b,..." (one-letter labels, so
// that every choice costs the same whatever N is):
//
//   BM_EnumWalk/N: one full walk, Restart to done, reading each choice;
//     "ns_per_choice" is the time of one choice, the figure compared across N
//     (from the wall clock: Wine's process clock, behind the rate counters,
//     ticks in 10 ms steps).
//   BM_ChoiceCount/N and BM_ChoiceCountBaseline/N: the count of choices of a
//     cursor, against std::count of the commas of the same wide text.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "bench/bench_support.h"
#include "se_sdk2/it_enum_list.h"

namespace {

std::wstring ChoiceText(int64_t n) {
    std::wstring text;
    text.reserve(static_cast<size_t>(2 * n));
    for (int64_t i = 0; i < n; ++i) {
        if (i != 0) text += L',';
        text += static_cast<wchar_t>(L'a' + i % 26);
    }
    return text;
}

// Runs the timed loop and reports the choices handled per second and the
// wall-clock nanoseconds per choice.
template <class Body>
void PerChoiceLoop(benchmark::State& state, Body&& body) {
    benchmark::State::StateIterator it = state.begin();
    const benchmark::State::StateIterator end = state.end();
    const auto start = std::chrono::steady_clock::now();
    for (; it != end; ++it) body();
    const auto stop = std::chrono::steady_clock::now();
    const double choices = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    if (choices > 0)
        state.counters["ns_per_choice"] =
            std::chrono::duration<double, std::nano>(stop - start).count() / choices;
}

void BM_EnumWalk(benchmark::State& state) {
    const int64_t n = state.range(0);
    EnumListCursor cursor(ChoiceText(n));
    int64_t walked = 0;
    PerChoiceLoop(state, [&] {
        walked = 0;
        for (cursor.Restart(); !cursor.IsDone(); cursor.Advance()) {
            benchmark::DoNotOptimize(cursor.CurrentChoice().value);
            ++walked;
        }
    });
    if (walked != n) state.SkipWithError("the walk did not yield every choice");
}
BENCHMARK(BM_EnumWalk)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_ChoiceCount(benchmark::State& state) {
    const int64_t n = state.range(0);
    const EnumListCursor cursor(ChoiceText(n));
    if (cursor.ChoiceCount() != n) state.SkipWithError("wrong count");
    PerChoiceLoop(state, [&] { benchmark::DoNotOptimize(cursor.ChoiceCount()); });
}
BENCHMARK(BM_ChoiceCount)->Arg(100)->Arg(10000)->Arg(1000000);

void BM_ChoiceCountBaseline(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::wstring text = ChoiceText(n);
    const wchar_t* begin = text.data();
    const wchar_t* end = begin + text.size();
    PerChoiceLoop(state, [&] {
        benchmark::DoNotOptimize(begin);  // the text may have changed: count again
        benchmark::DoNotOptimize(1 + std::count(begin, end, L','));
    });
}
BENCHMARK(BM_ChoiceCountBaseline)->Arg(100)->Arg(10000)->Arg(1000000);

}  // namespace
