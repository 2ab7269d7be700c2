// The records' layout at the host boundary.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk2/se_abi.h"
#include "tests/support/module_file_test.h"

namespace {

// One field of a record: `offset` is what this build's compiler chose, `expected32` is written by
// hand. The two have to agree only where addresses are 4 bytes wide.
struct Field {
    const char* name;
    size_t offset;
    size_t expected32;  // from the format's tables
};

// FIELD(SEEvent, data, 16) becomes {"SEEvent.data", offsetof(SEEvent, data), 16}; that text is the
// key Offset32 searches for.
#define FIELD(T, f, off) Field{#T "." #f, offsetof(T, f), off}

// Keep each record's rows together and in field order, starting with the field at 0: the test for
// wider legs compares neighbouring rows and takes an expected offset of 0 as the start of a new
// record.
const Field kFields[] = {
    FIELD(SEModuleDescriptor, identifier, 0),    FIELD(SEModuleDescriptor, displayName, 4),
    FIELD(SEModuleDescriptor, aboutText, 8),     FIELD(SEModuleDescriptor, unnamed12, 12),
    FIELD(SEModuleDescriptor, propertyBits, 16), FIELD(SEModuleDescriptor, frameworkVersion, 20),
    FIELD(SEModuleRecord, magic, 0),             FIELD(SEModuleRecord, version, 4),
    FIELD(SEModuleRecord, hostValue, 8),         FIELD(SEModuleRecord, object, 12),
    FIELD(SEModuleRecord, spare, 16),            FIELD(SEModuleRecord, dispatcher, 20),
    FIELD(SEModuleRecord, process, 24),          FIELD(SEModuleRecord, event, 28),
    FIELD(SEModuleRecord, reserved, 32),         FIELD(SEGUIRecord, magic, 0),
    FIELD(SEGUIRecord, version, 4),              FIELD(SEGUIRecord, dispatcher, 8),
    FIELD(SEGUIRecord, hostValue, 12),           FIELD(SEGUIRecord, object, 16),
    FIELD(SEGUIRecord, reserved, 20),            FIELD(SEPinProperties, variable, 0),
    FIELD(SEPinProperties, direction, 4),        FIELD(SEPinProperties, datatype, 8),
    FIELD(SEPinProperties, name, 12),            FIELD(SEPinProperties, spare1, 16),
    FIELD(SEPinProperties, valueText, 20),       FIELD(SEPinProperties, flags, 24),
    FIELD(SEPinProperties, spare2, 28),          FIELD(SEEvent, time_stamp, 0),
    FIELD(SEEvent, type, 4),                     FIELD(SEEvent, value1, 8),
    FIELD(SEEvent, value2, 12),                  FIELD(SEEvent, data, 16),
    FIELD(SEEvent, reserved, 20),                FIELD(SEProcessMemberInfo, count, 0),
    FIELD(SEProcessMemberInfo, size, 4),         FIELD(SEProcessMemberInfo, address, 8),
    FIELD(SEProcessMemberInfo, kind, 12),        FIELD(SEProcessMember, entry, 0),
    FIELD(SEProcessMember, adjustment, 4),
};

// A record's whole size, which also catches padding or an added field after the last offset in
// kFields.
struct Size {
    const char* name;
    size_t size;
    size_t expected32;
};

// The names are the keys Size32 searches for, so they must match the record names used in the
// tests.
const Size kSizes[] = {
    {"SEModuleDescriptor", sizeof(SEModuleDescriptor), 24}, {"SEModuleRecord", sizeof(SEModuleRecord), 48},
    {"SEGUIRecord", sizeof(SEGUIRecord), 40},               {"SEPinProperties", sizeof(SEPinProperties), 32},
    {"SEEvent", sizeof(SEEvent), 24},                       {"SEProcessMemberInfo", sizeof(SEProcessMemberInfo), 16},
    {"SEProcessMember", sizeof(SEProcessMember), 8},
};

// Compares the header's own layout with the table. Wider addresses move the fields behind them, so
// the numbers hold only on 32-bit legs.
TEST(AbiLayout, ThirtyTwoBitLegsHaveTheFormatsOffsetsAndSizes) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "addresses are " << sizeof(void*) << " bytes wide on this leg";
    for (const Field& f : kFields) EXPECT_EQ(f.offset, f.expected32) << f.name;
    for (const Size& s : kSizes) EXPECT_EQ(s.size, s.expected32) << s.name;
}

// The 32-bit offset of "Record.field" in the table above.
size_t Offset32(const std::string& name) {
    for (const Field& f : kFields)
        if (name == f.name) return f.expected32;
    // ADD_FAILURE marks the test failed but does not stop it; the caller goes on with offset 0, so
    // a misspelt name can bring further mismatches after this message.
    ADD_FAILURE() << "no field " << name;
    return 0;
}
// The table's size of a record. Buffers are sized from it rather than from sizeof, so they do not
// follow a mistake in the header.
size_t Size32(const std::string& name) {
    for (const Size& s : kSizes)
        if (name == s.name) return s.expected32;
    ADD_FAILURE() << "no record " << name;
    return 0;
}

// A 32-bit word, or an address as a word, at a byte offset.
uint32_t Word(const void* base, size_t offset) {
    // Copied rather than read through a cast pointer, because a byte buffer holds no uint32_t
    // object and the offset promises no alignment.
    uint32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(base) + offset, sizeof w);
    return w;
}
const char* Text(const void* base, size_t offset) {
    // Takes the word as a complete address, which is true only with 4-byte pointers; the test that
    // calls this skips other legs first.
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(Word(base, offset)));
}
// Fn must be a function pointer type with the right signature and calling convention. The address
// comes from a plain word, so the compiler cannot check the match.
template <class Fn>
Fn Entry(const void* base, size_t offset) {
    return reinterpret_cast<Fn>(static_cast<uintptr_t>(Word(base, offset)));
}

// The words a record must hold at the table's offsets, and zeros from its
// reserved field to its end.
struct WordAt {
    const char* field;
    uint32_t value;
};
// The zero check goes in steps of four bytes up to the table's size: for SEModuleRecord it reads
// the words at 32, 36, 40 and 44, for SEGUIRecord those from 20 to 36.
void ExpectWords(const void* record, const std::vector<WordAt>& words, const char* reserved, const char* name) {
    for (const WordAt& w : words) EXPECT_EQ(Word(record, Offset32(w.field)), w.value) << w.field;
    for (size_t k = Offset32(reserved); k < Size32(name); k += 4) EXPECT_EQ(Word(record, k), 0u) << name << " +" << k;
}

// A host that records which record called it with which opcode; it answers
// DH_IDLE with 77 and everything else with 0.
struct RawHost {
    // Static because the host callback is a plain function pointer with no object of its own. The
    // calls pile up, so the test clears the list before each step it examines.
    static std::vector<std::pair<const void*, int32_t>> calls;
    static intptr_t SE_CDECL Callback(void* record, int32_t opcode, int32_t, int32_t, void*, float) {
        calls.push_back({record, opcode});
        // 77 is a recognisable answer that the test expects to get back from the process entry.
        return opcode == DH_IDLE ? 77 : 0;
    }
};
std::vector<std::pair<const void*, int32_t>> RawHost::calls;

// The built module file, read at the table's offsets: the header's field
// definitions play no part, so a layout that the module file and the table
// disagree on fails here even where the header agrees with itself.
TEST(AbiLayout, TheBuiltModuleFileHasTheTablesLayoutOnThirtyTwoBitLegs) {
    // Word, Text and Entry rebuild addresses from 32 bits, so nothing below can run with wider
    // pointers.
    if (sizeof(void*) != 4) GTEST_SKIP() << "addresses are " << sizeof(void*) << " bytes wide on this leg";
    standin::ModuleLibrary::Error error;
    std::string message;
    auto lib = standin::ModuleLibrary::Load(ModuleFile(), &error, &message);
    ASSERT_TRUE(lib) << message;
    // Each record sits in a larger buffer whose tail must stay as it was.
    constexpr unsigned char kFill = 0xA5;
    // 24 bytes for the record and 16 behind it. A module file built with a larger descriptor would
    // write into the tail and change the fill.
    std::vector<unsigned char> descriptor(Size32("SEModuleDescriptor") + 16, kFill);
    // Must stop the test on failure: the texts below are read through addresses taken from this
    // buffer, and unfilled ones would be made of fill bytes.
    ASSERT_NE(lib->api().getModuleProperties(0, reinterpret_cast<SEModuleDescriptor*>(descriptor.data())), 0);
    EXPECT_STREQ(Text(descriptor.data(), Offset32("SEModuleDescriptor.identifier")), "Quorvel_GUI-Amb");
    EXPECT_STREQ(Text(descriptor.data(), Offset32("SEModuleDescriptor.displayName")), "Quorvel_GUI-Ambrith");
    // rfind with position 0 matches only at the start, so this checks a prefix and leaves the rest
    // of the text free.
    EXPECT_EQ(std::string(Text(descriptor.data(), Offset32("SEModuleDescriptor.aboutText"))).rfind("Quorvel_GUI-Ambrith 1.1", 0), 0u);
    EXPECT_EQ(Word(descriptor.data(), Offset32("SEModuleDescriptor.propertyBits")), 0x100u);
    EXPECT_EQ(Word(descriptor.data(), Offset32("SEModuleDescriptor.frameworkVersion")), 2230u);
    for (size_t k = Size32("SEModuleDescriptor"); k < descriptor.size(); ++k) EXPECT_EQ(descriptor[k], kFill) << k;

    // The DSP half's record, and a pin description through its dispatcher.
    const void* dsp = lib->api().makeModule(0, MT_DSP, &RawHost::Callback, 0x1234);
    // Everything that follows reads from this record, so a null one ends the test here.
    ASSERT_NE(dsp, nullptr);
    // 0x1234 is the host value given to makeModule just above and has to appear unchanged in the
    // record.
    ExpectWords(dsp, {{"SEModuleRecord.magic", 0x5345504Cu},
                      {"SEModuleRecord.version", 1},
                      {"SEModuleRecord.hostValue", 0x1234},
                      {"SEModuleRecord.spare", 0}},
                "SEModuleRecord.reserved", "SEModuleRecord");
    // An address has no fixed value to compare with, so it is only required to be set.
    EXPECT_NE(Word(dsp, Offset32("SEModuleRecord.object")), 0u);
    using DspDispatch = intptr_t(SE_CDECL*)(const void*, int32_t, int32_t, int32_t, void*, float);
    // The dispatcher is fetched from the table's offset, not through the header's field, so a
    // shifted field would also show in the calls made through it.
    const auto dispatch = Entry<DspDispatch>(dsp, Offset32("SEModuleRecord.dispatcher"));
    // `index` is the pin number sent with the opcode; a null `valueText` means that the
    // description's word must be 0.
    const struct { int32_t index; const char* name; uint32_t direction, datatype; const char* valueText; } pins[] = {
        {0, "Angle Mode", 0, 0, "180,360"}, {3, "Distance", 1, 6, nullptr}, {6, "Angle", 0, 6, nullptr}};
    for (const auto& pin : pins) {
        SCOPED_TRACE(pin.name);
        // The record part starts as zeros and only the tail is filled, so a field the half leaves
        // alone reads as 0, as the checks of `variable` and an absent `valueText` expect.
        std::vector<unsigned char> p(Size32("SEPinProperties") + 16, 0);
        std::memset(p.data() + Size32("SEPinProperties"), kFill, 16);
        EXPECT_EQ(dispatch(dsp, DSPOP_DESCRIBE_PIN, pin.index, 0, p.data(), 0.0f), 1);
        EXPECT_STREQ(Text(p.data(), Offset32("SEPinProperties.name")), pin.name);
        EXPECT_EQ(Word(p.data(), Offset32("SEPinProperties.direction")), pin.direction);
        EXPECT_EQ(Word(p.data(), Offset32("SEPinProperties.datatype")), pin.datatype);
        EXPECT_EQ(Word(p.data(), Offset32("SEPinProperties.flags")), 0x400u);
        if (pin.valueText) EXPECT_STREQ(Text(p.data(), Offset32("SEPinProperties.valueText")), pin.valueText);
        else EXPECT_EQ(Word(p.data(), Offset32("SEPinProperties.valueText")), 0u);
        // Holds whether the half writes a null address or does not touch the field.
        EXPECT_EQ(Word(p.data(), Offset32("SEPinProperties.variable")), 0u);
        for (size_t k = Size32("SEPinProperties"); k < p.size(); ++k) EXPECT_EQ(p[k], kFill) << k;
    }
    // The process entry of an opened half asks the host for DH_IDLE; the event
    // entry, given an event read at the table's offsets, asks for the clock.
    RawHost::calls.clear();
    // Opening comes before the process and event entries are called, and the close further down
    // ends that span.
    EXPECT_EQ(dispatch(dsp, DSPOP_OPEN, 0, 0, nullptr, 0.0f), 0);
    // The two entries take this object's address as their first argument, while the dispatcher
    // takes the record.
    const uintptr_t object = Word(dsp, Offset32("SEModuleRecord.object"));
    using Process = intptr_t(SE_CDECL*)(uintptr_t);
    // Drops the calls made during opening, so that the comparison below sees those of the process
    // entry alone.
    RawHost::calls.clear();
    // Getting 77 shows that the entry hands the host's answer to DH_IDLE back to its caller.
    EXPECT_EQ(Entry<Process>(dsp, Offset32("SEModuleRecord.process"))(object), 77);
    // Comparing the whole list also proves that there was exactly one call and that it named this
    // record.
    EXPECT_EQ(RawHost::calls, (std::vector<std::pair<const void*, int32_t>>{{dsp, DH_IDLE}}));
    // All zeros but for the type, which is written at the table's offset 4 rather than through
    // SEEvent.
    std::vector<unsigned char> event(Size32("SEEvent"), 0);
    const uint32_t type = EV_TIMED_MESSAGE;
    std::memcpy(event.data() + Offset32("SEEvent.type"), &type, 4);
    using Event = void(SE_CDECL*)(uintptr_t, void*);
    RawHost::calls.clear();
    Entry<Event>(dsp, Offset32("SEModuleRecord.event"))(object, event.data());
    EXPECT_EQ(RawHost::calls, (std::vector<std::pair<const void*, int32_t>>{{dsp, DH_GET_SAMPLE_CLOCK}}));
    EXPECT_EQ(dispatch(dsp, DSPOP_CLOSE, 0, 0, nullptr, 0.0f), 1);

    // The GUI half's record.
    const void* gui = lib->api().makeModule(0, MT_GUI, nullptr, 0x5678);
    // The GUI half is made with a null host callback, so this part exercises only its record and
    // its close.
    ASSERT_NE(gui, nullptr);
    ExpectWords(gui, {{"SEGUIRecord.magic", 0x5345504Du}, {"SEGUIRecord.version", 1}, {"SEGUIRecord.hostValue", 0x5678}},
                "SEGUIRecord.reserved", "SEGUIRecord");
    EXPECT_NE(Word(gui, Offset32("SEGUIRecord.object")), 0u);
    using GuiDispatch = int32_t(SE_CDECL*)(const void*, int32_t, int32_t, int32_t, void*, float);
    // The GUI dispatcher sits at offset 8, not 20 as in the DSP record, and returns int32_t, hence
    // a function type of its own.
    EXPECT_EQ(Entry<GuiDispatch>(gui, Offset32("SEGUIRecord.dispatcher"))(gui, GUIOP_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

// Exact offsets are not checked here, only what holds at any pointer width: the order of the
// fields and the size of chosen ones. It therefore runs on 32-bit legs too.
TEST(AbiLayout, WiderLegsKeepTheFieldOrderWithPointerSizedAddresses) {
    // Within each record the offsets grow in the table's order.
    for (size_t i = 1; i < sizeof kFields / sizeof kFields[0]; ++i) {
        // The row before belongs to another record: SEModuleRecord.magic at 0 follows
        // SEModuleDescriptor.frameworkVersion at 20, and comparing them would fail.
        if (kFields[i].expected32 == 0) continue;  // first field of the next record
        EXPECT_GT(kFields[i].offset, kFields[i - 1].offset) << kFields[i].name;
    }
    // These fields grow with the address size, whereas the magic and the time stamp below stay at
    // 4 bytes.
    EXPECT_EQ(sizeof(SEModuleRecord::object), sizeof(void*));
    EXPECT_EQ(sizeof(SEModuleRecord::hostValue), sizeof(void*));
    EXPECT_EQ(sizeof(SEGUIRecord::dispatcher), sizeof(void*));
    EXPECT_EQ(sizeof(SEPinProperties::name), sizeof(void*));
    EXPECT_EQ(sizeof(SEEvent::data), sizeof(void*));
    EXPECT_EQ(sizeof(SEModuleRecord::magic), 4u);
    EXPECT_EQ(sizeof(SEEvent::time_stamp), 4u);
}

// One row of the header's opcode lists. `caller` and `number` together identify it, and `pin` is
// the answer expected from the NamesPin lookup.
struct OpcodeRow {
    int caller;
    const char* name;
    int32_t number;
    int pin;
};
// The header's list macros apply this to each of their rows; #name turns the opcode's identifier
// into text and the trailing comma separates the array elements. A new row in a list thus reaches
// the test without an edit here.
#define OPCODE_ROW(caller, name, number, pin) OpcodeRow{caller, #name, number, pin},
const OpcodeRow kDspRows[] = {SE_DSP_OPCODES(OPCODE_ROW)};
const OpcodeRow kGuiRows[] = {SE_GUI_OPCODES(OPCODE_ROW)};
#undef OPCODE_ROW

TEST(AbiLayout, OpcodeLookupsAnswerEachRowAndNothingElse) {
    using Name = const char* (*)(int, int32_t);
    using Pin = int (*)(int, int32_t);
    // Pairs each list with its two lookup functions, so that one loop checks both halves.
    const struct {
        const char* record;
        const OpcodeRow* rows;
        size_t count;
        Name name;
        Pin pin;
    } tables[] = {{"DSP", kDspRows, sizeof kDspRows / sizeof kDspRows[0], SEDspOpcodeName, SEDspOpcodeNamesPin},
                  {"GUI", kGuiRows, sizeof kGuiRows / sizeof kGuiRows[0], SEGuiOpcodeName, SEGuiOpcodeNamesPin}};
    for (const auto& t : tables) {
        for (int caller : {SE_BY_HOST, SE_BY_HALF}) {
            // Runs past both ends on purpose: -2 and -1 try negative numbers, and the gaps up to
            // 64 try unknown ones. An opcode numbered above 64 would need a higher bound to be
            // visited.
            for (int32_t op = -2; op <= 64; ++op) {
                const OpcodeRow* row = nullptr;
                for (size_t i = 0; i < t.count; ++i)
                    if (t.rows[i].caller == caller && t.rows[i].number == op) row = &t.rows[i];
                const char* name = t.name(caller, op);
                // With no row for this caller and number, the lookups must answer null and 0, even
                // if the other caller has an opcode of that number.
                if (row == nullptr) {
                    EXPECT_EQ(name, nullptr) << t.record << " " << caller << " " << op;
                    EXPECT_EQ(t.pin(caller, op), 0) << t.record << " " << caller << " " << op;
                } else {
                    // Compares the characters, since the lookup's text need not be at the same
                    // address as the row's.
                    EXPECT_STREQ(name, row->name) << t.record << " " << op;
                    EXPECT_EQ(t.pin(caller, op), row->pin) << row->name;
                }
            }
        }
    }
    // The opcodes the DSP dispatcher rejects have no name in a trace.
    EXPECT_EQ(SEDspOpcodeName(SE_BY_HOST, DSPOP_REJECTED_7), nullptr);
    EXPECT_EQ(SEDspOpcodeName(SE_BY_HOST, DSPOP_REJECTED_10), nullptr);
}

// The expected bytes are those of a little-endian machine, lowest first: 0x5345504C lies in memory
// as 4C 50 45 53.
TEST(AbiLayout, MagicNumbersReadAsTheirBytesInMemory) {
    const uint32_t dsp = SE_MODULE_MAGIC, gui = SE_GUI_MAGIC;
    // Any object may be read through unsigned char, so this view of the number is well defined.
    const unsigned char* d = reinterpret_cast<const unsigned char*>(&dsp);
    const unsigned char* g = reinterpret_cast<const unsigned char*>(&gui);
    EXPECT_EQ((std::vector<int>{d[0], d[1], d[2], d[3]}), (std::vector<int>{0x4C, 0x50, 0x45, 0x53}));
    EXPECT_EQ((std::vector<int>{g[0], g[1], g[2], g[3]}), (std::vector<int>{0x4D, 0x50, 0x45, 0x53}));
}

}  // namespace
