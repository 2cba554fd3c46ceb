#include "graphics/image_save.h"

#include <cstring>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/files/file_device.h"
#include "engine/files/whole_file.h"
#include "engine/files/path_names.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/variables.h"
#include "graphics/image_object.h"

namespace {

// Names longer than this get no extension added and are not written.
constexpr int32_t SAVE_NAME_MAX = 1019;

}  // namespace

void image_save_frames(script_context* ctx, const char* ext, bool takes_quality, image_save_writer write,
                       int32_t write_error) {
    int32_t n = arg_unframe(ctx);
    int32_t quality = 80;
    if (takes_quality && n > 0 && cell_is_integer(ctx->stack_top[0])) {
        quality = static_cast<int32_t>(cell_to_int(ctx, ctx->stack_top[0]));
        vm_pop(ctx);
        n--;
    }
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    while (n > 0) {
        for (int32_t i = 0;; i++) {
            value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[0], NIL_CELL, i);
            image_object* im = r ? image_of_cell(*r) : nullptr;
            if (!im) break;
            // The writer may run script-visible code paths, and the argument may be
            // the image itself, about to become its text: hold the image meanwhile.
            value_cell held = *r;
            cell_addref(held);
            if (!obj_live_of_kind(ctx->stack_top[0], OBJ_STRING)) {
                value_cell text = cell_to_string(ctx, ctx->stack_top[0]);
                cell_store(&ctx->stack_top[0], text);
            }
            int32_t len = 0;
            const uint8_t* bytes = obj_bytes(ctx->stack_top[0], &len);
            if (!bytes || len > SAVE_NAME_MAX || std::memchr(bytes, 0, static_cast<size_t>(len))) {
                cell_release(held);
                break;
            }
            char name[FILE_NAME_MAX];
            std::memcpy(name, bytes, static_cast<size_t>(len));
            name[len] = 0;
            if (!file_get_extension(name)) {
                name[len] = '.';
                std::strcpy(name + len + 1, ext);
            }
            // The new file replaces the old one only when it was written whole. A
            // file that could not be created goes to the writer too, which reports it
            // or not as its format does; one that could not be written whole gives
            // the format's write error.
            whole_file w;
            bool made = whole_file_create(ctx, name, &w);
            int32_t code = image_of_cell(held) ? write(ctx, made ? w.handle : NULL_HANDLE, image_of_cell(held), quality) : 0;
            if (made && code != 0) whole_file_abandon(&w);
            else if (made && !whole_file_finish(&w)) code = write_error;
            cell_release(held);
            if (code != 0) {
                error_raise(ctx, code);
                arg_drop(ctx, n);
                return;
            }
        }
        vm_pop(ctx);
        n--;
    }
}
