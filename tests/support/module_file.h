// Test helper: the path of the built module file under test. SE_MODULE_FILE
// in the environment overrides the path the build gave (the macro of the
// same name). In a test program built with SE_FIXTURE_DIR, also the path of
// a fixture module (tests/fixtures/) by its name.
#ifndef TESTS_SUPPORT_MODULE_FILE_H
#define TESTS_SUPPORT_MODULE_FILE_H

#include <cstdlib>
#include <string>

inline std::string ModuleFile() {
    const char* env = std::getenv("SE_MODULE_FILE");
    return env && *env ? env : SE_MODULE_FILE;
}

#if defined(SE_FIXTURE_DIR)
// "fx_gain" -> <SE_FIXTURE_DIR>/fx_gain.sem
inline std::string FixtureFile(const std::string& name) { return std::string(SE_FIXTURE_DIR) + "/" + name + ".sem"; }
#endif

#endif  // TESTS_SUPPORT_MODULE_FILE_H
