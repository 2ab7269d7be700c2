// Callbacks from a thread that does not drive the half, under
// ThreadSanitizer: each is a WrongThread breach, answered 0, and neither the
// call log nor the breach list nor the pin cells race.
#include <atomic>
#include <cstdio>
#include <thread>

#include "host/host.h"

namespace {

int g_passed = 0;
int g_failed = 0;

void Expect(bool ok, const char* what) {
    if (ok) return;
    std::printf("FAILED: %s\n", what);
    ++g_failed;
}

size_t WrongThreadBreaches(const standin::Host& host) {
    size_t n = 0;
    for (const standin::Breach& b : host.breaches())
        if (b.kind == standin::BreachKind::WrongThread && b.half == standin::Half::Gui) ++n;
    return n;
}

// The fixture's GUI half reads a pin from its own thread when it starts.
void TheFixturesThreadIsABreach(bool recording) {
    const int failed = g_failed;
    standin::Host host(standin::ModuleApi{&getModuleProperties, &makeModule});
    host.set_recording(recording);
    standin::GuiHalf* gui = host.MakeGui();
    Expect(gui != nullptr, "makeModule(0, MT_GUI)");
    if (gui == nullptr) return;
    gui->Start();
    Expect(WrongThreadBreaches(host) == 1, "one wrong-thread breach from the fixture's thread");
    Expect(host.breaches().size() == 1, "no other breach");
    if (g_failed == failed) ++g_passed;
}

// A thread calls back again and again while this one drives the half.
void CallsRacingTheDrivingThreadAreBreaches() {
    const int failed = g_failed;
    standin::Host host(standin::ModuleApi{&getModuleProperties, &makeModule});
    standin::GuiHalf* gui = host.MakeGui();
    Expect(gui != nullptr, "makeModule(0, MT_GUI)");
    if (gui == nullptr) return;
    gui->Start();
    host.ClearBreaches();
    constexpr int kCalls = 500;
    std::atomic<int> nonzero{0};
    std::thread other([&] {
        for (int k = 0; k < kCalls; ++k) {
            float cell = 0.0f;
            if (standin::Host::Callback(gui->record(), GH_PIN_WRITE, 3, 0, &cell, 1.0f) != 0) ++nonzero;
        }
    });
    for (int k = 0; k < kCalls; ++k) {
        gui->SetFloat(1, static_cast<float>(k));
        gui->PinChanged(1);
    }
    other.join();
    gui->PinChanged(1);  // takes what the other thread left
    Expect(nonzero.load() == 0, "every call from the other thread answered 0");
    Expect(WrongThreadBreaches(host) == kCalls, "one wrong-thread breach per call from the other thread");
    Expect(!host.log().empty(), "the driving thread's calls logged");
    if (g_failed == failed) ++g_passed;
}

}  // namespace

int main() {
    TheFixturesThreadIsABreach(false);
    TheFixturesThreadIsABreach(true);
    CallsRacingTheDrivingThreadAreBreaches();
    std::printf("host_threads_tsan: %d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
