// Layer animation: the animation ring that a thread of its own advances against the
// clock once a millisecond, and the redraw ring through which it hands changed layers
// to the script thread, which applies them between two instructions.
#pragma once
#include <cstdint>

#include "engine/context.h"

#include "present/layers/layer_record.h"
struct anim_state;

inline constexpr int32_t ANIM_RING_SLOTS = 4096;
inline constexpr int32_t REDRAW_RING_SLOTS = 1024;

// Holds the ring lock while a keyword writes a layer's animation fields.
class anim_guard {
public:
    explicit anim_guard(script_context* ctx);
    ~anim_guard();
    anim_guard(const anim_guard&) = delete;
    anim_guard& operator=(const anim_guard&) = delete;

private:
    anim_state* a_;
};

// Puts a layer into the animation ring (at most 4095) and starts the thread.
void anim_schedule(script_context* ctx, layer_object* l);
// Takes a layer out of the animation ring; its motion, frames and expiry stop.
void anim_unschedule(layer_object* l);
// Ends a layer's frame animation and lets its copied delays go.
void anim_clear_frames(layer_object* l);
// Starts a frame animation over the frame list the layer shows, copying every frame's
// delay now, so that freeing a frame meanwhile changes nothing for the thread.
void anim_start_frames(layer_object* l, uint64_t now);

// One layer's step at the given clock time (the thread holds the ring lock); true
// once every animation of the layer (path, frames, expiry) is over and handed on.
bool anim_step_layer(anim_state* a, layer_object* l, uint64_t now);
// One pass of the thread over the ring at the given clock time; the result is when
// the next of its layers falls due (UINT64_MAX for none).
uint64_t anim_pass(script_context* ctx, uint64_t now);
// How many layers the animation ring holds, and whether the thread runs.
int32_t anim_ring_count(script_context* ctx);
bool anim_thread_running(script_context* ctx);
// Turns the thread off for tests that drive the passes with their own clock.
void anim_set_manual(script_context* ctx, bool manual);

// The script thread's side of the redraw ring: takes the next queued layer (its handle
// and serial), without a lock; false when the ring is empty.
bool anim_take_redraw(script_context* ctx, uint32_t* layer, uint32_t* serial);
// The drain's guard against running inside itself.
bool anim_begin_drain(script_context* ctx);
void anim_end_drain(script_context* ctx);
// Empties both rings and stops the thread (context teardown).
void anim_stop_all(script_context* ctx);

// Clock differences and milliseconds.
int64_t anim_clock_to_ms(int64_t d);

void anim_make_state(script_context* ctx);
void anim_release_state(script_context* ctx);
