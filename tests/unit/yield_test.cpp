#include "engine/yield.h"

#include <gtest/gtest.h>

#include "tests/unit/engine_fixture.h"

namespace {

int quiet_runs = 0;
int attention_runs = 0;
bool attention_reason = false;
void quiet_work(script_context*, bool) { quiet_runs++; }
void attention_work(script_context*, bool) { attention_runs++; }
bool wants_attention(const script_context*) { return attention_reason; }

class YieldHooks : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        yield_hooks_add({quiet_work, nullptr, nullptr});
        yield_hooks_add({attention_work, wants_attention, nullptr, true});
        quiet_runs = attention_runs = 0;
        attention_reason = false;
        window_attention_recheck(ctx);
    }
};

// Work that needs attention is left out of a quiet pump and runs at every step while
// attention is wanted; other work runs at every pump as well.
TEST_F(YieldHooks, WorkThatNeedsAttentionWaitsForIt) {
    ASSERT_FALSE(window_attention_wanted());
    window_yield_counter = 0;
    EXPECT_FALSE(window_yield(ctx, true));  // a quiet pump
    EXPECT_EQ(quiet_runs, 1);
    EXPECT_EQ(attention_runs, 0);
    EXPECT_FALSE(window_yield(ctx, true));  // no pump, nothing wanted
    EXPECT_EQ(quiet_runs, 1);

    attention_reason = true;
    window_request_attention();
    EXPECT_FALSE(window_yield(ctx, true));  // no pump, but attention wanted
    EXPECT_EQ(quiet_runs, 2);
    EXPECT_EQ(attention_runs, 1);
    window_attention_recheck(ctx);
    EXPECT_TRUE(window_attention_wanted());  // the reason keeps it
    window_yield_counter = 0;
    EXPECT_FALSE(window_yield(ctx, true));  // a pump while attention is wanted
    EXPECT_EQ(quiet_runs, 3);
    EXPECT_EQ(attention_runs, 2);

    attention_reason = false;
    window_attention_recheck(ctx);
    EXPECT_FALSE(window_attention_wanted());
}

// The debugger's work waits for attention: a pending redraw of its window is a reason
// for attention on its own, so the redraw is not left to a quiet pump.
TEST_F(YieldHooks, PendingDebuggerRedrawKeepsAttention) {
    ctx->redraw_flag = 1;
    window_attention_recheck(ctx);
    EXPECT_TRUE(window_attention_wanted());
    ctx->redraw_flag = 0;
    window_attention_recheck(ctx);
    EXPECT_FALSE(window_attention_wanted());
}

}  // namespace
