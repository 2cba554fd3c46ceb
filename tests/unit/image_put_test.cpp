// A put of an image with a frame delay waits that time without keeping a core busy.
#include <time.h>

#include "engine/clock.h"
#include "engine_fixture.h"
#include "graphics/graphics_state.h"
#include "graphics/image_keywords.h"
#include "graphics/image_object.h"

namespace {

// The fixture adds nothing to EngineFixture; it just gives the timing test its own suite name.
class ImagePutTest : public EngineFixture {};

// Gives one clock reading in seconds; callers subtract two readings, so where the clock starts
// does not matter.
double seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(ImagePutTest, AFramesDelayIsSleptNotSpun) {
    uint32_t target = image_create(ctx, 16, 16, 32, 0, nullptr, nullptr, nullptr, nullptr);
    uint32_t frame = image_create(ctx, 4, 4, 32, 0, nullptr, nullptr, nullptr, nullptr);
    ctx->graphics->draw_image = target;
    image_of(frame)->frame_delay = clock_from_ms(300);
    double wall = seconds(CLOCK_MONOTONIC), cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    // The argument cell is dropped by arg_drop and the test releases the frame itself at the end,
    // so the handle needs a second reference.
    cell_addref(cell_ref(frame));
    call(kw_imageput, {I(0), I(0), cell_ref(frame)});
    wall = seconds(CLOCK_MONOTONIC) - wall, cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    EXPECT_GE(wall, 0.29);
    // A spinning wait would bring processor time close to wall time; a sleep of 0.3 s must stay
    // under about 0.1 s.
    EXPECT_LT(cpu, wall / 3) << "the wait kept a core busy";
    arg_drop(ctx, vm_depth(ctx));
    ctx->graphics->draw_image = NIL_HANDLE;
    cell_release(cell_ref(frame));
    cell_release(cell_ref(target));
}

}  // namespace
