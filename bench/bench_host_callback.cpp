// The host stand-in's callback when nothing records, against its limit:
//
//   BM_HostCallback: one GH_PIN_READ of a GUI half's pin through
//     standin::Host::Callback, as module code calls it (through the pointer it
//     was given), with recording off;
//   BM_HostCallbackBaseline: the same call of a bare C callback that answers
//     from a cell.
#include <cstdint>
#include <cstring>

#include "bench/bench_support.h"
#include "host/host.h"
#include "se_sdk2/se_abi.h"

namespace {

constexpr int32_t kPin = 1;
constexpr float kValue = 3.0f;

uint32_t g_cells[16];

intptr_t SE_CDECL BareCallback(void*, int32_t opcode, int32_t index, int32_t, void* ptr, float) {
    if (opcode == GH_PIN_READ && static_cast<uint32_t>(index) < 16u && ptr != nullptr)
        std::memcpy(ptr, &g_cells[index], 4);
    return 0;
}

// The callbacks as a half holds them: the compiler cannot see through them.
SEHostCallback volatile g_host_callback = &standin::Host::Callback;
SEHostCallback volatile g_bare_callback = &BareCallback;

void ReadLoop(benchmark::State& state, SEHostCallback callback, void* record) {
    float cell = 0.0f;
    bench::TimedLoop(state, [&] {
        benchmark::DoNotOptimize(callback(record, GH_PIN_READ, kPin, 0, &cell, 0.0f));
        benchmark::ClobberMemory();
    });
    if (cell != kValue) state.SkipWithError("GH_PIN_READ did not fill the cell");
}

void BM_HostCallback(benchmark::State& state) {
    standin::Host host(standin::ModuleApi{&getModuleProperties, &makeModule});
    host.set_recording(false);
    standin::GuiHalf* gui = host.MakeGui();
    if (gui == nullptr) return state.SkipWithError("makeModule(0, MT_GUI) answered null");
    gui->SetFloat(kPin, kValue);
    ReadLoop(state, g_host_callback, gui->record());
    if (!host.breaches().empty()) state.SkipWithError(host.breaches().front().detail.c_str());
}
BENCHMARK(BM_HostCallback);

void BM_HostCallbackBaseline(benchmark::State& state) {
    std::memcpy(&g_cells[kPin], &kValue, 4);
    SEGUIRecord record;
    std::memset(&record, 0, sizeof record);
    ReadLoop(state, g_bare_callback, &record);
}
BENCHMARK(BM_HostCallbackBaseline);

}  // namespace
