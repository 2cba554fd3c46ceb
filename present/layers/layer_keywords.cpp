/*
 * Script keywords that create motion on layers, restyle them, restack them, stamp them or end
 * them. A keyword unframes its arguments, walks the layers they yield by handle, writes the
 * layers' fields, usually calls layer_mark_redraw, and finally takes the arguments off the stack.
 * Fields that the animation thread also uses are written under anim_guard, and the layer is
 * scheduled only once the guard has gone. Most variants share one helper and differ by a sign, a
 * flag or a field accessor. Text keywords change only layer_text, which the compositor reads later
 * when it draws.
 */
#include "present/layers/layer_keywords.h"

#include <algorithm>
#include <cstdlib>

#include "engine/array.h"
#include "engine/array_keywords.h"
#include "engine/clock.h"
#include "engine/keyword_protocol.h"
#include "engine/membuf.h"
#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "engine/heap.h"
#include "engine/variables.h"
#include "graphics/coord_args.h"
#include "graphics/draw_fill.h"
#include "graphics/image_object.h"
#include "present/layers/layer_anim.h"
#include "present/layers/layer_compose.h"
#include "present/layers/layer_object.h"
#include "present/paint.h"
#include "present/present_state.h"

namespace {

// Argument 0 lies at the stack top, so an arg_drop of 1 turns argument 1 into the new argument 0;
// kw_layerexpire walks its arguments that way.
value_cell* arg(script_context* ctx, int32_t i) { return &ctx->stack_top[i]; }

// A missing argument gives the default without touching the stack. A value wider than 32 bits
// keeps its low 32 bits and is not clamped: 4294967301 becomes 5.
int32_t int_at(script_context* ctx, int32_t n, int32_t i, int32_t def) {
    if (i >= n) return def;
    return static_cast<int32_t>(static_cast<uint32_t>(cell_to_int(ctx, *arg(ctx, i))));
}
// The count is tested before the cell is read. The cell must already be an integer, nothing is
// converted, so an optional argument of another type counts as left out.
bool integer_at(script_context* ctx, int32_t n, int32_t i) { return i < n && cell_is_integer(*arg(ctx, i)); }

// Every layer the first argument yields.
template <class F>
void each_layer(script_context* ctx, F f) {
    // Layer i is asked for afresh on each turn until handle 0 ends the walk. The argument is read
    // again each time, so f must leave it on the stack.
    for (int32_t i = 0;; i++) {
        uint32_t h = layer_handle_at(ctx, arg(ctx, 0), i);
        if (!h) break;
        f(h, layer_of(h));
    }
}

// A keyword that acts on its first argument's layers: unframe, act, drop.
template <class F>
void first_arg_keyword(script_context* ctx, int32_t min_args, F f) {
    int32_t n = arg_unframe(ctx);
    // With too few arguments nothing is done, yet they are still dropped below, which keeps the
    // stack balanced. The count handed to f lets it tell left-out arguments from given ones.
    if (n >= std::max(min_args, 1)) each_layer(ctx, [&](uint32_t h, layer_object* l) { f(n, h, l); });
    arg_drop(ctx, n);
}

// Every layer of every argument, after wildcard expansion; the arguments stay.
template <class F>
int32_t each_listed_layer(script_context* ctx, int32_t n, F f) {
    // Expansion can change how many arguments there are, so n is passed by address and updated
    // before the walk.
    if (n > 0) arg_expand_wildcards(ctx, arg(ctx, 0), OBJ_LAYER, &n);
    for (int32_t j = 0; j < n; j++)
        for (int32_t i = 0;; i++) {
            uint32_t h = layer_handle_at(ctx, arg(ctx, j), i);
            if (!h) break;
            f(h, layer_of(h));
        }
    // The count after expansion. The caller must go on with this one, not the one it passed in, or
    // it would drop the wrong number of arguments.
    return n;
}

// For keywords whose arguments are all layers, unlike first_arg_keyword, where the later arguments
// are values.
template <class F>
void list_keyword(script_context* ctx, F f) {
    int32_t n = arg_unframe(ctx);
    n = each_listed_layer(ctx, n, f);
    arg_drop(ctx, n);
}

image_object* current(script_context* ctx) { return image_get_current(ctx); }

// The member pointer picks which of the layer's shapes is written. A call needs the layers and
// four coordinates to turn the shape on; with fewer than five arguments it is turned off, and its
// old rectangle and colour stay in the record.
void set_part(script_context* ctx, shape_part layer_object::*part, bool thickness) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        shape_part& p = l->*part;
        if (n >= 5) {
            image_object* cur = current(ctx);
            l = layer_of(h);
            shape_part& q = l->*part;
            q.enabled = 1;
            // Coordinates are relative to the layer, as layer_draw adds its x and y: 0, 0, 9, 9 on
            // a layer at 100, 50 covers 100, 50 to 109, 59. Each is cut to 16 bits, so 40000 is
            // stored as -25536.
            q.rect = rect16{static_cast<int16_t>(int_at(ctx, n, 1, 0)), static_cast<int16_t>(int_at(ctx, n, 2, 0)),
                            static_cast<int16_t>(int_at(ctx, n, 3, 0)), static_cast<int16_t>(int_at(ctx, n, 4, 0))};
            q.thickness = thickness ? int_at(ctx, n, 5, 1) : 0;
            // Colour, filter and tint are taken from the current image at this moment, so later
            // changes to that image leave the shape alone. With no current image the shape keeps
            // what it had.
            if (cur) q.colour = cur->text.colour, q.filter = cur->text.filter, q.tint = cur->text.tint;
        } else {
            p.enabled = 0;
        }
        layer_mark_redraw(h);
    });
}

// The accessor returns a reference, so one body serves every such field. A left-out value writes
// 0, which makes the keyword with only a layer a reset.
void set_value(script_context* ctx, int32_t& (*field)(layer_object*)) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        field(l) = int_at(ctx, n, 1, 0);
        layer_mark_redraw(h);
    });
}

// The upper bound comes last and so wins when it is below 1: with max_first_line 0, as text_size
// leaves it, first_line ends at 0. That does no harm to drawing, since layer_draw_text starts at
// max(0, first_line - 1), the same line for 0 and 1.
void clamp_line(text_state& ts) {
    if (ts.first_line < 1) ts.first_line = 1;
    if (ts.first_line > ts.max_first_line) ts.first_line = ts.max_first_line;
}

void text_line_by(script_context* ctx, int32_t sign) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        int32_t by = integer_at(ctx, n, 1) ? int_at(ctx, n, 1, 1) : 1;
        text_state& ts = l->layer_text;
        int32_t old = ts.first_line;
        ts.first_line = static_cast<int32_t>(std::clamp<int64_t>(int64_t{ts.first_line} + int64_t{sign} * by,
                                                                 INT32_MIN, INT32_MAX));
        clamp_line(ts);
        // Pushing against the first or last line changes nothing and so costs no redraw.
        if (ts.first_line != old) layer_mark_redraw(h);
    });
}

void text_scroll_by(script_context* ctx, bool vertical, int32_t sign) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        int32_t by = integer_at(ctx, n, 1) ? int_at(ctx, n, 1, 4) : 4;
        text_state& ts = l->layer_text;
        int32_t& off = vertical ? ts.offset_y : ts.offset_x;
        // The offset may go as far as the size of the laid-out text in either direction.
        // std::clamp needs its low bound not above the high one, hence the absolute value, taken
        // in 64 bits so that it exists for INT32_MIN too. With a layout height of 120 and an
        // offset of -118, scrolling up by 4 stops at -120.
        int64_t limit = std::abs(int64_t{vertical ? ts.layout_height : ts.layout_width});
        int32_t old = off;
        off = static_cast<int32_t>(std::clamp<int64_t>(int64_t{off} + int64_t{sign} * by, -limit, limit));
        if (off != old) layer_mark_redraw(h);
    });
}

void text_size(script_context* ctx, bool width) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        if (n < 2) return;
        int32_t v = int_at(ctx, n, 1, 0);
        int32_t& f = width ? l->layer_text.box_width : l->layer_text.box_height;
        if (f == v) return;
        f = v;
        // The line bound belonged to the old box size. Setting it to 0 drops it; until a new one
        // is written, clamp_line lets no line beyond the first be chosen.
        l->layer_text.max_first_line = 0;
        layer_mark_redraw(h);
    });
}

// The straight and curved moves: missing coordinates keep the layer where it is on
// that axis (the control point defaults to the start), and nothing past the
// arguments is read.
void move_begin(script_context* ctx, bool curve) {
    int32_t n = arg_unframe(ctx);
    int32_t opt = curve ? 5 : 3;
    // The step time comes right after the coordinates and the pixel count after that. If the step
    // time is not an integer, pix_at still points at that same argument, so the pixel count falls
    // back to 5 as well: it can only be given together with a step time.
    int32_t ms = 10, pix_at = opt;
    if (integer_at(ctx, n, opt)) {
        ms = int_at(ctx, n, opt, 10);
        // A step time of 0 would mean no motion, so 0 and negative values become the default.
        if (ms <= 0) ms = 10;
        pix_at = opt + 1;
    }
    int32_t pixels = integer_at(ctx, n, pix_at) ? int_at(ctx, n, pix_at, 5) : 5;
    if (n >= 1) each_layer(ctx, [&](uint32_t h, layer_object* l) {
        int64_t x0 = l->x, y0 = l->y;
        int64_t cx = x0, cy = y0, x1, y1;
        if (curve) {
            cx = int_at(ctx, n, 1, l->x), cy = int_at(ctx, n, 2, l->y);
            x1 = int_at(ctx, n, 3, l->x), y1 = int_at(ctx, n, 4, l->y);
        } else {
            x1 = int_at(ctx, n, 1, l->x), y1 = int_at(ctx, n, 2, l->y);
        }
        l = layer_of(h);
        // Lets go of a path buffer that kw_layerpath may have left, as this motion runs over the
        // three points set below.
        cell_store(&l->path_buffer, NIL_CELL);
        l = layer_of(h);
        // The length is the longer axis of each leg, start to control point and control point to
        // end, added up. From 0, 0 via 10, 0 to 10, 30 that is 10 + 30 = 40. A straight move has
        // its control point at the start, so its first leg counts 0.
        int64_t d = std::max(std::llabs(x0 - cx), std::llabs(y0 - cy)) + std::max(std::llabs(cx - x1), std::llabs(cy - y1));
        if (d == 0) {
            anim_guard g(ctx);
            // The layer is already at its goal. A step time of 0 ends any path still running, and
            // the return leaves only this layer's turn, not the walk.
            l->path_step_ms = 0;
            return;
        }
        int64_t steps;
        if (pixels < 0) {
            // A negative pixel count is the number of steps itself: -20 means 20 steps, whatever
            // the distance.
            steps = -int64_t{pixels};
        } else {
            int64_t q = pixels == 0 ? 1 : pixels;
            // Rounded up, so that the last partial stretch gets a step: 11 pixels at 5 a step take
            // (5 + 11 - 1) / 5 = 3 steps. A pixel count of 0 is taken as 1, which avoids a
            // division by zero.
            steps = (q + d - 1) / q;
        }
        {
            // The whole motion is written under one lock, so the thread cannot step a layer with
            // the new points and the old step count.
            anim_guard g(ctx);
            l->path_start = clock_now();
            l->path_step.store(-1);
            l->path_pending.store(0);
            // Two legs across the full 32-bit range at one pixel a step come to more steps than an
            // int32_t holds.
            l->path_steps = static_cast<int32_t>(std::min<int64_t>(steps, INT32_MAX));
            l->path_step_ms = ms;
            l->path_from = layer_point{static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
            l->path_via = layer_point{static_cast<int32_t>(cx), static_cast<int32_t>(cy)};
            l->path_to = layer_point{static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
        }
        anim_schedule(ctx, l);
        layer_mark_redraw(h);
    });
    arg_drop(ctx, n);
}

void set_int_var(script_context* ctx, int id, int32_t def) { sysvar_int(ctx, &ctx->sysvars[id], def); }

// Restacks each layer: removed from the list and appended (on top) or prepended.
void restack(script_context* ctx, bool on_top) {
    first_arg_keyword(ctx, 1, [&](int32_t, uint32_t h, layer_object* l) {
        value_cell* list = &ctx->present->layer_list;
        // The list key is the only way back to the layer's entry, so it is replaced by the new
        // entry's key below; a stale key would make the next restack remove by the wrong one.
        array_remove(ctx, list, cell_from_int64(l->list_key));
        value_cell entry = cell_from_int64(h & CELL_INDEX_MASK);
        // Drawing follows list order, so an appended layer is drawn last and lies on top. Several
        // layers are moved one by one: for A then B, B ends above A when appended and beneath A
        // when prepended.
        value_cell key = on_top ? array_append(list, entry) : array_prepend(list, entry);
        if (cell_is_int(key)) layer_of(h)->list_key = static_cast<int32_t>(cell_int64(key));
        // The index holds boxes and handles by list position, which has just changed, so it must
        // be rebuilt before the next drawing walk.
        layer_index_stale(ctx);
        layer_mark_redraw(h);
    });
}

}  // namespace

void kw_layerabove(script_context* ctx) { restack(ctx, true); }
void kw_layerbelow(script_context* ctx) { restack(ctx, false); }

void kw_layerbox(script_context* ctx) { set_part(ctx, &layer_object::box_part, true); }
void kw_layerboxround(script_context* ctx) { set_part(ctx, &layer_object::rounded_box_part, true); }
// Filled shapes have no outline: a sixth argument is ignored and the thickness is stored as 0.
void kw_layerrect(script_context* ctx) { set_part(ctx, &layer_object::fill_part, false); }
void kw_layerrectround(script_context* ctx) { set_part(ctx, &layer_object::rounded_fill_part, false); }

void kw_layerboxfilter(script_context* ctx) {
    set_value(ctx, [](layer_object* l) -> int32_t& { return l->box_part.filter; });
}
void kw_layerboxtint(script_context* ctx) {
    set_value(ctx, [](layer_object* l) -> int32_t& { return l->box_part.tint; });
}
void kw_layerrectfilter(script_context* ctx) {
    set_value(ctx, [](layer_object* l) -> int32_t& { return l->fill_part.filter; });
}
void kw_layerrecttint(script_context* ctx) {
    set_value(ctx, [](layer_object* l) -> int32_t& { return l->fill_part.tint; });
}
// Despite its place in layer_text, this filter also governs the layer's image: layer_draw lends it
// to the image for the time of the put.
void kw_layerfilter(script_context* ctx) {
    set_value(ctx, [](layer_object* l) -> int32_t& { return l->layer_text.filter; });
}
void kw_layertexttint(script_context* ctx) {
    set_value(ctx, [](layer_object* l) -> int32_t& { return l->layer_text.tint; });
}

void kw_layerposition(script_context* ctx) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        // Both coordinates must be given; with only one, the layer goes to 0, 0.
        l->x = n >= 3 ? int_at(ctx, n, 1, 0) : 0;
        l = layer_of(h);
        l->y = n >= 3 ? int_at(ctx, n, 2, 0) : 0;
        layer_mark_redraw(h);
    });
}

void kw_layerimage(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    value_cell image = NIL_CELL;
    if (n >= 2) {
        if (value_cell* c = image_resolve_arg(ctx, arg(ctx, 1), NIL_CELL, 0)) {
            image = *c;
            // A reference of the keyword's own keeps the image alive through the whole walk,
            // whatever the detaches let go. It is paired with the release after the loop.
            cell_addref(image);
        }
    }
    if (n >= 1) each_layer(ctx, [&](uint32_t h, layer_object* l) {
        l->box_width = l->box_height = -1;
        // Detached in any case, so a call with only the layers, or with something that is neither
        // an image nor an array, leaves them without an image.
        layer_detach_image(h);
        if (image_of_cell(image) || obj_live_of_kind(image, OBJ_ARRAY)) {
            layer_of(h)->canvas_owned = 0;
            layer_attach_image(h, image);
        }
    });
    cell_release(image);
    arg_drop(ctx, n);
}

void kw_layertext(script_context* ctx) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        cell_store(&l->layer_text.text_cell, NIL_CELL);
        l = layer_of(h);
        text_state& ts = l->layer_text;
        ts.max_first_line = 0;
        l->box_width = l->box_height = -1;
        // Until a positive width is set again, layer_draw_text returns early and no text is drawn.
        ts.box_width = ts.box_height = -1;
        if (n >= 2) {
            // A layer without a font takes its whole text state from the current image. One that
            // has a font keeps its style and only gets the new text.
            if (ts.font_ref == 0 || ts.font_ref == NIL_HANDLE) {
                if (image_object* cur = current(ctx)) {
                    l = layer_of(h);
                    rect16 clip = l->layer_text.clip_rect;
                    text_state_reset(ctx, &l->layer_text, &cur->text);
                    // The reset overwrites the state wholesale, so the layer's own clip is put
                    // back and the box and line fields are set to their starting values again.
                    l->layer_text.clip_rect = clip;
                    l->layer_text.box_width = l->layer_text.box_height = -1;
                    l->layer_text.max_first_line = 0;
                    l->layer_text.first_line = 1;
                    cell_store(&l->layer_text.text_cell, NIL_CELL);
                }
            }
            l = layer_of(h);
            value_cell t = *arg(ctx, 1);
            cell_addref(t);
            // Stored directly, with the reference just added: text_cell is nil here on every way
            // in, so there is no old text to let go.
            l->layer_text.text_cell = t;
        } else {
            uint32_t font = ts.font_ref;
            // The fields are cleared before the release, so the layer never refers to a font it no
            // longer holds. The next text given to it then starts from the current image again.
            ts.font_ref = 0;
            ts.font_record = nullptr;
            cell_release(cell_ref(font));
        }
        layer_mark_redraw(h);
    });
}

void kw_layertextwidth(script_context* ctx) { text_size(ctx, true); }
void kw_layertextheight(script_context* ctx) { text_size(ctx, false); }

void kw_layertextoffset(script_context* ctx) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        l->layer_text.offset_x = n >= 3 ? int_at(ctx, n, 1, 0) : 0;
        l = layer_of(h);
        l->layer_text.offset_y = n >= 3 ? int_at(ctx, n, 2, 0) : 0;
        layer_mark_redraw(h);
    });
}

void kw_layertextline(script_context* ctx) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object* l) {
        text_state& ts = l->layer_text;
        int32_t old = ts.first_line;
        // A missing or non-integer line leaves the line as it is, but it is still brought within
        // the present bounds.
        if (integer_at(ctx, n, 1)) ts.first_line = int_at(ctx, n, 1, 1);
        clamp_line(ts);
        if (ts.first_line != old) layer_mark_redraw(h);
    });
}
void kw_layertextlinedown(script_context* ctx) { text_line_by(ctx, 1); }
void kw_layertextlineup(script_context* ctx) { text_line_by(ctx, -1); }
// Scrolling down raises offset_y and so moves the text down, while kw_layertextlinedown raises
// first_line and so moves the text up.
void kw_layertextscrolldown(script_context* ctx) { text_scroll_by(ctx, true, 1); }
void kw_layertextscrollup(script_context* ctx) { text_scroll_by(ctx, true, -1); }
void kw_layertextscrollright(script_context* ctx) { text_scroll_by(ctx, false, 1); }
void kw_layertextscrollleft(script_context* ctx) { text_scroll_by(ctx, false, -1); }

void kw_layershow(script_context* ctx) {
    list_keyword(ctx, [](uint32_t h, layer_object* l) {
        l->visible = 1;
        layer_mark_redraw(h);
    });
}

void kw_layerhide(script_context* ctx) {
    list_keyword(ctx, [](uint32_t h, layer_object* l) {
        if (!l->visible) return;
        l->visible = 0;
        layer_mark_redraw(h);
    });
}

void kw_layerupdate(script_context* ctx) {
    list_keyword(ctx, [](uint32_t h, layer_object*) { layer_mark_redraw(h); });
}

void kw_layershowchanges(script_context* ctx) {
    bool any = false;
    list_keyword(ctx, [&](uint32_t, layer_object* l) {
        any = any || l->changed;
        // Cleared on every listed layer, even after one has already been found changed; the
        // refresh then happens once for all of them.
        l->changed = 0;
    });
    if (any) paint_refresh(ctx);
}

void kw_layerstop(script_context* ctx) {
    list_keyword(ctx, [](uint32_t, layer_object* l) { anim_unschedule(l); });
}

// The order matters: the layers are marked put, stamped into the screen image, their variables let
// go, the put layers retired, and only then is the window refreshed.
void kw_layerput(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    present_state* p = ctx->present;
    n = each_listed_layer(ctx, n, [&](uint32_t h, layer_object* l) {
        anim_unschedule(l);
        // A layer put already, or listed twice, must not be counted again: layer_compose_rect
        // relies on the count to decide whether there are put layers to draw.
        if (l->put) return;
        l->put = 1;
        p->put_layer_count++;
        layer_mark_redraw(h);
    });
    // The stamp goes into the screen image at once, so it stays there even while
    // window updates are off and the layers are freed before anything showed them.
    if (image_object* screen = image_screen(ctx); screen && p->put_layer_count > 0) {
        // The arguments are still on the stack, and n is the count after the first expansion, so
        // the same layers are walked again.
        each_listed_layer(ctx, n, [&](uint32_t, layer_object* l) {
            if (l->put && !rect_is_empty(l->box)) layer_draw(ctx, l, screen, l->box);
        });
    }
    variable_free_names(ctx, OBJ_LAYER, n);
    // A put layer lives only until its stamp, whoever else holds it.
    if (array_object* list = obj_record<array_object>(p->layer_list, OBJ_ARRAY); list && p->put_layer_count > 0) {
        int32_t count = list->count;
        uint32_t* handles = static_cast<uint32_t*>(heap_alloc(sizeof(uint32_t) * static_cast<size_t>(count + 1)));
        int32_t m = 0;
        for (int32_t i = 0; handles && i < count; i++) {
            // Handles are gathered first and retired afterwards, so that the walk does not run
            // over a list which retiring may change. The whole layer list is searched, not just
            // the arguments.
            uint32_t h = obj_handle(static_cast<uint32_t>(cell_int64(list->entries[i].value)));
            if (layer_object* l = layer_of(h); l && l->put) handles[m++] = h;
        }
        for (int32_t i = 0; i < m; i++) layer_retire(handles[i]);
        heap_free(handles);
    }
    // Shown only now: a stamp still listed would be drawn into the screen image a
    // second time, which blends translucent and anti-aliased pixels twice.
    paint_refresh(ctx);
}

void kw_layerfree(script_context* ctx) {
    variable_free_args(ctx, OBJ_LAYER);
    paint_refresh(ctx);
}

void kw_layerexpire(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n > 0) arg_expand_wildcards(ctx, arg(ctx, 0), OBJ_LAYER, &n);
    while (n > 0) {
        // An integer after a layer argument is its time; anything else is the next layer. For A,
        // 500, B the first turn gives A 500 ms and drops two arguments, the second finds B without
        // a time.
        bool timed = n > 1 && cell_is_integer(*arg(ctx, 1));
        int64_t ms = timed ? cell_int64(*arg(ctx, 1)) : 0;
        for (int32_t i = 0;; i++) {
            uint32_t h = layer_handle_at(ctx, arg(ctx, 0), i);
            if (!h) break;
            layer_object* l = layer_of(h);
            if (ms > 0) {
                {
                    anim_guard g(ctx);
                    // The clock counts 2^32 units a second. For 500 ms, (500 << 24) / 1000 is
                    // 2^23, and the shift by 8 makes it 2^31, half a second. Shifting by 32 at
                    // once would lose high bits from 2^32 ms on; in two parts this holds up to
                    // 2^40 ms.
                    l->expiry = clock_now() + (((static_cast<uint64_t>(ms) << 24) / 1000) << 8);
                }
                anim_schedule(ctx, l);
            } else {
                // Without a positive time the layer leaves the ring altogether, so its motion and
                // frames stop along with the expiry.
                anim_unschedule(l);
            }
        }
        arg_drop(ctx, 1);
        n--;
        if (timed) {
            arg_drop(ctx, 1);
            n--;
        }
    }
}

void kw_layerto(script_context* ctx) { move_begin(ctx, false); }
void kw_layercurve(script_context* ctx) { move_begin(ctx, true); }

void kw_layerpath(script_context* ctx) {
    first_arg_keyword(ctx, 2, [&](int32_t n, uint32_t h, layer_object* l) {
        value_cell name = *arg(ctx, 1);
        cell_addref(name);
        cell_store(&l->path_buffer, name);
        value_cell* v = variable_find(ctx, name);
        membuf_object* m = v ? membuf_record(*v) : nullptr;
        // A point takes 4 bytes and steps lie between points: 40 bytes are 10 points and 9 steps.
        // Without a buffer the result is -1, which counts as no motion below.
        int64_t steps = m ? m->size / 4 - 1 : -1;
        int32_t ms = integer_at(ctx, n, 2) ? int_at(ctx, n, 2, 30) : 30;
        l = layer_of(h);
        // A path of fewer than two points has no step to take; a step time below 0
        // would count the steps backwards and never end, so it is no motion, as 0 is.
        int32_t step_ms = steps >= 1 && ms > 0 ? ms : 0;
        {
            anim_guard g(ctx);
            l->path_start = clock_now();
            l->path_from = l->path_via = layer_point{l->x, l->y};
            l->path_steps = static_cast<int32_t>(steps);
            l->path_step.store(-1);
            l->path_pending.store(0);
            l->path_repeats = 0;
            // Tells kw_layerrepeat which counter to write. As the repeats are reset here too, a
            // repeat count has to be given after the path.
            l->last_anim_is_path = 1;
            l->path_step_ms = step_ms;
        }
        if (step_ms != 0) anim_schedule(ctx, l);
        layer_mark_redraw(h);
    });
}

void kw_layeranim(script_context* ctx) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t h, layer_object*) {
        // The old frames go first, so a call without a frame array simply ends the animation.
        layer_detach_frames(h);
        value_cell* frames = n >= 2 ? array_cell_resolve(ctx, arg(ctx, 1)) : nullptr;
        array_object* list = frames ? obj_record<array_object>(*frames, OBJ_ARRAY) : nullptr;
        if (!list) return;
        value_cell frames_cell = *frames;
        int32_t w = 0, ht = 0, bits = 0;
        for (int32_t i = 0; i < list->count; i++) {
            if (image_object* im = image_of_cell(list->entries[i].value)) {
                // Width and height are each the largest found, perhaps from different frames: 40
                // by 10 and 20 by 30 need a canvas of 40 by 30.
                w = std::max(w, image_header_width(im));
                ht = std::max(ht, image_header_height(im));
                bits = std::max(bits, image_header_bits(im));
            }
        }
        image_object* cur = current(ctx);
        if (cur) bits = std::max(bits, image_header_bits(cur));
        uint32_t colour = cur ? cur->text.colour : 0;
        layer_object* l = layer_of(h);
        // Only a layer without a single image gets a canvas made for it; an image list counts as
        // none here. canvas_owned records which of the two cases holds.
        if (!image_of_cell(l->image)) {
            l->canvas_owned = 1;
            uint32_t canvas = w > 0 && ht > 0 ? image_create_filled(ctx, w, ht, bits, colour) : NIL_HANDLE;
            layer_attach_image(h, cell_ref(canvas));
            cell_release(cell_ref(canvas));
        } else {
            l->canvas_owned = 0;
        }
        layer_attach_frames(h, frames_cell);
        l = layer_of(h);
        // Must follow the attach, since the delays are copied from the frame list the layer then
        // has.
        anim_start_frames(l, clock_now());
        if (l->frame_count > 0) anim_schedule(ctx, l);
        layer_mark_redraw(h);
    });
}

void kw_layerrepeat(script_context* ctx) {
    first_arg_keyword(ctx, 1, [&](int32_t n, uint32_t, layer_object* l) {
        int32_t v = -1;
        if (n >= 2 && coord_is_numeric(*arg(ctx, 1))) {
            v = int_at(ctx, n, 1, 0);
            // The field counts the runs after the first: 3 is stored as 2, and 1 as 0, the value
            // kw_layerpath sets for a new path. A 0 stays 0, and without a numeric argument -1 is
            // stored.
            if (v > 0) v--;
        }
        anim_guard g(ctx);
        if (l->last_anim_is_path) l->path_repeats = v;
        else l->frame_repeats = v;
    });
}

void kw_var_layerhotspot(script_context* ctx) { set_int_var(ctx, SV_layerhotspot, 0); }
void kw_var_layerseparate(script_context* ctx) { set_int_var(ctx, SV_layerseparate, 0); }
void kw_var_layerskipframes(script_context* ctx) { set_int_var(ctx, SV_layerskipframes, 1); }
