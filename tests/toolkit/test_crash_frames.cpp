// The word that carries a crash's module frames from the child's handler to
// validate's parent, and from the guard to the tool started anew
// (tools/toolkit/crash_frames.h): read back as written, and a word the
// reader does not know (a line module code forged or tore) gives no frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tools/toolkit/crash_frames.h"

namespace {

toolkit::CrashFrames Frames(const std::vector<uint64_t>& offsets, bool starts_outside) {
    toolkit::CrashFrames f;
    for (const uint64_t o : offsets) f.offsets[f.count++] = o;
    f.starts_outside = starts_outside;
    return f;
}

TEST(CrashFramesWord, IsReadBackAsWritten) {
    for (const toolkit::CrashFrames& f :
         {Frames({0x1139, 0x1170, 0xffffffff12}, false), Frames({0x40}, true), Frames({}, false)}) {
        const std::string word = toolkit::CrashFramesWord(f);
        toolkit::CrashFrames back;
        ASSERT_TRUE(toolkit::ReadCrashFramesWord(word, &back)) << word;
        EXPECT_EQ(back.count, f.count) << word;
        EXPECT_EQ(back.starts_outside, f.starts_outside) << word;
        for (size_t i = 0; i < f.count; ++i) EXPECT_EQ(back.offsets[i], f.offsets[i]) << word;
    }
}

struct BadWord {
    const char* name;
    std::string word;
};
void PrintTo(const BadWord& c, std::ostream* os) { *os << c.name; }

const BadWord kBadWords[] = {
    {"empty", ""},
    {"no hex prefix", "1139"},
    {"no digits", "0x"},
    {"a trailing comma", "0x1139,"},
    {"another separator", "0x1139;0x1170"},
    {"text after a number", "0x1139z"},
    {"only the outside mark", "!"},
    {"more frames than are kept", [] {
         std::string w;
         for (size_t i = 0; i <= toolkit::kCrashFrameLimit; ++i) w += (i ? ",0x" : "0x") + std::to_string(i + 1);
         return w;
     }()},
};

class CrashFramesBadWord : public ::testing::TestWithParam<BadWord> {};

TEST_P(CrashFramesBadWord, GivesNoFrames) {
    toolkit::CrashFrames back = Frames({0x10}, true);
    EXPECT_FALSE(toolkit::ReadCrashFramesWord(GetParam().word, &back));
    EXPECT_EQ(back.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashFramesBadWord, ::testing::ValuesIn(kBadWords), CaseNamed());

}  // namespace
