/*
 * Registers the image object kind and gives each context a graphics record with default settings,
 * released again through the same set of hooks. Colour names and calc source links are tied to the
 * object table's init, free and sweep events.
 */
#include "graphics/graphics_state.h"

#include "engine/heap.h"
#include "engine/object_kinds.h"
#include "engine/sysvars.h"
#include "graphics/color_names.h"
#include "graphics/image_object.h"

namespace {

void make_state(script_context* ctx) {
    auto* g = static_cast<graphics_state*>(heap_alloc(sizeof(graphics_state)));
    ctx->graphics = g;
    // Both handles start nil so that nothing mistakes fresh memory for an image.
    if (g) g->draw_image = g->screen_image = NIL_HANDLE;
    static const sysvar_int_default ints[] = {
        {SV_imagecompressed, 0}, {SV_imagedither, 0}, {SV_imageedgecolor, 255}, {SV_imageedgeenabled, 0},
        {SV_imagefadebarsize, 10}, {SV_imagefastscale, 0}, {SV_imagefloatlast, 0}, {SV_imagepreload, 1},
        {SV_imagetranenabled, 0}, {SV_paletteaccurate, 0}, {SV_paletteend, 244}, {SV_paletteendexclude, 244},
        {SV_paletteremap, 1}, {SV_palettestart, 10}, {SV_palettestartexclude, 10},
    };
    sysvar_default_ints(ctx, ints);
}

void release_state(script_context* ctx) {
    graphics_state* g = ctx->graphics;
    if (!g) return;
    // The display is released while ctx->graphics still points to the record, which is freed right
    // after.
    image_release_display(ctx);
    heap_free_and_clear(&ctx->graphics);
}

}  // namespace

void graphics_register() {
    obj_kind_register(OBJ_IMAGE, "IMAGE", image_destroy);
    context_hooks_add({make_state, nullptr, release_state});
    obj_table_on_init(color_names_init);
    obj_table_on_free(color_names_forget);
    obj_table_on_sweep(image_unlink_all_calc_sources);
}
