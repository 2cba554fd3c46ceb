/*
 * Serves the script's text keywords: takes the arguments from the script stack, turns them into
 * byte spans and hands them to the text layout together with the text state of the current image.
 * The drawing keywords share draw_texts, which may first place the cursor, then draws the texts in
 * turn, puts back the alignment flags and refreshes the paint. Of the measuring keywords, the
 * widths overwrite their arguments on the stack, while the height drops them and pushes one
 * number. Without a current image nothing is drawn and the measures are 0.
 */
#include "present/text/text_keywords.h"

#include <algorithm>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "graphics/coord_args.h"
#include "graphics/image_object.h"
#include "present/paint.h"
#include "present/text/text_layout.h"

namespace {

// The text of an argument: a STRING as it is, any other value as its text; nil is empty.
struct arg_text {
    value_cell cell = NIL_CELL;
    // The bytes belong to `cell`, so the span is good only while this object lives.
    text_span span{nullptr, 0};
    arg_text(script_context* ctx, value_cell c) {
        cell = cell_to_string(ctx, c);
        int32_t len = 0;
        const uint8_t* bytes = obj_bytes(cell, &len);
        span = {bytes, bytes ? len : 0};
    }
    ~arg_text() { cell_release(cell); }
    arg_text(const arg_text&) = delete;
    arg_text& operator=(const arg_text&) = delete;
};

// The count is tested first, so that neither slot is read without an argument behind it.
bool has_position(script_context* ctx, int32_t n) {
    return n >= 2 && coord_is_x_arg(ctx, ctx->stack_top[0]) && coord_is_y_arg(ctx, ctx->stack_top[1]);
}

// Places the text cursor at the position x, y (numbers or placement words) before the
// texts; the alignment the x word chose holds for this call, whose flags are kept in
// `saved` to be put back.
void place_cursor(script_context* ctx, image_object* im, value_cell x, value_cell y, const value_cell* texts,
                  int32_t count, uint8_t saved[3]) {
    text_state& ts = im->text;
    const rect16& c = ts.clip_rect;
    ts.parse_state.line_height_max = 0;
    int32_t kind = 0;
    int32_t vx = coord_cell_to_x_placed(ctx, x, c.right - c.left + 1, &kind);
    saved[0] = ts.center, saved[1] = ts.left, saved[2] = ts.right;
    // A placement word starts the cursor at the left edge and leaves the shift to text_draw, which
    // moves a line by its own slack; a number leaves the alignment flags as they are.
    if (kind) {
        ts.cursor_x = c.left;
        ts.center = kind == 1;
        ts.left = kind == 2;
        ts.right = kind == 3;
    } else {
        ts.cursor_x = vx;
    }
    kind = 0;
    int32_t vy = coord_cell_to_y_placed(ctx, y, c.bottom - c.top + 1, &kind);
    if (kind == 0) {
        ts.cursor_y = vy;
    } else if (kind == 2) {
        ts.cursor_y = c.top;
    } else {
        int64_t height = 0;
        for (int32_t i = 0; i < count; i++) {
            arg_text t(ctx, texts[i]);
            height += text_height(ctx, &ts, t.span, c.right - c.left + 1, 0);
        }
        if (kind == 3) {
            // With bottom 99 and a height of 20 the text starts at 80 and fills rows 80 to 99; a
            // text taller than the area starts at the top.
            ts.cursor_y = static_cast<int32_t>(std::max<int64_t>(c.bottom - height + 1, c.top));
        } else {
            int64_t h = (int64_t{c.bottom} - c.top - height + 1) / 2;
            ts.cursor_y = static_cast<int32_t>(h < 0 ? c.top : c.top + h);
        }
    }
    // Lets text_draw take the new cursor x as the indent.
    ts.indent_set = 0;
    // text_draw checks for room before it clears this height, so an old value could scroll the
    // image too early.
    ts.parse_state.line_height_max = 0;
}

// Draws texts[0 .. count - 1] on the current image, after placing the cursor when a
// position is given.
void draw_texts(script_context* ctx, image_object* im, const value_cell* position, const value_cell* texts,
                int32_t count) {
    uint8_t saved[3] = {im->text.center, im->text.left, im->text.right};
    if (position) place_cursor(ctx, im, position[0], position[1], texts, count, saved);
    for (int32_t i = 0; i < count && ctx->stop_code == 0; i++) {
        arg_text t(ctx, texts[i]);
        text_draw_string(ctx, &im->text, t.span);
    }
    // This also undoes alignment that reading RTF left in the text state.
    im->text.center = saved[0], im->text.left = saved[1], im->text.right = saved[2];
    paint_refresh(ctx);
}

void draw_line_end(script_context* ctx, image_object* im) {
    const char* end = im->text.html ? "<br>" : "\n";
    value_cell c = text_cell(ctx, end, im->text.html ? 4 : 1);
    draw_texts(ctx, im, nullptr, &c, 1);
    cell_release(c);
}

// The results replace the arguments in their stack slots, so nothing is dropped or pushed.
void widths(script_context* ctx, bool last_line) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    for (int32_t i = 0; i < n; i++) {
        int32_t w = 0;
        if (im) {
            arg_text t(ctx, ctx->stack_top[i]);
            w = text_width(ctx, &im->text, t.span, last_line);
        }
        cell_store(&ctx->stack_top[i], cell_from_int64(w));
    }
}

}  // namespace

void kw_text(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = n > 0 ? image_get_current(ctx) : nullptr;
    if (im) {
        bool placed = has_position(ctx, n);
        const value_cell* a = ctx->stack_top;
        draw_texts(ctx, im, placed ? a : nullptr, placed ? a + 2 : a, placed ? n - 2 : n);
    }
    arg_drop(ctx, n);
}

void kw_textln(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    image_object* im = image_get_current(ctx);
    if (im) {
        bool placed = has_position(ctx, n);
        const value_cell* a = ctx->stack_top;
        const value_cell* texts = placed ? a + 2 : a;
        int32_t count = placed ? n - 2 : n;
        // With no text, the line end is still drawn, from the given position if there is one.
        if (count == 0) {
            if (placed) draw_texts(ctx, im, a, nullptr, 0);
            draw_line_end(ctx, im);
        }
        // The position goes with the first text; later ones go on where the line end left the
        // cursor.
        for (int32_t i = 0; i < count && ctx->stop_code == 0; i++) {
            draw_texts(ctx, im, placed && i == 0 ? a : nullptr, texts + i, 1);
            draw_line_end(ctx, im);
        }
    }
    arg_drop(ctx, n);
}

void kw_textheight(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t result = 0;
    image_object* im = n > 0 ? image_get_current(ctx) : nullptr;
    if (im) {
        const value_cell* a = ctx->stack_top;
        auto int_arg = [&](int32_t i, int64_t def) { return i < n ? cell_to_int(ctx, a[i]) : def; };
        arg_text t(ctx, a[0]);
        int64_t width = int_arg(1, 0), start = int_arg(2, 1), mode = int_arg(3, 0);
        // A given start is 1-based and held inside the text: with 10 bytes, 25 becomes 10 and
        // `from` 9. An empty text gives start 1 and `from` 0.
        if (n > 2) start = std::clamp<int64_t>(start, 1, std::max(t.span.length, 1));
        int32_t from = static_cast<int32_t>(std::min<int64_t>(start - 1, t.span.length));
        text_span rest{t.span.bytes ? t.span.bytes + from : nullptr, t.span.length - from};
        result = text_height(ctx, &im->text, rest, static_cast<int32_t>(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX)),
                             static_cast<int32_t>(std::clamp<int64_t>(mode, INT32_MIN, INT32_MAX)));
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, result);
}

void kw_textwidth(script_context* ctx) { widths(ctx, false); }
void kw_textwidthlast(script_context* ctx) { widths(ctx, true); }
