/*
 * Loads compiled scripts into a context and takes them out again. A load reads the file into a
 * heap block, checks it, resets the target, copies the bytes into a PROGRAM object, interns the
 * names, rewrites name numbers in the code as object indices and binds the labels. Labels can be
 * bound only after that rewriting, since binding reaches the name objects through the operands.
 * Unloading drops the context's reference to the PROGRAM, whose destroy handler unbinds the
 * labels. A running script can also replace its own program and go on at a label.
 */
#include "engine/script_loader.h"

#include "engine/script_format.h"

#include <cstring>

#include "engine/files/path_names.h"
#include "engine/array.h"
#include "engine/array_keywords.h"
#include "engine/code_decoder.h"
#include "engine/control_words.h"
#include "engine/files/file_device.h"
#include "engine/files/qz_archive.h"
#include "engine/heap.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_kinds.h"
#include "engine/opcodes.h"
#include "engine/variables.h"

namespace {

constexpr int32_t HEADER = SCRIPT_HEADER_BYTES;
// Keeps the length, with the END word that may be appended, within the int32_t that obj_new is
// given.
constexpr int64_t MAX_SCRIPT_BYTES = int64_t{1} << 30;

// Folds A to Z only. The loop stops at the end of the shorter text, so the last comparison holds
// only when both end together.
bool ascii_iequal(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// Reads the whole file into a heap block. Returns the block (or null) and the reason.
uint8_t* read_script_bytes(script_context* reporter, const char* name, bool report, int64_t* length,
                           script_load_result* why) {
    static const char* const extensions[] = {"lmc", nullptr};
    value_cell h = file_open_default_ext(reporter, report, "Script", name, extensions);
    if (handle_is_null(h)) {
        *why = SCRIPT_CANNOT_OPEN;
        return nullptr;
    }
    uint8_t header[HEADER];
    // The header is read alone first, so that a file of another kind is refused before any block
    // is allocated.
    uint32_t got = file_read(h, header, HEADER);
    if (got < static_cast<uint32_t>(HEADER) || std::memcmp(header, "LMSCRIPT", 8) != 0) {
        file_close(h);
        *why = SCRIPT_NOT_COMPILED;
        return nullptr;
    }
    int64_t total = script_read_u32(header + 8);
    if (total < HEADER || total > MAX_SCRIPT_BYTES) {
        file_close(h);
        *why = SCRIPT_MALFORMED;
        return nullptr;
    }
    // Back to the start: the block holds the header too, so file offsets apply to it unchanged.
    file_seek(h, 0, 0);
    // The header's length is not trusted with memory: the block grows with the bytes
    // that really come, so a short file claiming a huge length costs only its size.
    uint8_t* block = nullptr;
    int64_t capacity = 0;
    int64_t have = 0;
    bool refused = false;
    while (have < total) {
        if (have == capacity) {
            // Doubles from 64 KiB up to the claimed total: for 200000 bytes the capacity goes
            // 65536, 131072, 200000.
            int64_t grown = capacity ? capacity * 2 : 65536;
            if (grown > total) grown = total;
            auto* b = static_cast<uint8_t*>(heap_realloc(block, static_cast<size_t>(grown) + 4));
            if (!b) {
                refused = true;
                break;
            }
            block = b;
            capacity = grown;
        }
        uint32_t want = static_cast<uint32_t>(capacity - have);
        uint32_t n = file_read(h, block + have, want);
        // The file ended before its claimed total, which the test after the loop reports as
        // SCRIPT_MALFORMED.
        if (n == 0) break;
        have += n;
    }
    file_close(h);
    if (have < total || refused) {
        heap_free(block);
        *why = SCRIPT_MALFORMED;
        return nullptr;
    }
    *length = total;
    *why = SCRIPT_LOADED;
    // The caller owns the block and gives it back with heap_free.
    return block;
}

}  // namespace

// Works in place: the extensions replaced are as long as .lmc, so the terminator stays where it is
// and path needs no extra room.
void script_normalize_name(char* path) {
    char* ext = const_cast<char*>(file_get_extension(path));
    if (ext && (ascii_iequal(ext, ".lms") || ascii_iequal(ext, ".qzs"))) std::memcpy(ext, ".lmc", 4);
}

// The extension is passed without its dot, which ext + 1 steps over.
bool script_has_extension(const char* path, const char* extension) {
    const char* ext = file_get_extension(path);
    return ext && ascii_iequal(ext + 1, extension);
}

// A failure up to script_check leaves the target's old program in place; a later one leaves the
// target with no program. File messages go through reporter, which may be the target itself.
// why_out may be null.
bool script_load(script_context* reporter, script_context* target, const char* name, bool report,
                 script_load_result* why_out) {
    script_load_result why_local;
    script_load_result* why = why_out ? why_out : &why_local;
    char path[FILE_NAME_MAX];
    if (!file_name_fits(name ? name : "")) {
        if (report) file_report_missing(reporter, "Script", name, std::strlen(name));
        *why = SCRIPT_CANNOT_OPEN;
        return false;
    }
    std::strcpy(path, name ? name : "");
    script_normalize_name(path);

    int64_t length = 0;
    uint8_t* file = read_script_bytes(reporter, path, report, &length, why);
    if (!file) return false;
    *why = script_check(file, length);
    if (*why != SCRIPT_LOADED) {
        heap_free(file);
        return false;
    }
    int32_t n = static_cast<int32_t>(script_read_u32(file + 12));
    int32_t k = static_cast<int32_t>(script_read_u32(file + 16));
    bool has_end = false;
    for (int32_t i = 0; i < n && !has_end; i++) has_end = script_read_u32(file + HEADER + 4 * i) == END_WORD;

    script_reset(target, false);

    // The PROGRAM holds the file; a code area without an END word gets one appended.
    int64_t extra = has_end ? 0 : 4;
    uint32_t prog = obj_new(nullptr, static_cast<int32_t>(length + extra), OBJ_PROGRAM);
    object_slot* ps = obj_live_slot(prog & CELL_INDEX_MASK);
    if (!ps) {
        heap_free(file);
        *why = SCRIPT_MALFORMED;
        return false;
    }
    uint8_t* block = ps->data;
    // With 3 code words and no END, code_end is 32, the new END fills bytes 32 to 35 and the name
    // lengths start at 36. The count in the copied header stays 3.
    int64_t code_end = HEADER + 4 * static_cast<int64_t>(n);
    std::memcpy(block, file, static_cast<size_t>(code_end));
    if (!has_end) std::memcpy(block + code_end, "\0\0\0\x40", 4);
    std::memcpy(block + code_end + extra, file + code_end, static_cast<size_t>(length - code_end));
    heap_free(file);

    target->program = prog;
    // Until this is set script_reset returns at once, so it has to come before the failure path
    // below.
    target->ever_loaded = 1;
    target->code_count = n + (has_end ? 0 : 1);
    target->name_count = k;
    target->code = reinterpret_cast<code_word*>(block + HEADER);
    vm_code_changed(target);
    target->name_lengths = block + code_end + extra;
    target->name_bytes = target->name_lengths + 2 * static_cast<int64_t>(k);

    // The extra entry keeps the size above zero for a script without names.
    target->names = static_cast<uint32_t*>(heap_alloc(sizeof(uint32_t) * (static_cast<size_t>(k) + 1)));
    const uint8_t* bytes = target->name_bytes;
    for (int32_t i = 0; i < k; i++) {
        uint16_t len = script_read_u16(target->name_lengths + 2 * i);
        uint32_t h = string_intern_name(bytes, len, OBJ_STRING);
        if (target->names) target->names[i] = h;
        bytes += len;
    }
    // An operand holds 23 bits of object index: names that landed higher cannot be
    // reached, and a program that needs them is refused.
    for (int32_t i = 0; i < k; i++) {
        // Read before script_reset frees the array. 0 stands for a missing array or a name that
        // got no object.
        uint32_t index = target->names ? target->names[i] & CELL_INDEX_MASK : 0;
        if (index != 0 && index <= SCRIPT_NAMES_MAX) continue;
        script_reset(target, false);
        *why = index == 0 ? SCRIPT_MALFORMED : SCRIPT_TOO_MANY_NAMES;
        return false;
    }
    for (int32_t i = 0; i < target->code_count; i++) {
        code_word& w = target->code[i];
        if (!word_has_name(w)) continue;
        // Name numbers count from 1: operand 1 takes names[0].
        uint32_t number = word_operand(w);
        uint32_t index = target->names ? (target->names[number - 1] & CELL_INDEX_MASK) : 0;
        w = make_instruction(word_opcode(w), index);
    }
    script_bind_labels(target, target->code, target->code_count);
    return true;
}

// Ties each label's name object to its place in the code, up to the first END. The words must be
// linked already. source_file and line follow the pass, so when a duplicate label is raised they
// hold the last source line passed.
void script_bind_labels(script_context* ctx, code_word* code, int32_t count) {
    array_changed();  // bindings of names change: cached lookups start again
    name_bindings_changed();
    for (int32_t i = 0; i < count; i++) {
        code_word w = code[i];
        if (w == END_WORD) break;
        if (!word_is_instruction(w)) continue;
        uint32_t op = word_opcode(w);
        if (op == OP_LABEL) {
            object_slot* s = obj_live_slot(word_operand(w));
            if (!s || word_has_immediate(w)) continue;
            // A name that already marks a position is not bound again: the pass stops, and labels
            // bound so far stay bound.
            if ((s->flags & SLOT_LABEL) && s->label_or_common_hi != 0) {
                error_raise(ctx, ERR_DUPLICATELABEL);
                return;
            }
            name_clear_common(s);
            name_clear_label(s);
            // The binding holds a reference of its own, which script_unbind_labels releases.
            s->references++;
            s->flags |= SLOT_LABEL;
            // Storing i + 1 keeps 0 free to mean unbound: a label in word 0 is stored as 1.
            s->label_or_common_hi = static_cast<uint32_t>(i + 1) & 0x3FFFFFFFu;
        } else if (opcode_is_line(op)) {
            if (i == 0) continue;
            value_cell file = cell_ref_index(word_operand(code[i - 1]));
            cell_addref(file);
            cell_store(&ctx->source_file, file);
            // The label pass takes the operand's low 23 bits as they stand.
            ctx->line = static_cast<int32_t>(word_operand(w) & (OPERAND_IMMEDIATE - 1));
        }
    }
}

void script_unbind_labels(code_word* code, int32_t count) {
    array_changed();
    name_bindings_changed();
    for (int32_t i = 0; i < count; i++) {
        code_word w = code[i];
        if (w == END_WORD) break;
        if (!word_is_op(w, OP_LABEL) || word_has_immediate(w)) continue;
        uint32_t index = word_operand(w);
        object_slot* s = obj_live_slot(index);
        // A name met twice loses its flag at the first word, so the binding's single reference is
        // released only once.
        if (!s || !(s->flags & SLOT_LABEL)) continue;
        // Both fields are cleared before the release, since the slot may not outlive it.
        s->flags &= static_cast<uint8_t>(~SLOT_LABEL);
        s->label_or_common_hi = 0;
        // Dropping the binding's reference may destroy an unpinned, unreferenced name.
        cell_release(cell_ref_index(index));
    }
}

// Works from the object's own bytes, because script_reset has already cleared the context's code
// pointers when it releases the PROGRAM.
void program_destroy(uint32_t handle) {
    object_slot* s = obj_live_slot(handle & CELL_INDEX_MASK);
    if (!s || s->length < HEADER) return;
    uint32_t n = script_read_u32(s->data + 12);
    // The header's count leaves out an appended END, so one word more is allowed, but never past
    // the object: a count of 3 with room for 10 walks at most 4 words.
    int64_t room = (static_cast<int64_t>(s->length) - HEADER) / 4;
    script_unbind_labels(reinterpret_cast<code_word*>(s->data + HEADER),
                         static_cast<int32_t>(static_cast<int64_t>(n) + 1 < room ? n + 1 : room));
}

// Does nothing for a context that has not loaded a program yet. With full, element 0 of frames is
// removed too, and the hooks are told; the loader itself passes false.
void script_reset(script_context* ctx, bool full) {
    if (!ctx || !ctx->ever_loaded) return;
    ctx->pc = 0;
    ctx->line = 0;
    while (ctx->scope_level > 1) scope_leave(ctx);
    if (full) array_remove(ctx, &ctx->frames, cell_from_int32(0));
    context_hooks_reset(ctx, full);
    while (ctx->stack_top < ctx->stack_base) vm_pop(ctx);
    // The stack was emptied, markers included, so no frame is open.
    ctx->marker_depth = 0;
    if (ctx->names) {
        // A bound label's name outlasts its pin through the reference its binding holds until the
        // PROGRAM is destroyed.
        for (int32_t i = 0; i < ctx->name_count; i++) obj_unpin(ctx->names[i]);
        heap_free_and_clear(&ctx->names);
    }
    uint32_t prog = ctx->program;
    ctx->program = NIL_HANDLE;
    ctx->code = nullptr;
    ctx->code_count = 0;
    vm_code_changed(ctx);
    ctx->name_count = 0;
    ctx->name_lengths = ctx->name_bytes = nullptr;
    // Comes last, when the context no longer points into the block: dropping the last reference
    // runs program_destroy.
    cell_release(cell_ref(prog));
}

// Expects the path on top, then optionally a label and that label's arguments, and replaces the
// program of the context it runs in.
void kw_scriptlink(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    char path[FILE_NAME_MAX];
    if (!file_name_from_cell(ctx, ctx->stack_top[0], path)) {
        // A name with a NUL byte or past the limit names no file that could be opened.
        value_cell text = cell_to_string(ctx, ctx->stack_top[0]);
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(text, &len);
        file_report_missing(ctx, "Script", bytes, static_cast<size_t>(len));
        cell_release(text);
        arg_drop(ctx, n);
        return;
    }
    vm_pop(ctx);
    n--;
    value_cell label = NIL_CELL;
    if (n > 1) {
        // The label and its arguments become one labelled ARRAY.
        vm_push_marker(ctx);
        // arraylabel takes its arguments above a frame: move the marker under them.
        value_cell* top = ctx->stack_top;
        value_cell marker = top[0];
        // The marker sinks under the arguments: for n = 2, M, L, x from the top becomes L, x, M.
        // marker_depth then counts the cells up to and including M.
        for (int32_t i = 0; i < n; i++) top[i] = top[i + 1];
        top[n] = marker;
        ctx->marker_depth = vm_depth(ctx) - n;
        kw_arraylabel(ctx);
        label = ctx->stack_top[0];
        // The label needs a reference outside the stack, because script_load empties the stack
        // through script_reset.
        cell_addref(label);
        vm_pop(ctx);
    } else if (n == 1) {
        label = ctx->stack_top[0];
        cell_addref(label);
        vm_pop(ctx);
    }
    script_normalize_name(path);
    if (!script_load(ctx, ctx, path, true)) {
        cell_release(label);
        return;
    }
    ctx->program_replaced = 1;
    // The new program's labels are bound by now, so the jump lands in the new code. Without a
    // label it starts at pc 0, as script_reset left it.
    if (!cell_is_nil(label)) {
        vm_push(ctx, label);  // the reference moves to the stack
        ctl_goto(ctx);
    }
}

// Ties program_destroy to the PROGRAM kind; without it, label names would keep positions in code
// that is gone.
void loader_register() { obj_kind_register(OBJ_PROGRAM, "PROGRAM", program_destroy); }
