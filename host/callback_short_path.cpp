// The host callback's short path (Host::Callback): with nothing recording,
// no script and nobody watching the border, a callback of a live half from
// its own thread is answered right here (pin reads and writes in place):
// no lock, no allocation, no seq. Everything else goes on to the recording
// path (host/callback_recording_path.cpp).
#include <cstring>

#include "host/host.h"
#include "host/record_table.h"
#include "host/short_path.h"

namespace standin {

namespace detail {
#if !defined(_WIN32)
SEHOST_TLS NearGui t_near{&g_no_half, nullptr, 0, 0};
std::atomic<uint32_t> g_near_generation{1};
#endif
}  // namespace detail

intptr_t SE_CDECL Host::Callback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float fvalue) {
    using namespace detail;
#if !defined(_WIN32)
    // The shortest path: pin reads and writes of the GUI half this thread drives.
    const NearGui& near = t_near;
    if (__builtin_expect(record == near.record && near.generation == g_near_generation.load(std::memory_order_relaxed),
                         1)) {
        const size_t at = static_cast<uint32_t>(index);
        if (opcode == GH_PIN_READ) {
            if (at < near.count && ptr != nullptr) std::memcpy(ptr, &near.cells[at], 4);
            return 0;
        }
        if (opcode == GH_PIN_WRITE) {
            if (at < near.count) near.cells[at] = CellValue(value, fvalue);
            return 0;
        }
    }
#endif
    HalfState* half = AtHome(record);
    // The short path: a live half, its own thread, nothing records, no
    // script, nobody watches the border. Pin reads and writes are answered
    // right here.
    if (__builtin_expect(half->short_path_.load(std::memory_order_relaxed) == ThisThread(), 1)) {
        if (half->kind_ == Half::Gui) {
            auto* gui = static_cast<GuiHalf*>(half);
            const size_t at = static_cast<uint32_t>(index);
            if (opcode == GH_PIN_READ) {
                if (at < gui->cell_count_ && ptr != nullptr) std::memcpy(ptr, &gui->cell_data_[at], 4);
                return 0;
            }
            if (opcode == GH_PIN_WRITE) {
                if (at < gui->cell_count_) gui->cell_data_[at] = CellValue(value, fvalue);
                return 0;
            }
            return gui->Answer(opcode, index, value, ptr, fvalue, 0);
        }
        return static_cast<DspHalf*>(half)->Answer(opcode, index, value, ptr, 0);
    }
    return SlowCallback(half, record, opcode, index, value, ptr, fvalue);
}

}  // namespace standin
