// Test helper: the path of the built module file under test. SE_MODULE_FILE
// in the environment overrides the path the build gave (the macro of the
// same name).
#ifndef TESTS_SUPPORT_MODULE_FILE_H
#define TESTS_SUPPORT_MODULE_FILE_H

#include <cstdlib>
#include <string>

inline std::string ModuleFile() {
    const char* env = std::getenv("SE_MODULE_FILE");
    return env && *env ? env : SE_MODULE_FILE;
}

#endif  // TESTS_SUPPORT_MODULE_FILE_H
