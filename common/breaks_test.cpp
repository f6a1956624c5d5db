// A break with a handler installed waits for a safe point: no output call runs
// the handler, whose work could otherwise start midway through whatever printed.
#include "common/breaks.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "common/console.h"

namespace wq {
namespace {

int g_handled = 0;

void count_break() { ++g_handled; }

TEST(Breaks, AnOutputRecordsTheBreakAndTheHandlerRunsAtTheSafePoint) {
    install_break_signals();
    g_handled = 0;
    on_break(count_break);
    raise(SIGTERM);
    testing::internal::CaptureStdout();
    con_write("one\n");
    con_printf("%s\n", "two");
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
    EXPECT_EQ(g_handled, 0);
    check_break();
    EXPECT_EQ(g_handled, 1);
    check_break();  // acted on once
    EXPECT_EQ(g_handled, 1);

    // A break recorded for the handler goes with it when an ending drops it.
    raise(SIGTERM);
    con_write("");
    drop_break_handler();
    check_break();
    EXPECT_EQ(g_handled, 1);
    on_break(nullptr);
}

}  // namespace
}  // namespace wq
