// The real-time paths across the host boundary, each against its limit: the
// same work called the shortest way, written flat here.
//
//   BM_GuiPinChanged / BM_GuiPinChangedBaseline: one change of X through the
//     GUI record's dispatcher entry (two reads, the conversion, four writes),
//     against the same arithmetic and the same six host calls made directly
//     through a function pointer.
//   BM_DspProcess / BM_DspProcessBaseline: one call of the DSP record's
//     process entry of an opened half (one DH_IDLE), against one call through
//     a function pointer of a function that calls the host once.
//   BM_EventDelivery: one EV_TIMED_MESSAGE through the DSP record's event entry.
//
// The host callbacks are minimal: reads are served from 4-byte cells, writes
// are stored in them, everything else answers 0.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bench/bench_support.h"
#include "polar/GuiModule.h"
#include "polar/Module.h"
#include "polar/pins.h"
#include "se_sdk2/se_abi.h"

namespace {

// ---------------------------------------------------------------------------
// GUI side

constexpr int32_t kCells = 16;
uint32_t g_cells[kCells];

void SetCell(int32_t index, float v) { std::memcpy(&g_cells[index], &v, sizeof v); }

intptr_t SE_CDECL GuiHost(void*, int32_t opcode, int32_t index, int32_t, void* ptr, float fvalue) {
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kCells)) return 0;
    switch (opcode) {
        case GH_PIN_READ:
            std::memcpy(ptr, &g_cells[index], sizeof g_cells[index]);
            return 0;
        case GH_PIN_WRITE:
            std::memcpy(&g_cells[index], &fvalue, sizeof fvalue);
            return 0;
        default:
            return 0;
    }
}

float Cell(int32_t index) {
    float v;
    std::memcpy(&v, &g_cells[index], sizeof v);
    return v;
}

void SetPoint() {
    std::memset(g_cells, 0, sizeof g_cells);
    SetCell(polar::kX, 3.0f);
    SetCell(polar::kY, 4.0f);
}

// After the loop: the point (3, 4) came out as distance 5 on pins 3 and 5.
void CheckOutputs(benchmark::State& state) {
    if (Cell(polar::kDistanceOut) != 5.0f || Cell(polar::kDistanceIn) != 5.0f || !(Cell(polar::kAngleOut) > 53.0f))
        state.SkipWithError("the conversion of (3, 4) did not reach the output pins");
}

void BM_GuiPinChanged(benchmark::State& state) {
    SetPoint();
    GuiModule gui(&GuiHost, 0);
    SEGUIRecord* record = gui.Record();
    record->dispatcher(record, GUIOP_START, 0, 0, nullptr, 0.0f);
    bench::TimedLoop(state, [&] {
        benchmark::DoNotOptimize(record->dispatcher(record, GUIOP_PIN_CHANGED, polar::kX, 0, nullptr, 0.0f));
    });
    CheckOutputs(state);
}
BENCHMARK(BM_GuiPinChanged);

// The callback as a host hands it over: the compiler cannot see through it.
SEHostCallback volatile g_gui_host = &GuiHost;

void BM_GuiPinChangedBaseline(benchmark::State& state) {
    SetPoint();
    SEGUIRecord record;
    std::memset(&record, 0, sizeof record);
    constexpr float kPi = 3.14159274f;
    float y = 4.0f;  // as the GUI half holds it after its start
    bench::TimedLoop(state, [&] {
        const SEHostCallback host = g_gui_host;
        float x = 0.0f;
        host(&record, GH_PIN_READ, polar::kX, 0, &x, 0.0f);
        const float angle = static_cast<float>(
            std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / static_cast<double>(kPi));
        host(&record, GH_PIN_READ, polar::kY, 0, &y, 0.0f);
        const double dx = x;
        const double dy = y;
        const float distance = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        host(&record, GH_PIN_WRITE, polar::kDistanceOut, 0, nullptr, distance);
        host(&record, GH_PIN_WRITE, polar::kAngleOut, 0, nullptr, angle);
        host(&record, GH_PIN_WRITE, polar::kDistanceIn, 0, nullptr, distance);
        host(&record, GH_PIN_WRITE, polar::kAngleIn, 0, nullptr, angle);
        benchmark::ClobberMemory();
    });
    CheckOutputs(state);
}
BENCHMARK(BM_GuiPinChangedBaseline);

// ---------------------------------------------------------------------------
// DSP side

uint32_t g_clock = 4096;

intptr_t SE_CDECL DspHost(void*, int32_t opcode, int32_t, int32_t, void*, float) {
    switch (opcode) {
        case DH_GET_SAMPLE_CLOCK:
            return static_cast<intptr_t>(g_clock);
        default:
            return 0;  // DH_IDLE, DH_PROCESS_CHANGED, DH_GET_PIN_COUNT: no pins
    }
}

// An opened DSP half as the host drives it, through its record only.
struct OpenedModule {
    OpenedModule() : module(&DspHost, 0), record(module.Record()) {
        record->dispatcher(record, DSPOP_OPEN, 0, 0, nullptr, 0.0f);
    }
    Module module;
    SEModuleRecord* record;
};

void BM_DspProcess(benchmark::State& state) {
    OpenedModule m;
    SEModuleRecord* record = m.record;
    bench::TimedLoop(state, [&] {
        benchmark::DoNotOptimize(record->process(record->object));
    });
}
BENCHMARK(BM_DspProcess);

// The limit: a half that is nothing but its host callback and its record,
// and a process function that makes the one host call.
struct BareHalf {
    SEHostCallback host;
    SEModuleRecord record;
};

intptr_t SE_ENTRY BareProcess(void* object) {
    BareHalf* half = static_cast<BareHalf*>(object);
    return half->host(&half->record, DH_IDLE, 0, 0, nullptr, 0.0f);
}

SEProcessFn volatile g_bare_process = &BareProcess;

void BM_DspProcessBaseline(benchmark::State& state) {
    BareHalf half;
    std::memset(&half, 0, sizeof half);
    half.host = &DspHost;
    bench::TimedLoop(state, [&] {
        const SEProcessFn process = g_bare_process;
        benchmark::DoNotOptimize(process(&half));
    });
}
BENCHMARK(BM_DspProcessBaseline);

void BM_EventDelivery(benchmark::State& state) {
    OpenedModule m;
    SEModuleRecord* record = m.record;
    SEEvent event;
    std::memset(&event, 0, sizeof event);
    event.time_stamp = g_clock;  // due now
    event.type = EV_TIMED_MESSAGE;
    event.value1 = 1;
    event.value2 = 2;
    bench::TimedLoop(state, [&] {
        record->event(record->object, &event);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_EventDelivery);

}  // namespace
