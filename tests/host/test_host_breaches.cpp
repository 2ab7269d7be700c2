// The host stand-in sees every breach of the host contract: one fixture
// module per breach (tests/fixtures/), loaded from its file and driven the
// same way, trips exactly its own kind, attributed to the right half, and
// leaves the floating-point environment as it was; the real module driven
// that way trips none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fp_env.h"
#include "host/host.h"
#include "host/register_watch.h"
#include "tests/support/module_file_test.h"
#include "tests/support/module_library.h"

namespace {

// A host's whole order on both halves: describe, a block size larger than
// any default, open, start, a change of X, one event, process, close the GUI
// half, process again, close the DSP half.
// The kinds marked on the logged calls of the latest Drive.
std::vector<standin::BreachKind> g_marked;

std::vector<standin::Breach> Drive(const std::string& file) {
    g_marked.clear();
    auto lib = LoadModuleLibrary(file);
    if (!lib) return {};
    std::vector<standin::Breach> seen;
    {
        standin::Host host(lib->api());
        SEModuleDescriptor d;
        std::memset(&d, 0, sizeof d);
        host.GetModuleProperties(0, &d);
        standin::DspHalf* dsp = host.MakeDsp();
        if (dsp == nullptr) {
            ADD_FAILURE() << "no DSP half";
            return host.breaches();
        }
        dsp->pin_count = 1;
        for (int32_t i = 0; i < 16; ++i) {
            SEPinProperties p;
            std::memset(&p, 0, sizeof p);
            if (!dsp->DescribePin(i, &p)) break;
        }
        dsp->Dispatch(DSPOP_SET_BLOCK_SIZE, 0, 4096);
        dsp->Open();
        standin::GuiHalf* gui = host.MakeGui();
        if (gui != nullptr) {
            gui->Start();
            gui->SetFloat(1, 3.0f);
            gui->PinChanged(1);
        }
        dsp->Deliver(SEEvent{0, EV_TIMED_MESSAGE, 1, 2, 0, 0});
        dsp->Process();
        if (gui != nullptr) gui->Close();
        dsp->Process();
        dsp->Close();
        seen = host.breaches();
        for (const standin::Call& call : host.log())
            if (call.breach) g_marked.push_back(call.breach_kind);
    }
    return seen;
}

struct BreachCase {
    const char* fixture;
    standin::BreachKind kind;
    standin::Half half;
    int32_t opcode;
    const char* detail;  // a part of every breach's detail
};

const BreachCase kCases[] = {
    {"fx_object_callback", standin::BreachKind::ForeignRecord, standin::Half::Dsp, DH_GET_SAMPLE_CLOCK,
     "the object address of the DSP half, not its record"},
    {"fx_null_record", standin::BreachKind::NullRecord, standin::Half::Gui, GH_PIN_READ, "with a null record"},
    {"fx_after_close", standin::BreachKind::ClosedRecord, standin::Half::Gui, GH_PIN_WRITE, "of a GUI half closed"},
    {"fx_make_callback", standin::BreachKind::DuringMake, standin::Half::Dsp, DH_GET_SAMPLE_CLOCK,
     "from inside makeModule(0, MT_DSP), with the record it then returned"},
    {"fx_second_thread", standin::BreachKind::WrongThread, standin::Half::Gui, GH_PIN_READ,
     "while the half is driven from thread"},
    {"fx_keeps_record", standin::BreachKind::LentUse, standin::Half::Dsp, DSPOP_DESCRIBE_PIN,
     "of the pin description record of DSPOP_DESCRIBE_PIN index 7, lent by call seq"},
    {"fx_keeps_event", standin::BreachKind::LentUse, standin::Half::Dsp, EV_TIMED_MESSAGE,
     "of the event of a delivery, type 2, lent by call seq"},
    {"fx_block_overrun", standin::BreachKind::BufferOverrun, standin::Half::Dsp, DH_GET_PIN_BUFFER,
     "DSP pin 0: sample offset 4096 (1 past the block of 4096 samples) written in process call "},
    {"fx_block_overread", standin::BreachKind::BufferOverrun, standin::Half::Dsp, DH_GET_PIN_BUFFER,
     "DSP pin 0: sample offset 4096 (1 past the block of 4096 samples) read in process call "},
    {"fx_fp_leaves_ftz", standin::BreachKind::FpEnv, standin::Half::Dsp, DSPOP_OPEN,
     "DSPOP_OPEN left MXCSR 0x00001F80 -> 0x00009FC0 (flush-to-zero on, denormals-are-zero on); the host put the "
     "words back"},
#if SEHOST_WATCHES_REGISTERS
#if defined(__i386__)
    {"fx_broken_registers", standin::BreachKind::Registers, standin::Half::Gui, GUIOP_PIN_CHANGED,
     "GUIOP_PIN_CHANGED returned with ebx 0x"},
#else
    {"fx_broken_registers", standin::BreachKind::Registers, standin::Half::Gui, GUIOP_PIN_CHANGED,
     "GUIOP_PIN_CHANGED returned with rbx 0x"},
#endif
#endif
};

void PrintTo(const BreachCase& c, std::ostream* os) { *os << c.fixture; }

class HostBreaches : public ::testing::TestWithParam<BreachCase> {};

// Whether this CPU keeps what is written to MXCSR: valgrind's emulation
// keeps no flush-to-zero or denormals-are-zero bit, so a module cannot
// leave them changed there.
bool MxcsrKeepsFlushToZero() {
    const standin::FpEnv before = standin::ReadFpEnv();
    standin::FpEnv ftz = before;
    ftz.mxcsr |= 0x8040u;  // flush-to-zero, denormals-are-zero
    standin::WriteFpEnv(ftz);
    const bool kept = (standin::ReadFpEnv().mxcsr & 0x8040u) == 0x8040u;
    standin::WriteFpEnv(before);
    return kept;
}

TEST_P(HostBreaches, TheFixtureTripsItsOwnKindOnly) {
    const BreachCase& c = GetParam();
    if (c.kind == standin::BreachKind::FpEnv && !MxcsrKeepsFlushToZero())
        GTEST_SKIP() << "this CPU (or its emulation) keeps no flush-to-zero bit in MXCSR";
    if (c.kind == standin::BreachKind::LentUse && standin::lent::Poisoning()) {
        // AddressSanitizer ends the process at the access; the host names
        // what the address was lent as before it does.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(Drive(FixtureFile(c.fixture)), "sehost: lent-use: address 0x[0-9a-f]+ lies in the");
        return;
    }
    const standin::FpEnv env = standin::ReadFpEnv();
    const std::vector<standin::Breach> seen = Drive(FixtureFile(c.fixture));
    // Whatever the module left, the host put the floating-point environment back.
    EXPECT_TRUE(standin::ReadFpEnv() == env) << "MXCSR control 0x" << std::hex << standin::ReadFpEnv().mxcsr;
    ASSERT_FALSE(seen.empty());
    // A callback that names no half of this thread's is in the log, marked.
    const bool logged = c.kind == standin::BreachKind::ForeignRecord || c.kind == standin::BreachKind::NullRecord ||
                        c.kind == standin::BreachKind::ClosedRecord || c.kind == standin::BreachKind::DuringMake;
    if (logged) {
        EXPECT_EQ(g_marked, std::vector<standin::BreachKind>(seen.size(), c.kind));
    }
    for (const standin::Breach& b : seen) {
        EXPECT_EQ(b.kind, c.kind) << standin::BreachKindName(b.kind) << ": " << b.detail;
        EXPECT_EQ(b.half, c.half) << b.detail;
        EXPECT_EQ(b.opcode, c.opcode) << b.detail;
        EXPECT_NE(b.detail.find(c.detail), std::string::npos) << b.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostBreaches, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BreachCase>& info) {
                             std::string name = info.param.fixture + 3;  // without "fx_"
                             for (char& ch : name)
                                 if (ch == '_') ch = 'X';
                             return name;
                         });

TEST(HostBreachesNone, TheRealModuleAndAnExactBlockWriterBreakNothing) {
    for (const std::string& file : {ModuleFile(), FixtureFile("fx_block_exact")}) {
        const std::vector<standin::Breach> seen = Drive(file);
        for (const standin::Breach& b : seen) ADD_FAILURE() << file << ": " << standin::BreachKindName(b.kind) << ": " << b.detail;
    }
}

}  // namespace
