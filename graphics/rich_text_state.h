// The working state of the HTML and RTF text readers, kept inside every text state:
// the HTML reader's flags, font stack, open link and list levels, the RTF reader's
// properties, group stack and tables, and the push-back stack of codes both share.
#pragma once
#include <cstdint>

#include "graphics/rect16.h"

inline constexpr int32_t RICH_FONT_STACK = 16;
inline constexpr int32_t RICH_FACE_ROOM = 96;  // 95 characters and a terminator
inline constexpr int32_t RICH_HREF_ROOM = 1024;
inline constexpr int32_t RICH_LIST_LEVELS = 32;
inline constexpr int32_t RICH_PUSH_ROOM = 256;
inline constexpr int32_t RTF_GROUPS = 16;
inline constexpr int32_t RTF_TABS = 32;
inline constexpr int32_t RTF_FONTS = 32;
inline constexpr int32_t RTF_COLOURS = 100;
inline constexpr int32_t RTF_NUMBER_TEXT = 32;  // 31 characters and a terminator
inline constexpr int32_t RTF_DEST_TEXT = 256;   // 255 characters and a terminator
inline constexpr int32_t RTF_KEPT_TEXT = 128;   // 127 characters and a terminator

struct html_font_save {
    uint8_t face_saved;
    char face[RICH_FACE_ROOM];
    uint8_t colour_saved;
    uint32_t colour;
    uint8_t size_saved;
    int32_t size;
};

struct html_list_level {
    uint8_t ordered;
    int32_t counter;
};

struct rtf_char_props {
    int32_t font;
    int32_t size;  // half points
    int32_t back_index, text_index;
    uint8_t bold, underline, italic;
};

struct rtf_para_props {
    int32_t left_indent, right_indent, first_indent;  // twips
    uint8_t align;  // 0 unset, 1 left, 2 right, 3 centre, 4 justified
    int32_t tab_count;
    int32_t tabs[RTF_TABS];  // twips
    uint8_t numbering, numbering_bullet;
    int32_t numbering_font, numbering_tabs;
    char text_after[RTF_NUMBER_TEXT], text_before[RTF_NUMBER_TEXT];
    uint8_t new_para;
};

struct rtf_sect_props {
    int32_t columns, break_kind, page_x, page_y, page_format, page_start;
};

struct rtf_doc_props {
    int32_t paper_width, paper_height, margin_left, margin_right, margin_top, margin_bottom, first_page;
    uint8_t facing, landscape;
};

struct rtf_group {
    rtf_char_props chr;
    rtf_para_props para;
    rtf_sect_props sect;
    rtf_doc_props doc;
    int32_t dest, mode;
};

struct rtf_font_entry {
    int32_t number;
    char face[RICH_FACE_ROOM];
    uint8_t family;
};

struct rich_text_state {
    // HTML.
    uint8_t seen, blank_pending;
    int32_t font_depth;
    html_font_save font_stack[RICH_FONT_STACK];
    int32_t underline_nest;
    uint8_t in_link;
    char link_href[RICH_HREF_ROOM];
    rect16 link_area;
    uint8_t area_pending;
    int32_t list_depth;
    html_list_level list_levels[RICH_LIST_LEVELS];
    uint8_t link_colour_set;
    uint32_t link_colour;
    uint8_t in_title;
    uint8_t in_item;
    int32_t item_indent;
    int32_t a_open;  // "a" tags open (links do not nest)
    // Links are made once per text: areas are numbered from the base within the text,
    // and the same text laid out again keeps its base, so its hotspots are redefined.
    int32_t link_areas;
    int32_t links_base;
    uint64_t links_text_hash;
    uint8_t html_begun;  // the state read HTML before (its font size starts at 4 once)

    // RTF.
    rtf_char_props chr;
    rtf_para_props para;
    rtf_sect_props sect;
    rtf_doc_props doc;
    int32_t dest, mode;
    int32_t group_depth;
    rtf_group groups[RTF_GROUPS];
    uint8_t applied_valid;  // nothing applied yet: the first format always applies
    rtf_char_props applied_chr;
    rtf_para_props applied_para;
    int32_t font_count;
    rtf_font_entry fonts[RTF_FONTS];
    int32_t colour_count;
    uint32_t colours[RTF_COLOURS];
    int32_t bin_count, param, hex_value, hex_digits;
    uint8_t skip_unknown;
    int32_t red, green, blue, family;
    int32_t dest_len;
    char dest_text[RTF_DEST_TEXT];
    char title[RTF_KEPT_TEXT], subject[RTF_KEPT_TEXT], author[RTF_KEPT_TEXT];
    uint8_t first_line_due;  // the next line to start is a paragraph's first
    int32_t last_code;

    // Shared: codes read back before the text's next ones (the last pushed comes first).
    int32_t push_count;
    int32_t push[RICH_PUSH_ROOM];

    // The last read, so that a reader rewound by one read gives the same code again
    // instead of acting on its tags twice.
    uint32_t replay_serial;  // the read serial before the last read
    const uint8_t* replay_text;
    int32_t replay_from, replay_to, replay_code;
};
