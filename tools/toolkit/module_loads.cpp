#include "tools/toolkit/module_loads.h"

#include <atomic>

namespace toolkit {

namespace {
std::atomic<ModuleLoadObserver> g_observer{nullptr};
}  // namespace

void ObserveModuleLoads(ModuleLoadObserver observer) { g_observer.store(observer); }

void ModuleLoaded(void* native_module) {
    if (native_module == nullptr) return;
    if (ModuleLoadObserver observe = g_observer.load()) observe(native_module);
}

}  // namespace toolkit
