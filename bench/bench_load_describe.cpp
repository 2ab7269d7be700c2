// BM_LoadDescribe: what a host does to learn the module: load the built file
// from disk, read the descriptor, create a DSP half and read all seven pin
// descriptions, close the half and unload the file.
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "host/module_library.h"
#include "se_sdk2/se_abi.h"

namespace {

intptr_t SE_CDECL QuietHost(void*, int32_t, int32_t, int32_t, void*, float) { return 0; }

void BM_LoadDescribe(benchmark::State& state) {
    const std::string path = bench::ModuleFile();
    int described = 0;
    for (auto _ : state) {
        standin::ModuleLibrary::Error error;
        std::string message;
        std::unique_ptr<standin::ModuleLibrary> lib = standin::ModuleLibrary::Load(path, &error, &message);
        if (!lib) {
            state.SkipWithError(message.c_str());
            break;
        }
        SEModuleDescriptor descriptor;
        std::memset(&descriptor, 0, sizeof descriptor);
        if (lib->api().getModuleProperties(0, &descriptor) != 1) {
            state.SkipWithError("getModuleProperties(0) did not answer 1");
            break;
        }
        benchmark::DoNotOptimize(descriptor);
        auto* record = static_cast<SEModuleRecord*>(lib->api().makeModule(0, MT_DSP, &QuietHost, 0));
        if (record == nullptr) {
            state.SkipWithError("makeModule(0, MT_DSP) answered null");
            break;
        }
        described = 0;
        for (int32_t i = 0; i < 7; ++i) {
            SEPinProperties pin;
            std::memset(&pin, 0, sizeof pin);
            described += static_cast<int>(record->dispatcher(record, DSPOP_DESCRIBE_PIN, i, 0, &pin, 0.0f));
            benchmark::DoNotOptimize(pin);
        }
        record->dispatcher(record, DSPOP_CLOSE, 0, 0, nullptr, 0.0f);
        lib.reset();
    }
    if (described != 7 && !state.error_occurred()) state.SkipWithError("not all seven pins were described");
}
BENCHMARK(BM_LoadDescribe);

}  // namespace
