// The process-wide object table: every object a script can reach lives in one
// slot with a kind, a reference count and a pin count. Byte strings are interned
// so that equal strings of one kind are one object.
#pragma once
#include <cstdint>

#include "engine/invariant.h"
#include "engine/value_cell.h"

struct script_context;

// Every keyword is a native handler called with the running context; it finds its
// arguments above the innermost frame marker and pushes at most its results.
using keyword_handler = void (*)(script_context* ctx);

enum object_kind : int32_t {
    OBJ_INVALID = 0,
    OBJ_STRING = 1,
    OBJ_LABEL = 2,
    OBJ_INSTANCE = 3,
    OBJ_PROGRAM = 4,
    OBJ_STACK = 5,
    OBJ_ARRAY = 6,
    OBJ_ARRAYREF = 7,
    OBJ_IMAGE = 8,
    OBJ_FONT = 9,
    OBJ_TIMER = 11,
    OBJ_DLL = 12,
    OBJ_DLLFUNC = 13,
    OBJ_MEMBUF = 14,
    OBJ_MEMDATA = 15,
    OBJ_FILE = 16,
    OBJ_FILEDATA = 17,
    OBJ_QZ = 18,
    OBJ_AREA = 19,
    OBJ_BITMASK = 20,
    OBJ_LAYER = 21,
    OBJ_WHEN = 22,
    OBJ_HOTSPOT = 23,
    OBJ_METAFILE = 24,
    OBJ_MEASURE = 25,
    OBJ_INPUTFIELD = 26,
    OBJ_FADE = 27,
    OBJ_SOUND = 28,
};

// Storage flags.
inline constexpr uint8_t STORE_PINNED = 0x01;
inline constexpr uint8_t STORE_STATIC = 0x02;
// With STORE_STATIC: the bytes are the object's own heap block, freed with the table.
inline constexpr uint8_t STORE_OWNED = 0x04;
// Flags.
inline constexpr uint8_t SLOT_PRIVATE = 0x01;
inline constexpr uint8_t SLOT_LABEL = 0x02;
inline constexpr uint8_t SLOT_HANDLER = 0x04;
inline constexpr uint8_t SLOT_COMMON = 0x08;
// A name every script call's scope holds (_retpc, _retsp): the variable lookup never
// remembers where its variable is, since each call hides the previous one.
inline constexpr uint8_t SLOT_CALL_NAME = 0x10;
inline constexpr uint8_t SLOT_DESTROYING = 0x20;
inline constexpr uint8_t SLOT_KEYWORD = 0x40;

inline constexpr uint16_t PIN_COUNT_MASK = 0x3FFF;

struct object_slot {
    uint8_t* data;         // length + 4 zero-filled bytes; null in a free slot
    int32_t length;        // free slot: next free index
    int32_t references;
    int32_t bucket_pos;    // 1-based position in the intern index; 0 when private
    keyword_handler handler;  // with SLOT_HANDLER
    uint32_t common_lo;       // with SLOT_COMMON
    uint32_t label_or_common_hi;  // label code index, bound DLLFUNC handle, or common hi
    int32_t kind;          // free slot: previous free index
    uint16_t pin_count;    // low 14 bits count
    uint8_t storage_flags;
    uint8_t hash;          // the hash byte of an interned object
    uint8_t flags;
    // Where the variable of this name was last found (kept by the variable lookup):
    // valid in that context within one name epoch, until a change of the name's own
    // variables or of the cells of the scope it was found in forgets it (epoch 0).
    uint64_t var_epoch;
    uint32_t var_owner;    // the context's own handle word
    int32_t var_level;
    value_cell* var_cell;
};

inline constexpr uint32_t OBJ_MAX_INDEX = 0x00FFFFFFu;
inline constexpr uint32_t OBJ_PAGE_SLOTS = 1024;

struct object_table {
    object_slot* pages[(OBJ_MAX_INDEX + 1) / OBJ_PAGE_SLOTS];  // slot pages; they never move
    // The intern index: an open-addressed set of interned slots, each entry the slot
    // index in the low 32 bits and the hash of its bytes and kind in the high ones
    // (0 is an empty entry). Finding, adding and removing an entry cost the same
    // however many objects there are.
    uint64_t* intern_entries;
    uint32_t intern_capacity;      // a power of two
    uint32_t intern_count;
    uint32_t probe_hash;           // the probe's full hash, set with the probe
    int32_t slot_capacity;         // in entries
    int32_t highest;               // highest slot index in use
    int32_t live_count;
    int32_t free_head;
    uint32_t pages_used;           // every page at or above this index is null
    object_slot probe;             // slot 0: the search probe
};

extern object_table g_objects;

// The slot of an index in 0..OBJ_MAX_INDEX whose page exists, else null.
inline object_slot* obj_slot_at(uint32_t index) {
    if (index == 0) return &g_objects.probe;
    object_slot* page = g_objects.pages[index / OBJ_PAGE_SLOTS];
    return page ? &page[index % OBJ_PAGE_SLOTS] : nullptr;
}
// The slot of a live object (1 <= index <= highest, with a data block), else null.
inline object_slot* obj_live_slot(uint32_t index) {
    if (index == 0 || index > static_cast<uint32_t>(g_objects.highest)) return nullptr;
    object_slot* s = obj_slot_at(index);
    return (s && s->data) ? s : nullptr;
}
inline object_slot* obj_live_cell(value_cell c) {
    return cell_is_ref(c) ? obj_live_slot(cell_index(c)) : nullptr;
}
// The live object a cell refers to when it has the given kind, else null.
inline object_slot* obj_live_of_kind(value_cell c, int32_t kind) {
    object_slot* s = obj_live_cell(c);
    return (s && s->kind == kind) ? s : nullptr;
}
inline constexpr uint32_t obj_handle(uint32_t index) { return 0x40000000u | index; }

void obj_table_init();
// Counts the tables made in this process, so caches of handles can tell a new one.
uint32_t obj_table_generation();
void obj_table_free_all();

uint8_t obj_hash_bytes(const uint8_t* bytes, int32_t length);
void obj_probe_set(const uint8_t* bytes, int32_t length, int32_t kind);
int obj_compare(const object_slot& a, const object_slot& b);
// The slot index of the interned object equal to the probe, or -1 when none is.
int32_t obj_index_search();
uint32_t obj_slot_alloc();
int32_t obj_capacity_fit(int32_t capacity, int32_t count);

uint32_t string_intern(const void* bytes, int32_t length, int32_t kind);
uint32_t string_intern_name(const void* bytes, int32_t length, int32_t kind);
uint32_t string_intern_static(const void* bytes, int32_t length, int32_t kind);
uint32_t string_intern_literal(const char* text);
uint32_t string_lookup(const void* bytes, int32_t length, int32_t kind);
uint32_t obj_new(const void* bytes, int32_t length, int32_t kind);
// A new object whose `length` data bytes are not zeroed: the caller writes every
// one of them before the object is used (the bytes past the end are zero, as ever).
uint32_t obj_new_unfilled(int32_t length, int32_t kind);
uint32_t obj_resize(uint32_t handle, int32_t new_length);
void string_unshare(value_cell* cell);
void string_reintern(value_cell* cell);

void obj_destroy(uint32_t handle);

// A slot held for an object that a short way leaves out where the general way makes
// it and destroys it again before any script sees it: holding the slot and giving it
// back moves the slot numbers, the free list and the table's room as that object
// would. `interned` holds it as for an interned object (the intern index makes room
// for one more); else as for a private one. 0 when no slot can be had.
uint32_t obj_slot_hold(bool interned);
// Gives a held slot back as obj_destroy gives back the slot of a destroyed object.
void obj_slot_release_held(uint32_t index);

// Work due before the table next takes or frees a slot, or null: set while the
// variables hold call scopes as plain records (engine/variables.h), which turn them
// into ARRAY objects first, so slot numbers come out as if those had been made at
// their calls. The work clears it.
extern void (*g_obj_settle)();

// Counts the changes of what names are bound to (labels, handlers, common values),
// so that a check of a binding can be remembered until the next change.
extern uint64_t g_binding_epoch;
inline void name_bindings_changed() { g_binding_epoch++; }
// The bindings a name's slot can hold. Clearing one drops the reference the name
// held for it; clearing a common value also releases the value. Nothing when unset.
void name_clear_common(object_slot* s);
void name_clear_label(object_slot* s);
void name_clear_handler(object_slot* s);
// Drops one pin of a name; destroys it when it is then unreferenced and unpinned.
void obj_unpin(uint32_t handle);

// The bytes and length of a live object, or null / 0.
inline const uint8_t* obj_bytes(value_cell c, int32_t* length) {
    object_slot* s = obj_live_cell(c);
    if (!s) {
        *length = 0;
        return nullptr;
    }
    *length = s->length;
    return s->data;
}
// The data block of a live object of the given kind, typed, or null.
template <class T>
T* obj_record(value_cell c, int32_t kind) {
    object_slot* s = obj_live_of_kind(c, kind);
    return s ? reinterpret_cast<T*>(s->data) : nullptr;
}
template <class T>
T* obj_record_handle(uint32_t handle, int32_t kind) {
    return obj_record<T>(cell_ref(handle), kind);
}

// Copying a reference into a new place counts it; overwriting or popping one releases
// it, destroying the object when no reference and no pin is left. Nothing for other cells.
inline void cell_addref(value_cell c) {
    if (object_slot* s = obj_live_cell(c)) s->references++;
}
inline void cell_release(value_cell c) {
    object_slot* s = obj_live_cell(c);
    if (!s) return;
    --s->references;
    LM_ASSERT(s->references >= 0 || (s->storage_flags & STORE_STATIC));  // one release per reference
    if (s->references <= 0 && s->pin_count == 0) obj_destroy(c.hi);
}
