/*
 * Window events on different threads ask here whether an input counts for the armed screen saver,
 * and then end the run. The shared flags are plain bytes of process_state read through atomic
 * views. The done and busy bytes let one thread alone set the stop code.
 */
#include "present/saver_watch.h"

#include <atomic>

#include "engine/clock.h"
#include "engine/context.h"
#include "engine/process_state.h"

namespace {

uint8_t byte_of(uint8_t& b) { return std::atomic_ref<uint8_t>(b).load(std::memory_order_acquire); }

}  // namespace

bool saver_watches(int kind) {
    if (!byte_of(process_state.saver_armed)) return false;
    switch (kind) {
    case SAVER_KEY: return byte_of(process_state.saver_end_on_key) != 0;
    case SAVER_CLICK: return byte_of(process_state.saver_end_on_click) != 0;
    case SAVER_MOVE: return byte_of(process_state.saver_end_on_move) != 0;
    default: return false;
    }
}

int64_t saver_hundredths(uint64_t now, uint64_t then) {
    uint64_t d = now >= then ? now - then : then - now;
    // The clock counts 2^32 units a second. Shifting by 8 first keeps the product within 64 bits:
    // 1.5 seconds is 6442450944 units, which becomes 25165824, then 2516582400, and the last shift
    // gives 150.
    int64_t h = static_cast<int64_t>((((d >> 8) * 100) >> 24));
    return now >= then ? h : -h;
}

void saver_end_on_input(script_context* ctx) {
    if (byte_of(process_state.saver_done)) return;
    if (byte_of(process_state.saver_armed)) {
        uint64_t armed = std::atomic_ref<uint64_t>(process_state.saver_armed_time).load(std::memory_order_relaxed);
        if (saver_hundredths(clock_now(), armed) < 150) return;
    }
    // One ending at a time: the test and the setting of the busy byte are one step.
    uint8_t idle = 0;
    if (!std::atomic_ref<uint8_t>(process_state.saver_busy).compare_exchange_strong(idle, 1)) return;
    // Another thread may have finished its ending between the first test and the taking of the
    // busy byte.
    if (byte_of(process_state.saver_done)) {
        std::atomic_ref<uint8_t>(process_state.saver_busy).store(0);
        return;
    }
    stop_code_set(ctx, 1);
    std::atomic_ref<uint8_t>(process_state.saver_done).store(1);
    std::atomic_ref<uint8_t>(process_state.saver_busy).store(0);
}
