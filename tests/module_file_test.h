// Test helper: the built module file, loaded from disk into a fresh host
// stand-in for each test. SE_MODULE_FILE in the environment overrides the
// path the build gave.
#ifndef TESTS_MODULE_FILE_TEST_H
#define TESTS_MODULE_FILE_TEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/host.h"

inline std::string ModuleFile() {
    const char* env = std::getenv("SE_MODULE_FILE");
    return env && *env ? env : SE_MODULE_FILE;
}

class ModuleFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        sehost::ModuleLibrary::Error error;
        std::string message;
        lib = sehost::ModuleLibrary::Load(ModuleFile(), &error, &message);
        ASSERT_TRUE(lib) << message;
        host.reset(new sehost::Host(lib->api()));
    }
    void TearDown() override { host.reset(); }

    std::unique_ptr<sehost::ModuleLibrary> lib;
    std::unique_ptr<sehost::Host> host;
};

#endif  // TESTS_MODULE_FILE_TEST_H
