// Sound objects: WAV files held whole in memory, loaded through the file devices
// into a variable named after the file, and played one at a time for the whole
// program by the platform's simple player. The sound keywords and the sound system
// variables (plain integer cells that nothing else reads).
#pragma once
#include <cstdint>

#include "engine/object_table.h"
#include "engine/value_cell.h"

struct script_context;

// The block of a sound (kind OBJ_SOUND): this header, then `size` bytes of the file.
struct sound_object {
    uint32_t handle;  // the object's own handle word
    int32_t size;
    uint8_t playing;  // started here, and not yet seen stopped
};

// The file's bytes of a sound, or null when it has none.
inline uint8_t* sound_data(sound_object* s) {
    return s->size > 0 ? reinterpret_cast<uint8_t*>(s) + sizeof(sound_object) : nullptr;
}
inline sound_object* sound_of(value_cell c) { return obj_record<sound_object>(c, OBJ_SOUND); }

// A new sound of `size` zero bytes (a new reference), or nil when none can be made.
uint32_t sound_new(int32_t size);
// Reads an open file from its position to its end into a new sound: a new reference,
// or nil when no sound can be made. The caller closes the file.
value_cell sound_load_file(value_cell file);
// Whether the handle word refers to a live sound.
bool sound_is_object(uint32_t handle);
// Whether the sound counts as playing: its flag is set and the player still plays
// (a player that has stopped clears the flag).
bool sound_is_playing(sound_object* s);
// The destructor of the kind.
void sound_destroy(uint32_t handle);
// The lookup of every sound keyword: the cell holding a sound or an array of them,
// resolved from an argument cell and a name (nil or 0 when absent), loading the
// argument's file when no variable of the derived name holds one yet; for an array,
// its element under the integer key `index`. Null when nothing answers.
value_cell* sound_get(script_context* ctx, value_cell* arg, value_cell name, int32_t index);

void kw_soundload(script_context* ctx);
void kw_soundplay(script_context* ctx);
void kw_soundstop(script_context* ctx);
void kw_soundfree(script_context* ctx);
// soundfade, soundloop, soundpause, soundposition, soundresume, soundseek and
// soundvolume: resolves the first argument as soundplay does, drops all.
void sound_noop(script_context* ctx);

void kw_var_soundblocksize(script_context* ctx);
void kw_var_soundcachebits(script_context* ctx);
void kw_var_soundcachechannels(script_context* ctx);
void kw_var_soundcachehead(script_context* ctx);
void kw_var_soundcacherate(script_context* ctx);
void kw_var_soundcachesize(script_context* ctx);
void kw_var_soundcachetail(script_context* ctx);
void kw_var_soundclock(script_context* ctx);
void kw_var_sounddevice(script_context* ctx);
void kw_var_soundelapsed(script_context* ctx);
void kw_var_soundlevel(script_context* ctx);
void kw_var_soundlevelleft(script_context* ctx);
void kw_var_soundlevelright(script_context* ctx);
void kw_var_soundmixleadtime(script_context* ctx);
void kw_var_soundplaying(script_context* ctx);
void kw_var_soundvolume(script_context* ctx);
void kw_var_soundvolumeleft(script_context* ctx);
void kw_var_soundvolumeright(script_context* ctx);

// Registers the kind.
void sounds_register();
