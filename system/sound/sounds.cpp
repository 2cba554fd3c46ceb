/*
 * Loads sounds into the object table and plays them through the platform's single player. A sound
 * is one record with the file's bytes behind its header, and the player reads those bytes in
 * place, so destroying a record must first make the player let go. The keywords find their sounds
 * through sound_get, which looks under a variable name and, for loading, reads the file when
 * nothing is there. Each record's playing flag is only a note that it was started;
 * sound_is_playing checks it against the player.
 */
#include "system/sound/sounds.h"

#include <cstring>
#include <string>

#include "engine/array.h"
#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "platform/sound_player.h"

uint32_t sound_new(int32_t size) {
    // The upper limit keeps header and data together within the int32_t size that obj_new takes.
    if (size < 0 || size > INT32_MAX - static_cast<int32_t>(sizeof(sound_object))) return NIL_HANDLE;
    uint32_t h = obj_new(nullptr, static_cast<int32_t>(sizeof(sound_object)) + size, OBJ_SOUND);
    sound_object* s = obj_record_handle<sound_object>(h, OBJ_SOUND);
    if (!s) return NIL_HANDLE;
    s->handle = h;
    s->size = size;
    return h;
}

value_cell sound_load_file(value_cell file) {
    // Measures from the current position to the end, then goes back to read. A failed seek or
    // nothing left to read gives a sound of size 0, not nil.
    int64_t at = file_seek(file, 0, 1);
    int64_t end = file_seek(file, 0, 2);
    file_seek(file, at, 0);
    int64_t size = at >= 0 && end > at ? end - at : 0;
    if (size > INT32_MAX) return NIL_CELL;
    uint32_t h = sound_new(static_cast<int32_t>(size));
    sound_object* s = obj_record_handle<sound_object>(h, OBJ_SOUND);
    if (!s) return NIL_CELL;
    // A short read leaves the rest zero.
    if (size > 0) file_read(file, sound_data(s), static_cast<uint32_t>(size));
    return cell_ref(h);
}

bool sound_is_object(uint32_t handle) { return sound_of(cell_ref(handle)) != nullptr; }

bool sound_is_playing(sound_object* s) {
    if (!s || !s->playing) return false;
    if (plat::sound_busy()) return true;
    // A sound that ends by itself leaves its flag set; it is cleared here, when the question finds
    // the player idle.
    s->playing = 0;
    return false;
}

// The destructor that sounds_register sets for OBJ_SOUND, so it runs while the bytes still exist.
void sound_destroy(uint32_t handle) {
    sound_object* s = sound_of(cell_ref(handle));
    if (!s) return;
    if (sound_is_playing(s)) {
        plat::sound_stop();
        s->playing = 0;
    }
    // The player reads the bytes in place; whatever the flag says, it lets them go.
    plat::sound_forget(sound_data(s));
}

namespace {

bool cell_is_zero(value_cell c) { return cell_is_int(c) && cell_int64(c) == 0; }
bool holds_sound_or_array(value_cell c) { return sound_of(c) || obj_live_of_kind(c, OBJ_ARRAY); }

// Opens the sound file the argument names (made a text in place) and reads it into
// the global variable `var_name`; that variable, or null after a missing file.
value_cell* load_into(script_context* ctx, value_cell* arg, value_cell var_name) {
    if (!obj_live_of_kind(*arg, OBJ_STRING)) cell_store(arg, cell_to_string(ctx, *arg));
    int32_t len = 0;
    const uint8_t* bytes = obj_bytes(*arg, &len);
    std::string name(bytes ? reinterpret_cast<const char*>(bytes) : "", bytes ? static_cast<size_t>(len) : 0);
    value_cell file = file_open_default_ext(ctx, true, "Sound", name.c_str(), file_ext_sound);
    if (handle_is_null(file)) return nullptr;
    value_cell sound = sound_load_file(file);
    // Closed before the result is looked at, so the file doesn't stay open when loading fails.
    file_close(file);
    if (cell_is_nil(sound)) return nullptr;
    value_cell* v = variable_global(ctx, var_name);
    if (!v) {
        // Without a variable to hold it, the new sound has no owner and must be released here.
        cell_release(sound);
        return nullptr;
    }
    cell_store(v, sound);
    return v;
}

}  // namespace

// Finds the cell of a sound, or entry index of an array of sounds. A null arg means look only,
// never load. Without a name, arg itself is either the sound or a file name that also serves as
// the variable's name.
value_cell* sound_get(script_context* ctx, value_cell* arg, value_cell name, int32_t index) {
    value_cell* result = nullptr;
    if (cell_is_nil(name) || cell_is_zero(name)) {
        if (!arg || cell_is_nil(*arg) || cell_is_zero(*arg)) return nullptr;
        if (holds_sound_or_array(*arg)) {
            result = arg;
        } else {
            name = *arg;
        }
    }
    if (!result) {
        value_cell var_name = variable_name_from_path(ctx, name);
        value_cell* v = variable_find(ctx, var_name);
        // A variable that already holds a sound or array is used as it is, without reading the
        // file again; one holding something else is overwritten by the load.
        if (v && holds_sound_or_array(*v))
            result = v;
        else if (arg)
            result = load_into(ctx, arg, var_name);
        cell_release(var_name);
        if (!result) return nullptr;
    }
    if (obj_live_of_kind(*result, OBJ_ARRAY)) return array_find(result, cell_from_int32(index));
    // A single sound has no entry 1, which is what ends the loop of each_named_sound after one
    // round.
    return index > 0 ? nullptr : result;
}

namespace {

// Calls f with each sound that soundplay would start for the first argument: the
// sound under the name, or an array's sounds under the keys 0, 1, 2 ... up to the
// first key that is missing or holds something else.
template <class F>
void each_named_sound(script_context* ctx, int32_t n, F f) {
    if (n <= 0) return;
    value_cell name = ctx->stack_top[0];
    for (int32_t index = 0;; index++) {
        value_cell* c = sound_get(ctx, nullptr, name, index);
        sound_object* s = c ? sound_of(*c) : nullptr;
        if (!s) break;
        f(s);
    }
}

}  // namespace

void kw_soundload(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    // Exactly two arguments mean a file and the variable to put it in; any other number is a list
    // of files, each under its own name. The list ends early once the script is stopping.
    if (n == 2) {
        sound_get(ctx, &ctx->stack_top[0], ctx->stack_top[1], 0);
    } else {
        for (int32_t i = 0; i < n && ctx->stop_code == 0; i++) sound_get(ctx, &ctx->stack_top[i], NIL_CELL, 0);
    }
    arg_drop(ctx, n);
}

void kw_soundplay(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    each_named_sound(ctx, n, [](sound_object* s) {
        // A sound that is already playing goes on and isn't restarted.
        if (sound_is_playing(s)) return;
        s->playing = 1;
        // A sound the player refuses keeps its flag until a probe finds nothing playing.
        plat::sound_play_memory(sound_data(s), static_cast<size_t>(s->size));
    });
    arg_drop(ctx, n);
}

void kw_soundstop(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    each_named_sound(ctx, n, [](sound_object* s) {
        if (!s->playing) return;
        plat::sound_stop();
        s->playing = 0;
    });
    arg_drop(ctx, n);
}

void kw_soundfree(script_context* ctx) {
    // Takes the arguments off the stack itself, which is why there is no arg_unframe here.
    variable_free_args(ctx, OBJ_SOUND);
    if (image_hooks_get().refresh) image_hooks_get().refresh(ctx);
}

// Looks up its sounds and drops the arguments like the other keywords, but leaves sounds and
// player as they are.
void sound_noop(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    each_named_sound(ctx, n, [](sound_object*) {});
    arg_drop(ctx, n);
}

// The name forms both the function and its SV_ constant, so the two have to agree; def is the
// default handed to sysvar_int.
#define SOUND_VAR(name, def) \
    void kw_var_##name(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_##name], def); }
SOUND_VAR(soundblocksize, 32000)
SOUND_VAR(soundcachebits, 0)
SOUND_VAR(soundcachechannels, 0)
SOUND_VAR(soundcachehead, 500)
SOUND_VAR(soundcacherate, 0)
SOUND_VAR(soundcachesize, 12)
SOUND_VAR(soundcachetail, 200)
SOUND_VAR(soundclock, 0)
SOUND_VAR(sounddevice, -1)
SOUND_VAR(soundelapsed, -1)
SOUND_VAR(soundlevel, 0)
SOUND_VAR(soundlevelleft, 0)
SOUND_VAR(soundlevelright, 0)
SOUND_VAR(soundmixleadtime, 16)
SOUND_VAR(soundplaying, 0)
SOUND_VAR(soundvolume, 15)
SOUND_VAR(soundvolumeleft, 15)
SOUND_VAR(soundvolumeright, 15)
#undef SOUND_VAR

void sounds_register() { obj_kind_register(OBJ_SOUND, nullptr, sound_destroy); }
