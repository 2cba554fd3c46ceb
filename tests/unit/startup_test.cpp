/*
 * Checks the values script contexts hold for the system variables right after they are set up. The
 * normal desktop is read through the fixture's ctx and the preview desktop through a second
 * context.
 */
#include "engine/startup.h"

#include <gtest/gtest.h>

#include "tests/unit/engine_fixture.h"

namespace {

class SystemDefaults : public EngineFixture {};

TEST_F(SystemDefaults, WindowsFactsAndThePreviewDesktop) {
    EXPECT_EQ(sysvar_int_value(ctx, SV_winversion, 0), 602);
    EXPECT_EQ(sysvar_int_value(ctx, SV_winnt, 0), 602);
    EXPECT_EQ(sysvar_int_value(ctx, SV_win95, -1), 0);
    EXPECT_EQ(sysvar_int_value(ctx, SV_win2000, 0), 602);
    EXPECT_EQ(sysvar_int_value(ctx, SV_winbuild, 0), 9200);
    EXPECT_EQ(sysvar_int_value(ctx, SV_desktopbits, 0), 24);  // limited on NT
    EXPECT_EQ(sysvar_int_value(ctx, SV_x_window_style, 0), 0x02CF0000);
    EXPECT_EQ(sysvar_int_value(ctx, SV_desktopsizex, 0), 1024);

    // The flag has to be set only while the context is created: it is back to 0 before the reads,
    // which still give 640 by 480.
    process_state.small = 1;  // "/p": the preview desktop
    script_context* preview = script_context_new(0, 0, 0, 10);
    process_state.small = 0;
    EXPECT_EQ(sysvar_int_value(preview, SV_desktopsizex, 0), 640);
    EXPECT_EQ(sysvar_int_value(preview, SV_desktopsizeyreal, 0), 480);
    script_context_release(&preview);
}

}  // namespace
