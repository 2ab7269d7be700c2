// Test helper: the built module file (tests/support/module_file.h), loaded
// from disk into a fresh host stand-in for each test.
#ifndef TESTS_SUPPORT_MODULE_FILE_TEST_H
#define TESTS_SUPPORT_MODULE_FILE_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/host.h"
#include "tests/support/module_file.h"

class ModuleFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::ModuleLibrary::Error error;
        std::string message;
        lib = standin::ModuleLibrary::Load(ModuleFile(), &error, &message);
        ASSERT_TRUE(lib) << message;
        host.reset(new standin::Host(lib->api()));
    }
    void TearDown() override { host.reset(); }

    std::unique_ptr<standin::ModuleLibrary> lib;
    std::unique_ptr<standin::Host> host;
};

#endif  // TESTS_SUPPORT_MODULE_FILE_TEST_H
