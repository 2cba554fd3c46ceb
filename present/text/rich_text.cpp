// The rich-text readers as the text layout sees them: one read function for HTML and
// RTF that starts a new reader state at a text's first character, gives the last code
// again when the layout rewinds by one read, and looks ahead without changing anything.
#include <cstring>
#include <memory>

#include "present/text/rtf_reader.h"

namespace {

uint64_t text_hash(text_span text) {
    uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(text.length);
    for (int32_t i = 0; i < text.length; i++) h = (h ^ text.bytes[i]) * 1099511628211ull;
    return h;
}

int32_t read_char(script_context* ctx, text_span text, int32_t* pos, text_state* ts, image_object* image, bool tags,
                  bool drawing, text_parse_state* ps) {
    rich_text_state& rs = ts->rich;
    if (rs.replay_text == text.bytes && rs.replay_serial == ps->read_serial && rs.replay_from == *pos &&
        rs.replay_to <= text.length && tags) {
        ps->read_serial++;
        *pos = rs.replay_to;
        ps->in_link = rs.in_link;
        return rs.replay_code;
    }
    rich_source src{ctx, text, pos, ts, image, tags, drawing, ps};
    if (!tags) {
        // A look ahead: the reader state stays as it was.
        auto saved = std::make_unique<rich_text_state>(rs);
        int32_t code = rich_next_char(src);
        rs = *saved;
        return code;
    }
    if (*pos == 0) {
        rich_state_reset(&rs);
        // The plain text state's HTML font size is 3; HTML text starts at 4.
        if (ts->html && !rs.html_begun) {
            rs.html_begun = 1;
            ts->html_font_size = 4;
        }
        if (drawing) {
            uint64_t h = text_hash(text);
            if (h != rs.links_text_hash) {
                rs.links_text_hash = h;
                rs.links_base = ts->link_count;
            }
        }
    }
    const uint32_t before = ps->read_serial;
    const int32_t from = *pos;
    int32_t code = rich_next_char(src);
    ps->read_serial = before + 1;
    rs.replay_serial = before;
    rs.replay_text = text.bytes;
    rs.replay_from = from;
    rs.replay_to = *pos;
    rs.replay_code = code;
    ps->in_link = rs.in_link;
    return code;
}

void add_link_box(script_context* ctx, image_object* image, text_parse_state*, const rect16& box, text_state* ts) {
    html_add_link_area(ctx, image, ts, box);
}

}  // namespace

void rich_text_register() {
    text_reader_set_html(text_reader{read_char, rtf_line_indent, html_item_tab, add_link_box});
    text_reader_set_rtf(text_reader{read_char, rtf_line_indent, rtf_tab_advance_at, add_link_box});
}
