// Palette optimising: the colours of a set of images are counted, near colours merged
// until at most N are left, and every image is redrawn as an 8-bit image with the
// nearest of those colours per pixel. Also the palette system variables, which are
// kept but steer nothing.
#pragma once
#include <cstdint>
#include <vector>

struct script_context;
struct image_object;

// A counted colour: 0x00RRGGBB (byte 0 blue) and its pixels.
struct palette_entry {
    uint32_t colour;
    uint64_t count;
};

// The most colours one count keeps; a colour met when the list is full is not counted.
inline constexpr int32_t PALETTE_MAX_ENTRIES = 131072;
// The largest merging threshold (squared distance).
inline constexpr int32_t PALETTE_MAX_THRESHOLD = 3072;

// Counts the colours of images in order: an 8-bit image adds the colours of the palette
// indices it uses, a true-colour image starts the list afresh with its own colours in
// the order their first pixels come (rows from the top); a colour met when the list
// is full is not counted.
std::vector<palette_entry> palette_count(const image_object* const* images, int32_t n);

// Chooses at most `limit` colours from the counted entries (each colour once, counts
// above 0): sorts by count, largest first, keeping the order of equal counts, and
// merges the less frequent colour of a pair into the more frequent one with a
// threshold of squared distance growing from 1 to PALETTE_MAX_THRESHOLD, walking the
// pairs in sorted order, until no more than `limit` are left. Writes the colours to
// `palette` (room for `limit`) and returns how many.
int32_t palette_choose(std::vector<palette_entry>& entries, int32_t limit, uint32_t* palette);

// For each of n colours, the first palette entry of least squared distance (0 for no
// entries).
void palette_nearest_entries(const uint32_t* palette, int32_t count, const uint32_t* colours, uint8_t* out,
                             int32_t n);

void kw_paletteoptimize(script_context* ctx);
void kw_var_paletteaccurate(script_context* ctx);
void kw_var_paletteend(script_context* ctx);
void kw_var_paletteendexclude(script_context* ctx);
void kw_var_paletteremap(script_context* ctx);
void kw_var_palettestart(script_context* ctx);
void kw_var_palettestartexclude(script_context* ctx);
