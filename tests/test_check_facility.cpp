// The check facility: the default handler's line, where it goes, and the
// replaceable handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "se_sdk2/se_check.h"
#include "tests/check_recorder.h"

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
    DebugOutput() { handle_ = AddVectoredExceptionHandler(1, &DebugOutput::Seen); Texts().clear(); }
    ~DebugOutput() { RemoveVectoredExceptionHandler(handle_); }
    static std::vector<std::string>& Texts() { static std::vector<std::string> texts; return texts; }

private:
    static LONG CALLBACK Seen(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
            Texts().push_back(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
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
        {"m_pins != 0", "se_sdk2/SEModule_base", 150, "Assertion failed: m_pins != 0, file se_sdk2/SEModule_base, line 150\n"},
        {nullptr, nullptr, 0, "Assertion failed: , file , line 0\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const se::CheckHandler previous = se::SetCheckHandler(nullptr);  // the default
#ifdef _WIN32
        DebugOutput debug;
#endif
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
    EXPECT_FALSE(SE_CHECK(1 + 1 == 3, "1 + 1 == 3", "se_sdk2/test", 7));
    EXPECT_TRUE(SE_CHECK(true, "true", "se_sdk2/test", 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(rec.Only("1 + 1 == 3", "se_sdk2/test", 7));
}

}  // namespace
