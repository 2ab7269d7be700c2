// The check facility: the default handler's line, where it goes, and the
// replaceable handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "se_sdk2/se_check.h"
#include "se_sdk2/se_check_ids.h"
#include "tests/support/check_recorder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// The texts that reach the debug output while it lives: OutputDebugStringA
// raises DBG_PRINTEXCEPTION_C with the text, which a vectored handler sees
// before the system's own handler passes it on.
class DebugOutput {
public:
    // The 1 puts the handler at the front of the vectored chain, so it runs before other vectored
    // handlers. Clearing the shared list drops texts left by an earlier instance, so each table
    // row compares only its own output.
    DebugOutput() { handle_ = AddVectoredExceptionHandler(1, &DebugOutput::Seen); Texts().clear(); }
    ~DebugOutput() { RemoveVectoredExceptionHandler(handle_); }
    // The list is a function-local static rather than a member because the callback gets no user
    // pointer through which it could find an instance.
    static std::vector<std::string>& Texts() { static std::vector<std::string> texts; return texts; }

private:
    static LONG CALLBACK Seen(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        // The exception carries the text's length in element 0 and a pointer to its ANSI
        // characters in element 1, so at least two parameters must be present before element 1 is
        // read.
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
            Texts().push_back(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
        // Continuing the search leaves the exception unhandled here, so the handler only observes
        // and the text still travels on as usual.
        return EXCEPTION_CONTINUE_SEARCH;
    }
    void* handle_;
};
#endif

TEST(CheckFacility, TheDefaultHandlerWritesOneLineToStderr) {
    struct Row {
        const char* expression;
        const char* file;
        int line;
        std::string text;
    };
    const std::vector<Row> rows = {
        {se::check::kPinsExist.expression, se::check::kPinsExist.file, se::check::kPinsExist.line,
         "Assertion failed: m_pins != 0, file se_sdk2/SEModule_base, line 150\n"},
        {nullptr, nullptr, 0, "Assertion failed: , file , line 0\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // The call returns the handler it replaces. Keeping that value lets the end of the loop
        // body put it back, so the default does not leak into later tests.
        const se::CheckHandler previous = se::SetCheckHandler(nullptr);  // the default
#ifdef _WIN32
        DebugOutput debug;
#endif
        // Capturing has to begin before the report and end with the matching read, since
        // GoogleTest allows one stderr capture at a time and the loop starts a new one for each
        // row.
        testing::internal::CaptureStderr();
        se::ReportCheck(r.expression, r.file, r.line);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.text);
#ifdef _WIN32
        // The same line for a debugger or a debug-output viewer.
        EXPECT_EQ(DebugOutput::Texts(), std::vector<std::string>{r.text});
#endif
        se::SetCheckHandler(previous);
    }
}

TEST(CheckFacility, AnInstalledHandlerReceivesTheReportInstead) {
    CheckRecorder rec;
    testing::internal::CaptureStderr();
    // The macro yields the value of its condition. The false condition is reported and gives
    // false, while the true one on the next line gives true and reports nothing.
    EXPECT_FALSE(SE_CHECK(1 + 1 == 3, "1 + 1 == 3", "se_sdk2/test", 7));
    EXPECT_TRUE(SE_CHECK(true, "true", "se_sdk2/test", 8));
    // Empty stderr shows that the installed handler replaces the default one instead of running in
    // addition to it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(rec.Only("1 + 1 == 3", "se_sdk2/test", 7));
}

// Each check's identity as hosts and the tests recognise it: the texts and
// numbers a report carries, written out here once against the framework's
// named constants.
TEST(CheckFacility, EveryCheckKeepsItsExpressionSourceAndLine) {
    struct Row {
        se::CheckId id;
        const char* expression;
        const char* file;
        int line;
    };
    using namespace se::check;
    const Row rows[] = {
        {kPatchStore,
         "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 "
         "|| ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) "
         "!= 0",
         "se_sdk2/SEModule_base", 80},
        {kRejectedOpcode7, "false", "se_sdk2/SEModule_base", 99},
        {kRejectedOpcode10, "false", "se_sdk2/SEModule_base", 119},
        {kPinStorage, "new SEPin[count] != 0", "se_sdk2/SEModule_base", 140},
        {kPinsExist, "m_pins != 0", "se_sdk2/SEModule_base", 150},
        {kPinIndex, "index >= 0 && index < PinCount()", "se_sdk2/SEModule_base", 151},
        {kEventClock, "e->time_stamp == SampleClock()", "se_sdk2/SEModule_base", 276},
        {kMemberKnown, "FindMember(e->data) != 0", "se_sdk2/SEModule_base", 300},
        {kPostClock, "p_time_stamp >= SampleClock()", "se_sdk2/SEModule_base", 340},
        {kMemberSlot, "member != 0 && m_member_count < kMemberSlots", "se_sdk2/SEModule_base", 360},
        {kDspException, "no exception leaves the module", "se_sdk2/SEModule_base", 0},
        {kSendClock, "sampleclock >= m_module->SampleClock()", "se_sdk2/SEPin", 77},
        {kSampleType, "m_datatype == DT_FSAMPLE", "se_sdk2/SEPin", 125},
        {kSamplePosition, "position < CurrentBlockSize()", "se_sdk2/SEPin", 126},
        {kGuiHostCallback, "seaudioMaster", "se_sdk2/SEGUI_base", 134},
        {kGuiException, "no exception leaves the module", "se_sdk2/SEGUI_base", 0},
        {kChoiceNotDone, "!IsDone()", "se_sdk2/it_enum_list", 21},
        {kRangeComma, "p != -1", "se_sdk2/it_enum_list", 27},
    };
    for (const Row& r : rows) {
        // The texts are compared by content, not by address. Each failure message streams the
        // fields that are not under test, so the row can be found from the output.
        EXPECT_STREQ(r.id.expression, r.expression) << r.file << ":" << r.line;
        EXPECT_STREQ(r.id.file, r.file) << r.expression;
        EXPECT_EQ(r.id.line, r.line) << r.expression;
    }
}

}  // namespace
