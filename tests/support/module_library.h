// Test helper: a module file loaded by the host stand-in. A file that does
// not load fails the test with the loader's message and gives null.
#ifndef TESTS_SUPPORT_MODULE_LIBRARY_H
#define TESTS_SUPPORT_MODULE_LIBRARY_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/module_library.h"
#include "tests/support/module_file.h"

inline std::unique_ptr<standin::ModuleLibrary> LoadModuleLibrary(const std::string& file) {
    standin::ModuleLibrary::Error error;
    std::string message;
    auto lib = standin::ModuleLibrary::Load(file, &error, &message);
    EXPECT_TRUE(lib) << message;
    return lib;
}

#if defined(SE_FIXTURE_DIR)
// A fixture module (tests/fixtures/) by its name: "fx_gain".
inline std::unique_ptr<standin::ModuleLibrary> LoadFixture(const std::string& name) {
    return LoadModuleLibrary(FixtureFile(name));
}
#endif

#endif  // TESTS_SUPPORT_MODULE_LIBRARY_H
