// sem-host info on a library whose entry points were compiled without C
// linkage (tests/fixtures/fx_cxx_entries.cpp): not a module (exit code 3),
// for the two exports it lacks, with the C++ names it exports in their place;
// never for its relocations, which are sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sem_host_run.h"

namespace {

using semtool_test::FixtureFile;
using semtool_test::SemHost;
using semtool_test::ToolRun;

struct Case {
    const char* fixture;
    std::vector<std::string> said;  // each in stderr
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fixture; }

class SemHostCxxEntryPoints : public ::testing::TestWithParam<Case> {};

TEST_P(SemHostCxxEntryPoints, InfoNamesTheMissingExports) {
    const ToolRun r = SemHost({"info", FixtureFile(GetParam().fixture)});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.out, "");
    for (const std::string& said : GetParam().said) EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("relocation"), std::string::npos) << r.err;
}

const Case kCases[] = {
#if !defined(_WIN32)
    // Built as a module: its export list finds neither entry point, so it
    // exports nothing.
    {"fx_cxx_entries", {"is not a module: it does not export 'getModuleProperties' or 'makeModule'"}},
#endif
    {"fx_cxx_exports",
     {"is not a module: it does not export 'getModuleProperties' or 'makeModule'; it exports "
      "_Z19getModulePropertiesiPv and _Z10makeModuleiiPv",
      "C++ names for getModuleProperties and makeModule: declare the entry points extern \"C\""}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, SemHostCxxEntryPoints, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.fixture); });

}  // namespace
