#pragma once
// The GL state started once per test process, whether ctest runs one test a process or the binary
// runs whole, and shut down after its tests; every test fails at once when it did not start.

#include "gl/GLSLState.h"

#include <gtest/gtest.h>

namespace zxtest {

class GLStateFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_result = GLSL::initialize(); }
    static void TearDownTestSuite() { GLSL::shutdown(); }
    void SetUp() override { ASSERT_EQ(s_result.code, 0) << qPrintable(s_result.message); }

    static inline GLSLResult s_result;
};

} // namespace zxtest
