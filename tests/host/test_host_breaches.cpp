// The host stand-in sees every breach of the host contract: one fixture
// module per breach (tests/fixtures/), loaded from its file and driven the
// same way, trips exactly its own kind, attributed to the right half; the
// real module driven that way trips none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fp_env.h"
#include "host/host.h"
#include "host/register_watch.h"
#include "tests/support/module_file_test.h"

namespace {

// A host's whole order on both halves: describe, a block size larger than
// any default, open, start, a change of X, one event, process, close the GUI
// half, process again, close the DSP half.
// The kinds marked on the logged calls of the latest Drive.
std::vector<sehost::BreachKind> g_marked;

std::vector<sehost::Breach> Drive(const std::string& file) {
    g_marked.clear();
    sehost::ModuleLibrary::Error error;
    std::string message;
    auto lib = sehost::ModuleLibrary::Load(file, &error, &message);
    if (!lib) {
        ADD_FAILURE() << message;
        return {};
    }
    std::vector<sehost::Breach> seen;
    {
        sehost::Host host(lib->api());
        SEModuleDescriptor d;
        std::memset(&d, 0, sizeof d);
        host.GetModuleProperties(0, &d);
        sehost::DspHalf* dsp = host.MakeDsp();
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
        sehost::GuiHalf* gui = host.MakeGui();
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
        for (const sehost::Call& call : host.log())
            if (call.breach) g_marked.push_back(call.breach_kind);
    }
    return seen;
}

struct BreachCase {
    const char* fixture;
    sehost::BreachKind kind;
    sehost::Half half;
    int32_t opcode;
    const char* detail;  // a part of every breach's detail
};

const BreachCase kCases[] = {
    {"fx_object_callback", sehost::BreachKind::ForeignRecord, sehost::Half::Dsp, DH_GET_SAMPLE_CLOCK,
     "the object address of the DSP half, not its record"},
    {"fx_null_record", sehost::BreachKind::NullRecord, sehost::Half::Gui, GH_PIN_READ, "with a null record"},
    {"fx_after_close", sehost::BreachKind::ClosedRecord, sehost::Half::Gui, GH_PIN_WRITE, "of a GUI half closed"},
    {"fx_make_callback", sehost::BreachKind::DuringMake, sehost::Half::Dsp, DH_GET_SAMPLE_CLOCK,
     "from inside makeModule(0, MT_DSP), with the record it then returned"},
    {"fx_second_thread", sehost::BreachKind::WrongThread, sehost::Half::Gui, GH_PIN_READ,
     "while the half is driven from thread"},
    {"fx_keeps_record", sehost::BreachKind::LentUse, sehost::Half::Dsp, DSPOP_DESCRIBE_PIN,
     "of the pin description record of DSPOP_DESCRIBE_PIN index 7, lent by call seq"},
    {"fx_keeps_event", sehost::BreachKind::LentUse, sehost::Half::Dsp, EV_TIMED_MESSAGE,
     "of the event of a delivery, type 2, lent by call seq"},
    {"fx_block_overrun", sehost::BreachKind::BufferOverrun, sehost::Half::Dsp, DH_GET_PIN_BUFFER,
     "DSP pin 0: sample offset 4096 (1 past the block of 4096 samples) written in process call "},
    {"fx_block_overread", sehost::BreachKind::BufferOverrun, sehost::Half::Dsp, DH_GET_PIN_BUFFER,
     "DSP pin 0: sample offset 4096 (1 past the block of 4096 samples) read in process call "},
    {"fx_fp_leaves_ftz", sehost::BreachKind::FpEnv, sehost::Half::Dsp, DSPOP_OPEN,
     "DSPOP_OPEN left MXCSR 0x00001F80 -> 0x00009FC0 (flush-to-zero on, denormals-are-zero on); the host put the "
     "words back"},
#if SEHOST_WATCHES_REGISTERS
#if defined(__i386__)
    {"fx_broken_registers", sehost::BreachKind::Registers, sehost::Half::Gui, GUIOP_PIN_CHANGED,
     "GUIOP_PIN_CHANGED returned with ebx 0x"},
#else
    {"fx_broken_registers", sehost::BreachKind::Registers, sehost::Half::Gui, GUIOP_PIN_CHANGED,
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
    const sehost::FpEnv before = sehost::ReadFpEnv();
    sehost::FpEnv ftz = before;
    ftz.mxcsr |= 0x8040u;  // flush-to-zero, denormals-are-zero
    sehost::WriteFpEnv(ftz);
    const bool kept = (sehost::ReadFpEnv().mxcsr & 0x8040u) == 0x8040u;
    sehost::WriteFpEnv(before);
    return kept;
}

TEST_P(HostBreaches, TheFixtureTripsItsOwnKindOnly) {
    const BreachCase& c = GetParam();
    if (c.kind == sehost::BreachKind::FpEnv && !MxcsrKeepsFlushToZero())
        GTEST_SKIP() << "this CPU (or its emulation) keeps no flush-to-zero bit in MXCSR";
    if (c.kind == sehost::BreachKind::LentUse && sehost::lent::Poisoning()) {
        // AddressSanitizer ends the process at the access; the host names
        // what the address was lent as before it does.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(Drive(FixtureFile(c.fixture)), "sehost: lent-use: address 0x[0-9a-f]+ lies in the");
        return;
    }
    const std::vector<sehost::Breach> seen = Drive(FixtureFile(c.fixture));
    ASSERT_FALSE(seen.empty());
    // A callback that names no half of this thread's is in the log, marked.
    const bool logged = c.kind == sehost::BreachKind::ForeignRecord || c.kind == sehost::BreachKind::NullRecord ||
                        c.kind == sehost::BreachKind::ClosedRecord || c.kind == sehost::BreachKind::DuringMake;
    if (logged) {
        EXPECT_EQ(g_marked, std::vector<sehost::BreachKind>(seen.size(), c.kind));
    }
    for (const sehost::Breach& b : seen) {
        EXPECT_EQ(b.kind, c.kind) << sehost::BreachKindName(b.kind) << ": " << b.detail;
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
        const std::vector<sehost::Breach> seen = Drive(file);
        for (const sehost::Breach& b : seen) ADD_FAILURE() << file << ": " << sehost::BreachKindName(b.kind) << ": " << b.detail;
    }
}

}  // namespace
