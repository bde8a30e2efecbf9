/*
 * Checks that test_halt::halts tells returning code from code that halts.
 */
#include <gtest/gtest.h>

#include "extract/halt.h"
#include "tests/support/halt.h"

TEST(HaltSupport, ReportsWhetherCodeHalted) {
  EXPECT_FALSE(test_halt::halts([] {}));
  EXPECT_TRUE(test_halt::halts([] { halt_forever(); }));
}
