// The trace's line of a call (tools/toolkit/trace.h): the "read" of a
// GH_PIN_READ_WIDE_TEXT is the text the host handed as UTF-8, or, for one
// that is not UTF-16, null and the reason.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/call_log.h"
#include "tools/toolkit/trace.h"
#include "tools/toolkit/trace_addresses.h"

namespace {

struct WideRead {
    const char* name;
    std::u16string handed;
    const char* json;  // the end of the line
};

void PrintTo(const WideRead& c, std::ostream* os) { *os << c.name; }

class TraceWideRead : public testing::TestWithParam<WideRead> {};

TEST_P(TraceWideRead, IsTheTextOrRefused) {
    const WideRead& c = GetParam();
    standin::Call call;
    call.direction = standin::Direction::ModuleToHost;
    call.half = standin::Half::Gui;
    call.entry = standin::Entry::Callback;
    call.returned = true;
    call.handed = standin::Handed::WideText;
    call.handed_text = c.handed.data();
    call.handed_length = c.handed.size();
    toolkit::TraceAddresses addresses(toolkit::TraceAddressForm::Names);
    std::string line;
    toolkit::AppendTraceLine(call, addresses, line);
    const std::string end = std::string(c.json) + "}\n";
    ASSERT_GE(line.size(), end.size()) << line;
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceWideRead,
    testing::Values(WideRead{"empty", u"", R"(,"read":"")"},
                    WideRead{"non_bmp", u"x\u00e9\U0001F3B5", R"(,"read":"x\u00e9\ud83c\udfb5")"},
                    WideRead{"lone_surrogate", std::u16string{u'a', char16_t(0xD800)},
                             R"(,"read":null,"readRefused":"not valid UTF-16: unit 1 (0xd800) is a lone surrogate")"}),
    [](const testing::TestParamInfo<WideRead>& info) { return std::string(info.param.name); });

}  // namespace
