/*
 * Shows that the framework header compiles and the test program runs.
 */
#include <gtest/gtest.h>
#include "framework/Plugin.h"
TEST(Smoke, Builds) { SUCCEED(); }
