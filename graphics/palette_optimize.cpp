#include "graphics/palette_optimize.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "engine/variables.h"
#include "graphics/image_object.h"
#include "platform/memory.h"
#include "platform/parallel_rows.h"
#include "platform/raster/blit.h"

namespace {

int32_t red_of(uint32_t c) { return (c >> 16) & 255; }
int32_t green_of(uint32_t c) { return (c >> 8) & 255; }
int32_t blue_of(uint32_t c) { return c & 255; }

int32_t distance(uint32_t a, uint32_t b) {
    int32_t dr = red_of(a) - red_of(b), dg = green_of(a) - green_of(b), db = blue_of(a) - blue_of(b);
    return dr * dr + dg * dg + db * db;
}

// Colours to small integers (-1 for none): a directory of 4 x 4 x 4 cells of the
// colour cube, each occupied cell a block of 64 values, so that near colours share
// cache lines. The directory is made on the first value stored.
struct colour_table {
    std::vector<int32_t> directory;
    std::vector<int32_t> blocks;

    static uint32_t cell(uint32_t c) { return (c >> 18 & 63) << 12 | (c >> 10 & 63) << 6 | (c >> 2 & 63); }
    static uint32_t within(uint32_t c) { return (c >> 16 & 3) << 4 | (c >> 8 & 3) << 2 | (c & 3); }
    int32_t find(uint32_t c) const {
        if (directory.empty()) return -1;
        int32_t b = directory[cell(c)];
        return b < 0 ? -1 : blocks[static_cast<size_t>(b) * 64 + within(c)];
    }
    // The value's place, made when missing.
    int32_t& at(uint32_t c) {
        if (directory.empty()) directory.assign(size_t{1} << 18, -1);
        int32_t& b = directory[cell(c)];
        if (b < 0) {
            b = static_cast<int32_t>(blocks.size() / 64);
            blocks.resize(blocks.size() + 64, -1);
        }
        return blocks[static_cast<size_t>(b) * 64 + within(c)];
    }
    void clear() {
        directory.clear();
        blocks.clear();
    }
};

// A buffer of at least n values whose old contents need not be kept, grown on demand.
template <class T>
struct work_buffer {
    std::unique_ptr<T[]> data;
    size_t room = 0;
    T* get(size_t n) {
        if (n > room) {
            data = std::make_unique_for_overwrite<T[]>(n);
            room = n;
        }
        return data.get();
    }
    size_t bytes() const { return room * sizeof(T); }
};

template <class T>
size_t bytes_of(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

// One bit per colour of the cube and, once ranked, the number of set bits before each
// word, so that a colour's rank among the set ones is two loads and a count. The bits
// go by cells of 8 x 8 x 8 colours, a cell one cache line (eight words), so that the
// near colours of neighbouring pixels meet the same lines.
constexpr size_t CUBE_WORDS = size_t{1} << 18;
struct cube_order {
    uint32_t part[3][256];  // a channel value's bits of the place: red, green, blue
    constexpr cube_order() : part{} {
        for (uint32_t v = 0; v < 256; v++) {
            part[0][v] = (v >> 3) << 19 | (v & 7) << 6;
            part[1][v] = (v >> 3) << 14 | (v & 7) << 3;
            part[2][v] = (v >> 3) << 9 | (v & 7);
        }
    }
};
inline constexpr cube_order CUBE_ORDER;
// A colour's place in the cube's bits, and back.
inline __attribute__((always_inline)) uint32_t cube_place(uint32_t c) {
    return CUBE_ORDER.part[0][c >> 16 & 255] | CUBE_ORDER.part[1][c >> 8 & 255] | CUBE_ORDER.part[2][c & 255];
}
inline uint32_t cube_colour(uint32_t k) {
    const uint32_t r = (k >> 19 & 31) << 3 | (k >> 6 & 7), g = (k >> 14 & 31) << 3 | (k >> 3 & 7),
                   b = (k >> 9 & 31) << 3 | (k & 7);
    return r << 16 | g << 8 | b;
}

struct colour_ranks {
    std::vector<uint64_t> bits;
    work_buffer<uint32_t> before;
    uint32_t total = 0;

    inline __attribute__((always_inline)) uint32_t rank(uint32_t c) const {
        const uint32_t k = cube_place(c);
        return before.data[k >> 6] + static_cast<uint32_t>(__builtin_popcountll(bits[k >> 6] & ((uint64_t{1} << (k & 63)) - 1)));
    }
    void rank_words();
};

__attribute__((target_clones("popcnt", "default"))) void rank_words_of(colour_ranks& set) {
    uint32_t* before = set.before.get(CUBE_WORDS);
    uint32_t t = 0;
    for (size_t w = 0; w < CUBE_WORDS; w++) {
        before[w] = t;
        t += static_cast<uint32_t>(__builtin_popcountll(set.bits[w]));
    }
    set.total = t;
}
void colour_ranks::rank_words() { rank_words_of(*this); }

// A colour's pixels and the position of its first one, side by side so that a pixel
// touches one line.
struct colour_tally {
    uint32_t count, first;
};

// The keyword's work memory, kept from one call to the next on the thread that runs
// it: a photograph takes some megabytes of tables, which fresh from the system would
// be mapped in page by page on every call.
struct palette_work {
    std::vector<palette_entry> entries;
    colour_ranks counted, other;  // the last true-colour image counted; one redrawn
    std::vector<colour_tally> tally;
    std::vector<uint32_t> runs;  // pixels per run of places, band by band
    work_buffer<uint64_t> items;  // pixels sorted into parts
    std::vector<uint64_t> first_pixels;
    work_buffer<palette_entry> sort_spare;
    // The first walks.
    std::vector<uint64_t> started;
    std::vector<uint8_t> merged;
    work_buffer<uint32_t> before, keys, rank_at;
    work_buffer<int32_t> entry_of, entry;
    work_buffer<uint64_t> live_bits, counts, found, pairs, ordered;
    // Redrawing.
    work_buffer<uint32_t> colours;
    std::vector<uint8_t> nearest;
    int64_t charged = 0;  // of the bytes above, what the memory ceiling has granted

    size_t bytes() const {
        return bytes_of(entries) + bytes_of(counted.bits) + counted.before.bytes() + bytes_of(other.bits) +
               other.before.bytes() + bytes_of(tally) + bytes_of(runs) + items.bytes() + bytes_of(first_pixels) +
               sort_spare.bytes() + bytes_of(started) + bytes_of(merged) + before.bytes() + keys.bytes() +
               rank_at.bytes() + entry_of.bytes() + entry.bytes() + live_bits.bytes() + counts.bytes() +
               found.bytes() + pairs.bytes() + ordered.bytes() + colours.bytes() + bytes_of(nearest);
    }
};

palette_work& work_memory() {
    thread_local palette_work w;
    return w;
}

// ---- counting ----

struct colour_count {
    std::vector<palette_entry>& entries = work_memory().entries;
    colour_table index;     // colours to entries, for counting by palette
    bool index_whole = true;  // false when entries were made without it
    // The colours of the true-colour image counted last, kept for redrawing it.
    colour_ranks* last = nullptr;
    const image_object* last_image = nullptr;

    colour_count() { entries.clear(); }
    void add(uint32_t colour, uint64_t count) {
        colour &= 0xFFFFFF;
        if (!index_whole) {
            index.clear();
            for (size_t i = 0; i < entries.size(); i++) index.at(entries[i].colour) = static_cast<int32_t>(i);
            index_whole = true;
        }
        if (entries.size() >= static_cast<size_t>(PALETTE_MAX_ENTRIES)) {
            // A full list counts only the colours it has.
            int32_t i = index.find(colour);
            if (i >= 0) entries[static_cast<size_t>(i)].count += count;
            return;
        }
        int32_t& i = index.at(colour);
        if (i >= 0) {
            entries[static_cast<size_t>(i)].count += count;
        } else {
            i = static_cast<int32_t>(entries.size());
            entries.push_back({colour, count});
        }
    }
};

// The colour of pixel x of a row of a true-colour surface: bytes of 24- and 32-bit
// pixels read directly (BYTES 3 or 4), other depths through the surface.
template <int BYTES>
inline __attribute__((always_inline)) uint32_t true_colour_at(const plat::Surface* S, const uint8_t* row, int32_t x,
                                                               int32_t y) {
    if constexpr (BYTES == 0) {
        return plat::surface_get_pixel(S, x, y) & 0xFFFFFF;
    } else {
        const uint8_t* p = row + static_cast<ptrdiff_t>(x) * BYTES;
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
}

// Calls pixel(colour, position) for the pixels of rows [y0, y1), positions counted
// row by row from the top.
template <int BYTES, class F>
inline __attribute__((always_inline)) void each_pixel(const plat::Surface* S, int32_t y0, int32_t y1, F&& pixel) {
    const int32_t w = S->width;
    for (int32_t y = y0; y < y1; y++) {
        const uint8_t* row = plat::surface_row(S, y);
        const uint32_t at = static_cast<uint32_t>(y) * static_cast<uint32_t>(w);
        for (int32_t x = 0; x < w; x++) pixel(true_colour_at<BYTES>(S, row, x, y), at + static_cast<uint32_t>(x));
    }
}

// Counts of items going from each source to each target, at[source * targets + target],
// into each source's first place in each target: targets in order, sources in order
// within a target. starts[t] is where target t begins, starts[targets] the total.
void places_by_target(std::vector<size_t>& at, int32_t sources, int32_t targets, std::vector<size_t>& starts) {
    starts.assign(static_cast<size_t>(targets) + 1, 0);
    size_t total = 0;
    for (int32_t t = 0; t < targets; t++) {
        starts[static_cast<size_t>(t)] = total;
        for (int32_t s = 0; s < sources; s++) {
            size_t& v = at[static_cast<size_t>(s) * static_cast<size_t>(targets) + static_cast<size_t>(t)];
            const size_t k = v;
            v = total;
            total += k;
        }
    }
    starts[static_cast<size_t>(targets)] = total;
}

// Bands of rows for the passes over pixels, on the worker pool.
constexpr int32_t COUNT_BANDS = 32;


struct count_work {
    const plat::Surface* S;
    bool shared;  // bands may run at once: shared words change atomically
    colour_ranks* set;
    colour_tally* tally;  // by rank
};

template <int BYTES>
inline __attribute__((always_inline)) void mark_rows(const count_work& j, int32_t y0, int32_t y1) {
    uint64_t* bits = j.set->bits.data();
    if (j.shared) {
        each_pixel<BYTES>(j.S, y0, y1, [&](uint32_t c, uint32_t) {
            const uint32_t k = cube_place(c);
            const uint64_t bit = uint64_t{1} << (k & 63);
            std::atomic_ref<uint64_t> word(bits[k >> 6]);
            if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
        });
    } else {
        each_pixel<BYTES>(j.S, y0, y1, [&](uint32_t c, uint32_t) {
            const uint32_t k = cube_place(c);
            bits[k >> 6] |= uint64_t{1} << (k & 63);
        });
    }
}

void mark_band(const count_work& j, int32_t y0, int32_t y1) {
    if (j.S->bits == 24) mark_rows<3>(j, y0, y1);
    else if (j.S->bits == 32) mark_rows<4>(j, y0, y1);
    else mark_rows<0>(j, y0, y1);
}

// Counting a true-colour image in parts of the cube: bands of rows find how many of
// their pixels fall in each run of 4096 places, which sets the parts' bounds (runs of
// about as many pixels each); the bands then sort their pixels into the parts, in
// order; and each part marks, ranks and counts its own colours, first pixel first.
// No two threads touch one colour, so the count is the plain one whatever the order
// the pieces run in.
constexpr int32_t COUNT_PARTS = 64;
constexpr uint32_t RUN_SHIFT = 12;  // a run of places: 64 words of the bits
constexpr int32_t RUNS = 1 << (24 - RUN_SHIFT);

template <int BYTES>
inline __attribute__((always_inline)) void tally_runs_of(const plat::Surface* S, int32_t y0, int32_t y1, uint32_t* runs) {
    each_pixel<BYTES>(S, y0, y1, [&](uint32_t c, uint32_t) { runs[cube_place(c) >> RUN_SHIFT]++; });
}

void tally_runs(const plat::Surface* S, int32_t y0, int32_t y1, uint32_t* runs) {
    if (S->bits == 24) tally_runs_of<3>(S, y0, y1, runs);
    else if (S->bits == 32) tally_runs_of<4>(S, y0, y1, runs);
    else tally_runs_of<0>(S, y0, y1, runs);
}

// Pixels into their parts as place << 32 | position, from each part's place `at` on.
template <int BYTES>
inline __attribute__((always_inline)) void sort_into_parts_of(const plat::Surface* S, int32_t y0, int32_t y1,
                                                              const uint8_t* part_of_run, size_t* at, uint64_t* items) {
    each_pixel<BYTES>(S, y0, y1, [&](uint32_t c, uint32_t pos) {
        const uint32_t k = cube_place(c);
        items[at[part_of_run[k >> RUN_SHIFT]]++] = uint64_t{k} << 32 | pos;
    });
}

void sort_into_parts(const plat::Surface* S, int32_t y0, int32_t y1, const uint8_t* part_of_run, size_t* at,
                     uint64_t* items) {
    if (S->bits == 24) sort_into_parts_of<3>(S, y0, y1, part_of_run, at, items);
    else if (S->bits == 32) sort_into_parts_of<4>(S, y0, y1, part_of_run, at, items);
    else sort_into_parts_of<0>(S, y0, y1, part_of_run, at, items);
}

// A part's colours into the bits (its own words, [w0, w1)); returns how many.
__attribute__((target_clones("popcnt", "default"))) uint32_t mark_part(colour_ranks& set, size_t w0, size_t w1,
                                                                        const uint64_t* items, size_t i0, size_t i1) {
    uint64_t* bits = set.bits.data();
    std::fill(bits + w0, bits + w1, 0);
    for (size_t i = i0; i < i1; i++) {
        const uint32_t k = static_cast<uint32_t>(items[i] >> 32);
        bits[k >> 6] |= uint64_t{1} << (k & 63);
    }
    uint32_t n = 0;
    for (size_t w = w0; w < w1; w++) n += static_cast<uint32_t>(__builtin_popcountll(bits[w]));
    return n;
}

// On one thread: the pixels of rows [y0, y1) counted straight into the tallies of their
// colours' ranks.
template <int BYTES>
inline __attribute__((always_inline)) void count_rows_of(const colour_ranks& set, const plat::Surface* S, int32_t y0,
                                                         int32_t y1, colour_tally* tally) {
    each_pixel<BYTES>(S, y0, y1, [&](uint32_t c, uint32_t pos) {
        colour_tally& t = tally[set.rank(c)];
        if (t.count++ == 0) t.first = pos;
    });
}

__attribute__((target_clones("popcnt", "default"))) void count_rows(const colour_ranks& set, const plat::Surface* S,
                                                                     colour_tally* tally) {
    if (S->bits == 24) count_rows_of<3>(set, S, 0, S->height, tally);
    else if (S->bits == 32) count_rows_of<4>(set, S, 0, S->height, tally);
    else count_rows_of<0>(set, S, 0, S->height, tally);
}

// Ranks a part's words from `from` on and counts its pixels, which come in order.
__attribute__((target_clones("popcnt", "default"))) void count_part(colour_ranks& set, size_t w0, size_t w1,
                                                                     uint32_t from, const uint64_t* items, size_t i0,
                                                                     size_t i1, colour_tally* tally, uint32_t n) {
    const uint64_t* bits = set.bits.data();
    uint32_t* before = set.before.data.get();
    for (size_t w = w0; w < w1; w++) {
        before[w] = from;
        from += static_cast<uint32_t>(__builtin_popcountll(bits[w]));
    }
    std::fill(tally + (from - n), tally + from, colour_tally{0, 0});
    for (size_t i = i0; i < i1; i++) {
        const uint32_t k = static_cast<uint32_t>(items[i] >> 32);
        colour_tally& t = tally[before[k >> 6] + static_cast<uint32_t>(__builtin_popcountll(bits[k >> 6] & ((uint64_t{1} << (k & 63)) - 1)))];
        if (t.count++ == 0) t.first = static_cast<uint32_t>(items[i]);
    }
}

// Set bits of a few words.
__attribute__((target_clones("popcnt", "default"))) size_t bits_in(const uint64_t* words, size_t w0, size_t w1) {
    size_t k = 0;
    for (size_t w = w0; w < w1; w++) k += static_cast<size_t>(__builtin_popcountll(words[w]));
    return k;
}

// The entries of the first pixels marked in words [w0, w1) of `starts`, from place `at`
// of the list on, while there is room.
__attribute__((target_clones("popcnt", "default"))) void list_first_pixels(const count_work& j, const uint64_t* starts,
                                                                            size_t w0, size_t w1, size_t at, size_t room,
                                                                            palette_entry* out) {
    const plat::Surface* S = j.S;
    const uint32_t w = static_cast<uint32_t>(S->width);
    for (size_t word = w0; word < w1 && at < room; word++)
        for (uint64_t b = starts[word]; b && at < room; b &= b - 1) {
            const uint32_t p = static_cast<uint32_t>(word * 64 + static_cast<size_t>(__builtin_ctzll(b)));
            const int32_t x = static_cast<int32_t>(p % w), y = static_cast<int32_t>(p / w);
            const uint8_t* row = plat::surface_row(S, y);
            const uint32_t c = S->bits == 24   ? true_colour_at<3>(S, row, x, y)
                               : S->bits == 32 ? true_colour_at<4>(S, row, x, y)
                                               : true_colour_at<0>(S, row, x, y);
            out[at++] = {c, j.tally[j.set->rank(c)].count};
        }
}

// The list in the order the colours' first pixels come, as many as fit: the first
// positions marked in a bitmap of the pixels, which chunks read back in order, each
// from the place the set bits before it give, across the threads.
void list_by_first_pixel(const count_work& j, std::vector<palette_entry>& out) {
    const colour_ranks& set = *j.set;
    const size_t pixels = size_t{static_cast<uint32_t>(j.S->width)} * static_cast<uint32_t>(j.S->height);
    const size_t words = (pixels + 63) / 64;
    std::vector<uint64_t>& starts = work_memory().first_pixels;
    starts.assign(words, 0);
    uint64_t* marks = starts.data();
    plat::parallel_rows(static_cast<int32_t>(set.total), 8192, [&](int32_t k0, int32_t k1) {
        for (int32_t k = k0; k < k1; k++) {
            const uint32_t p = j.tally[k].first;
            if (j.shared) std::atomic_ref<uint64_t>(marks[p >> 6]).fetch_or(uint64_t{1} << (p & 63), std::memory_order_relaxed);
            else marks[p >> 6] |= uint64_t{1} << (p & 63);
        }
    });
    constexpr int32_t CHUNKS = 64;
    auto chunk_start = [&](int32_t c) { return words * static_cast<size_t>(c) / CHUNKS; };
    std::vector<size_t> at(CHUNKS + 1, 0);
    plat::parallel_rows(CHUNKS, 4, [&](int32_t c0, int32_t c1) {
        for (int32_t c = c0; c < c1; c++) at[static_cast<size_t>(c) + 1] = bits_in(marks, chunk_start(c), chunk_start(c + 1));
    });
    for (int32_t c = 0; c < CHUNKS; c++) at[static_cast<size_t>(c) + 1] += at[static_cast<size_t>(c)];
    const size_t room = std::min<size_t>(set.total, PALETTE_MAX_ENTRIES);
    out.resize(room);
    plat::parallel_rows(CHUNKS, 4, [&](int32_t c0, int32_t c1) {
        for (int32_t c = c0; c < c1; c++)
            list_first_pixels(j, marks, chunk_start(c), chunk_start(c + 1), at[static_cast<size_t>(c)], room, out.data());
    });
}

// The set of a true-colour surface's colours, ranked.
void mark_colours(const plat::Surface* S, colour_ranks& set) {
    set.bits.assign(CUBE_WORDS, 0);
    const count_work j{S, plat::parallel_threads() > 1, &set, nullptr};
    const int32_t h = S->height, bands = std::min(h, COUNT_BANDS);
    plat::parallel_rows(bands, 1, [&](int32_t b0, int32_t b1) { mark_band(j, h * b0 / bands, h * b1 / bands); });
    set.rank_words();
}

void count_true_colour(colour_count& cc, const image_object* im) {
    const plat::Surface* S = im->dc;
    palette_work& work = work_memory();
    colour_ranks& set = work.counted;
    cc.last = &set;
    cc.last_image = im;
    std::vector<colour_tally>& tally = work.tally;
    if (plat::parallel_threads() <= 1) {
        // One thread needs no parts: the colours are marked and ranked, then counted.
        mark_colours(S, set);
        tally.assign(set.total, {0, 0});
        count_rows(set, S, tally.data());
        list_by_first_pixel(count_work{S, false, &set, tally.data()}, cc.entries);
        cc.index_whole = false;
        return;
    }
    const int32_t h = S->height, bands = std::min(h, COUNT_BANDS);
    const size_t pixels = size_t{static_cast<uint32_t>(S->width)} * static_cast<uint32_t>(h);
    std::vector<uint32_t>& runs = work.runs;
    runs.assign(static_cast<size_t>(bands) * RUNS, 0);
    plat::parallel_rows(bands, 1, [&](int32_t b0, int32_t b1) {
        for (int32_t b = b0; b < b1; b++) tally_runs(S, h * b / bands, h * (b + 1) / bands, &runs[static_cast<size_t>(b) * RUNS]);
    });
    // Parts of runs in order, a part ending where its pixels pass its share.
    uint8_t part_of_run[RUNS];
    size_t seen = 0;
    for (int32_t r = 0; r < RUNS; r++) {
        part_of_run[r] = static_cast<uint8_t>(std::min<size_t>(seen * COUNT_PARTS / pixels, COUNT_PARTS - 1));
        for (int32_t b = 0; b < bands; b++) seen += runs[static_cast<size_t>(b) * RUNS + static_cast<size_t>(r)];
    }
    // Each band's place in each part: parts in order, bands in order within a part.
    std::vector<size_t> at(static_cast<size_t>(bands) * COUNT_PARTS, 0);
    for (int32_t b = 0; b < bands; b++)
        for (int32_t r = 0; r < RUNS; r++) at[static_cast<size_t>(b) * COUNT_PARTS + part_of_run[r]] += runs[static_cast<size_t>(b) * RUNS + static_cast<size_t>(r)];
    std::vector<size_t> part_start;
    places_by_target(at, bands, COUNT_PARTS, part_start);
    uint64_t* items = work.items.get(pixels);
    plat::parallel_rows(bands, 1, [&](int32_t b0, int32_t b1) {
        for (int32_t b = b0; b < b1; b++)
            sort_into_parts(S, h * b / bands, h * (b + 1) / bands, part_of_run, &at[static_cast<size_t>(b) * COUNT_PARTS], items);
    });
    // A part's words: those of its runs.
    std::vector<size_t> first_word(COUNT_PARTS + 1, CUBE_WORDS);
    for (int32_t r = RUNS - 1; r >= 0; r--) first_word[part_of_run[r]] = static_cast<size_t>(r) << (RUN_SHIFT - 6);
    for (int32_t p = COUNT_PARTS - 1; p >= 0; p--) first_word[static_cast<size_t>(p)] = std::min(first_word[static_cast<size_t>(p)], first_word[static_cast<size_t>(p) + 1]);
    set.bits.resize(CUBE_WORDS);
    set.before.get(CUBE_WORDS);
    std::vector<uint32_t> colours_in(COUNT_PARTS + 1, 0);
    plat::parallel_rows(COUNT_PARTS, 1, [&](int32_t p0, int32_t p1) {
        for (int32_t p = p0; p < p1; p++)
            colours_in[static_cast<size_t>(p) + 1] = mark_part(set, first_word[static_cast<size_t>(p)], first_word[static_cast<size_t>(p) + 1], items,
                                                               part_start[static_cast<size_t>(p)], part_start[static_cast<size_t>(p) + 1]);
    });
    for (int32_t p = 0; p < COUNT_PARTS; p++) colours_in[static_cast<size_t>(p) + 1] += colours_in[static_cast<size_t>(p)];
    set.total = colours_in[COUNT_PARTS];
    tally.resize(set.total);
    plat::parallel_rows(COUNT_PARTS, 1, [&](int32_t p0, int32_t p1) {
        for (int32_t p = p0; p < p1; p++)
            count_part(set, first_word[static_cast<size_t>(p)], first_word[static_cast<size_t>(p) + 1], colours_in[static_cast<size_t>(p)], items,
                       part_start[static_cast<size_t>(p)], part_start[static_cast<size_t>(p) + 1], tally.data(),
                       colours_in[static_cast<size_t>(p) + 1] - colours_in[static_cast<size_t>(p)]);
    });
    const count_work k{S, plat::parallel_threads() > 1, &set, tally.data()};
    list_by_first_pixel(k, cc.entries);
    cc.index_whole = false;
}

void count_image(colour_count& cc, const image_object* im) {
    const plat::Surface* S = im->dc;
    if (!S || !S->pixels || S->width <= 0 || S->height <= 0) return;
    const int32_t w = S->width, h = S->height;
    if (S->bits == 8) {
        uint64_t histogram[256] = {};
        for (int32_t y = 0; y < h; y++) {
            const uint8_t* row = plat::surface_row(S, y);
            for (int32_t x = 0; x < w; x++) histogram[row[x]]++;
        }
        for (int32_t i = 0; i < 256; i++)
            if (histogram[i]) cc.add(im->palette[i], histogram[i]);
        return;
    }
    count_true_colour(cc, im);
}

// ---- choosing ----

// Drops the entries of count 0 and sorts the rest by count, largest first, equal counts
// keeping their order: long lists by stable passes over 11 bits of the count at a time.
void sort_and_drop(std::vector<palette_entry>& e) {
    e.erase(std::remove_if(e.begin(), e.end(), [](const palette_entry& x) { return x.count == 0; }), e.end());
    if (e.size() < 256) {
        std::stable_sort(e.begin(), e.end(), [](const palette_entry& a, const palette_entry& b) { return a.count > b.count; });
        return;
    }
    uint64_t top = 0;
    for (const palette_entry& x : e) top = std::max(top, x.count);
    const size_t n = e.size();
    palette_entry* from = e.data();
    palette_entry* to = work_memory().sort_spare.get(n);
    for (int32_t shift = 0; shift < 64 && top >> shift; shift += 11) {
        std::vector<size_t> starts(2049, 0);
        for (size_t i = 0; i < n; i++) starts[2047 - (from[i].count >> shift & 2047) + 1]++;
        for (size_t b = 1; b < starts.size(); b++) starts[b] += starts[b - 1];
        for (size_t i = 0; i < n; i++) to[starts[2047 - (from[i].count >> shift & 2047)]++] = from[i];
        std::swap(from, to);
    }
    if (from != e.data()) std::copy(from, from + n, e.data());
}

// The colour offsets of each squared distance up to the largest threshold, grouped
// by that distance: shell_start[d] .. shell_start[d + 1].
struct offset_shells {
    std::vector<int32_t> offsets;  // dr, dg, db in bytes 2, 1, 0, each as signed 8 bits
    struct step {
        int8_t r, g, b;
    };
    std::vector<step> steps;  // the same offsets, one channel a byte
    int32_t start[PALETTE_MAX_THRESHOLD + 2];

    offset_shells() {
        constexpr int32_t R = 55;  // 55^2 < 3072 < 56^2
        std::vector<int32_t> count(PALETTE_MAX_THRESHOLD + 2, 0);
        for (int32_t pass = 0; pass < 2; pass++) {
            if (pass == 1) {
                start[0] = 0;
                for (int32_t d = 0; d <= PALETTE_MAX_THRESHOLD; d++) start[d + 1] = start[d] + count[d];
                offsets.resize(static_cast<size_t>(start[PALETTE_MAX_THRESHOLD + 1]));
                std::copy(start, start + PALETTE_MAX_THRESHOLD + 1, count.begin());
            }
            for (int32_t r = -R; r <= R; r++)
                for (int32_t g = -R; g <= R; g++)
                    for (int32_t b = -R; b <= R; b++) {
                        int32_t d = r * r + g * g + b * b;
                        if (d > PALETTE_MAX_THRESHOLD) continue;
                        if (pass == 0) count[d]++;
                        else offsets[static_cast<size_t>(count[d]++)] =
                                 static_cast<int32_t>((r & 255) << 16 | (g & 255) << 8 | (b & 255));
                    }
        }
        for (int32_t off : offsets)
            steps.push_back({static_cast<int8_t>(off >> 16), static_cast<int8_t>(off >> 8), static_cast<int8_t>(off)});
        // The half of each shell that steps forward in colour order: every pair of
        // colours at that distance, taken once, as (x, x + offset).
        half_start[0] = 0;
        for (int32_t d = 0; d <= PALETTE_MAX_THRESHOLD; d++) {
            for (int32_t j = start[d]; j < start[d + 1]; j++) {
                const step& o = steps[static_cast<size_t>(j)];
                if (o.r * 65536 + o.g * 256 + o.b > 0) half.push_back(o);
            }
            half_start[d + 1] = static_cast<int32_t>(half.size());
        }
    }
    int32_t size(int32_t d) const { return start[d + 1] - start[d]; }
    std::vector<step> half;  // forward offsets, shell by shell
    int32_t half_start[PALETTE_MAX_THRESHOLD + 2];
};

const offset_shells& shells() {
    static const offset_shells s;
    return s;
}

constexpr int32_t NO_NEIGHBOUR = PALETTE_MAX_THRESHOLD + 1;
constexpr int32_t CELL_SHIFT = 3;  // cells of 8 x 8 x 8 colours
constexpr int32_t CELLS = 256 >> CELL_SHIFT;
// Past this many colour lookups, the nearest neighbour is searched by cells instead.
constexpr int32_t SHELL_BUDGET = 600;
// Candidates kept per colour and walk; a colour with more is searched again in turn.
constexpr int32_t FOUND_MAX = 8;

// The merging walks, visiting the same pairs in the same order as the plain walk over
// all pairs at every threshold, but only where a merge can happen. After the walk at
// threshold d is complete no two live colours lie within d of each other, so the walk
// at d merges exactly the live pairs at distance d. Each colour a waits in the bucket
// of a lower bound on its distance to the nearest live colour after it in the order.
// A walk looks up the pairs of its bucket (in colour order, across the threads: only
// reading), merges them in the pairs' order, then files each colour left under its
// next bound, again in colour order across the threads.
struct merger {
    std::vector<palette_entry>& e;
    int32_t n;
    int32_t limit;
    int32_t live;
    std::vector<uint8_t> alive;
    std::vector<uint32_t> colours;
    colour_table index;
    // One bit per colour of the cube, set while a live entry has it; cells of 8 x 8 x 8
    // colours are one cache line each.
    std::vector<uint64_t> live_bits = std::vector<uint64_t>(size_t{1} << 18, 0);
    std::vector<std::vector<int32_t>> cells;  // entry indices; dead ones pruned now and then
    int64_t in_cells;
    std::vector<std::vector<int32_t>> buckets;
    const offset_shells& sh = shells();

    // The entries of count 0 are merged already; the walks below `from` are done, so
    // that no two live colours lie within from - 1 of each other.
    merger(std::vector<palette_entry>& entries, int32_t lim, int32_t from)
        : e(entries), n(static_cast<int32_t>(entries.size())), limit(lim), live(0),
          alive(static_cast<size_t>(n), 0), colours(static_cast<size_t>(n)),
          cells(static_cast<size_t>(CELLS * CELLS * CELLS)), in_cells(0), buckets(PALETTE_MAX_THRESHOLD + 1) {
        for (int32_t i = 0; i < n; i++) {
            colours[static_cast<size_t>(i)] = e[static_cast<size_t>(i)].colour;
            alive[static_cast<size_t>(i)] = e[static_cast<size_t>(i)].count > 0;
        }
        fill_bit_parts();
        rank_colours();
        // Filled in colour order, so that the blocks of near colours lie near each other.
        std::vector<int32_t> in_order;
        for (int32_t r = 0; r < n; r++) {
            int32_t i = by_rank[static_cast<size_t>(r)];
            if (!alive[static_cast<size_t>(i)]) continue;
            uint32_t c = colours[static_cast<size_t>(i)];
            index.at(c) = i;
            set_bit(c, true);
            cells[static_cast<size_t>(cell_of(c))].push_back(i);
            in_order.push_back(i);
        }
        live = static_cast<int32_t>(in_order.size());
        in_cells = live;
        std::vector<int32_t> bound(in_order.size());
        plat::parallel_rows(live, 256, [&](int32_t p0, int32_t p1) {
            for (int32_t p = p0; p < p1; p++) bound[static_cast<size_t>(p)] = nearest_after(in_order[static_cast<size_t>(p)], from);
        });
        for (int32_t p = 0; p < live; p++)
            if (bound[static_cast<size_t>(p)] <= PALETTE_MAX_THRESHOLD)
                buckets[static_cast<size_t>(bound[static_cast<size_t>(p)])].push_back(in_order[static_cast<size_t>(p)]);
    }

    static int32_t cell_of(uint32_t c) {
        return (red_of(c) >> CELL_SHIFT) * CELLS * CELLS + (green_of(c) >> CELL_SHIFT) * CELLS +
               (blue_of(c) >> CELL_SHIFT);
    }

    static uint32_t bit_of(int32_t r, int32_t g, int32_t b) {
        return static_cast<uint32_t>(((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)) << 9 | (r & 7) << 6 | (g & 7) << 3 | (b & 7));
    }
    void set_bit(uint32_t c, bool on) {
        uint32_t k = bit_of(red_of(c), green_of(c), blue_of(c));
        if (on) live_bits[k >> 6] |= uint64_t{1} << (k & 63);
        else live_bits[k >> 6] &= ~(uint64_t{1} << (k & 63));
    }
    // bit_of as the OR of one part per channel, so a lookup is three loads.
    uint32_t bit_part[3][256];
    void fill_bit_parts() {
        for (int32_t v = 0; v < 256; v++) {
            bit_part[0][v] = bit_of(v, 0, 0);
            bit_part[1][v] = bit_of(0, v, 0);
            bit_part[2][v] = bit_of(0, 0, v);
        }
    }
    // Whether a live colour has these channels (false outside the cube).
    bool live_rgb(int32_t r, int32_t g, int32_t b) const {
        if ((r | g | b) & ~255) return false;
        uint32_t k = bit_part[0][r] | bit_part[1][g] | bit_part[2][b];
        return live_bits[k >> 6] >> (k & 63) & 1;
    }

    // The live colours after a at distance d (none lies nearer), in order; more than
    // `room` gives room + 1 with the first `room` written.
    int32_t find_at(int32_t a, int32_t d, int32_t* found, int32_t room) const {
        const uint32_t c = colours[static_cast<size_t>(a)];
        const int32_t cr = red_of(c), cg = green_of(c), cb = blue_of(c);
        int32_t k = 0;
        for (int32_t j = sh.start[d]; j < sh.start[d + 1]; j++) {
            const offset_shells::step& o = sh.steps[static_cast<size_t>(j)];
            const int32_t r = cr + o.r, g = cg + o.g, b = cb + o.b;
            if (!live_rgb(r, g, b)) continue;
            int32_t i = index.find(static_cast<uint32_t>(r << 16 | g << 8 | b));
            if (i <= a) continue;
            if (k == room) return room + 1;
            found[k++] = i;
        }
        std::sort(found, found + k);
        return k;
    }

    // A lower bound, at least `from`, on the distance from a to the nearest live colour
    // after it: near ones by the distance to any live colour, far ones exactly;
    // NO_NEIGHBOUR past the largest threshold.
    int32_t nearest_after(int32_t a, int32_t from) const {
        const uint32_t c = colours[static_cast<size_t>(a)];
        const int32_t r0 = red_of(c), g0 = green_of(c), b0 = blue_of(c);
        int32_t spent = 0;
        for (int32_t d = from; d <= PALETTE_MAX_THRESHOLD; d++) {
            int32_t size = sh.size(d);
            if (spent + size > SHELL_BUDGET) break;
            spent += size;
            for (int32_t k = sh.start[d]; k < sh.start[d + 1]; k++) {
                const offset_shells::step& o = sh.steps[static_cast<size_t>(k)];
                if (live_rgb(r0 + o.r, g0 + o.g, b0 + o.b)) return d;
            }
            if (d == PALETTE_MAX_THRESHOLD) return NO_NEIGHBOUR;
        }
        // Rings of cells around a's: after ring r, every colour not seen lies at least
        // 8r + 1 away along some channel.
        int32_t best = NO_NEIGHBOUR;
        const int32_t cr = red_of(c) >> CELL_SHIFT, cg = green_of(c) >> CELL_SHIFT, cb = blue_of(c) >> CELL_SHIFT;
        auto scan = [&](int32_t x, int32_t y, int32_t z) {
            for (int32_t b : cells[static_cast<size_t>((x * CELLS + y) * CELLS + z)])
                if (b > a && alive[static_cast<size_t>(b)]) best = std::min(best, distance(c, colours[static_cast<size_t>(b)]));
        };
        for (int32_t r = 0;; r++) {
            for (int32_t x = std::max(cr - r, 0); x <= std::min(cr + r, CELLS - 1); x++)
                for (int32_t y = std::max(cg - r, 0); y <= std::min(cg + r, CELLS - 1); y++) {
                    if (std::abs(x - cr) == r || std::abs(y - cg) == r) {
                        for (int32_t z = std::max(cb - r, 0); z <= std::min(cb + r, CELLS - 1); z++) scan(x, y, z);
                    } else {
                        if (cb - r >= 0) scan(x, y, cb - r);
                        if (cb + r < CELLS) scan(x, y, cb + r);
                    }
                }
            int32_t reach = (1 << CELL_SHIFT) * r + 1;
            if (best <= reach * reach) return best;
            if (reach * reach > PALETTE_MAX_THRESHOLD) return NO_NEIGHBOUR;
        }
    }

    void prune_cells() {
        for (auto& list : cells)
            list.erase(std::remove_if(list.begin(), list.end(), [&](int32_t b) { return !alive[static_cast<size_t>(b)]; }),
                       list.end());
        in_cells = live;
    }

    // Orders of long lists come from a scan of marks, short ones from a sort.
    std::vector<int32_t> by_rank, rank_of, slot_of;
    std::vector<uint64_t> marks;

    void rank_colours() {
        std::vector<uint64_t> keyed(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) {
            uint32_t c = colours[static_cast<size_t>(i)];
            uint64_t key = uint64_t{colour_table::cell(c)} << 6 | colour_table::within(c);
            keyed[static_cast<size_t>(i)] = key << 32 | static_cast<uint32_t>(i);
        }
        // The keys are 24 bits: two counting passes of 12 bits each.
        std::vector<uint64_t> spare(keyed.size());
        for (int32_t shift = 32; shift < 56; shift += 12) {
            std::vector<int32_t> starts(4097, 0);
            for (uint64_t k : keyed) starts[(k >> shift & 4095) + 1]++;
            for (size_t b = 1; b < starts.size(); b++) starts[b] += starts[b - 1];
            for (uint64_t k : keyed) spare[static_cast<size_t>(starts[k >> shift & 4095]++)] = k;
            keyed.swap(spare);
        }
        by_rank.resize(static_cast<size_t>(n));
        rank_of.resize(static_cast<size_t>(n));
        slot_of.resize(static_cast<size_t>(n));
        marks.assign((static_cast<size_t>(n) + 63) / 64, 0);
        for (int32_t r = 0; r < n; r++) {
            by_rank[static_cast<size_t>(r)] = static_cast<int32_t>(keyed[static_cast<size_t>(r)] & 0xFFFFFFFFu);
            rank_of[static_cast<size_t>(by_rank[static_cast<size_t>(r)])] = r;
        }
    }
    bool long_list(size_t size) const { return size * 8 > static_cast<size_t>(n); }
    // Calls fn(k, slot) for the marked keys k in ascending order, clearing the marks.
    template <class F>
    void drain_marks(F fn) {
        for (size_t w = 0; w < marks.size(); w++)
            for (uint64_t bits = marks[w]; bits; bits &= bits - 1) {
                int32_t k = static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
                fn(k, slot_of[static_cast<size_t>(k)]);
            }
        std::fill(marks.begin(), marks.end(), 0);
    }
    void mark(int32_t k, int32_t slot) {
        marks[static_cast<size_t>(k) >> 6] |= uint64_t{1} << (k & 63);
        slot_of[static_cast<size_t>(k)] = slot;
    }

    // Sorts a list of entries (distinct) into index order.
    void sort_entries(std::vector<int32_t>& list) {
        if (!long_list(list.size())) {
            std::sort(list.begin(), list.end());
            return;
        }
        for (int32_t a : list) mark(a, 0);
        size_t at = 0;
        drain_marks([&](int32_t k, int32_t) { list[at++] = k; });
    }

    // The positions of a list of colours in colour order, so that the searches of
    // neighbouring colours share the cache.
    void colour_order(const std::vector<int32_t>& list, std::vector<int32_t>& order) {
        order.resize(list.size());
        if (long_list(list.size())) {
            for (size_t i = 0; i < list.size(); i++) mark(rank_of[static_cast<size_t>(list[i])], static_cast<int32_t>(i));
            size_t at = 0;
            drain_marks([&](int32_t, int32_t slot) { order[at++] = slot; });
            return;
        }
        std::vector<uint64_t> keyed(list.size());
        for (size_t i = 0; i < list.size(); i++)
            keyed[i] = uint64_t{static_cast<uint32_t>(rank_of[static_cast<size_t>(list[i])])} << 32 | i;
        std::sort(keyed.begin(), keyed.end());
        for (size_t i = 0; i < list.size(); i++) order[i] = static_cast<int32_t>(keyed[i] & 0xFFFFFFFFu);
    }

    // Runs the walks until the count comes down to the limit or the thresholds end.
    void run(int32_t from) {
        std::vector<int32_t> list, order, found, counts, survivors, next;
        if (live <= limit) return;
        for (int32_t d = from; d <= PALETTE_MAX_THRESHOLD; d++) {
            list.swap(buckets[static_cast<size_t>(d)]);
            buckets[static_cast<size_t>(d)].clear();
            if (list.empty()) continue;
            sort_entries(list);
            const int32_t m = static_cast<int32_t>(list.size());
            colour_order(list, order);
            // Only grown: the places a walk reads are the ones it wrote.
            if (found.size() < static_cast<size_t>(m) * FOUND_MAX) found.resize(static_cast<size_t>(m) * FOUND_MAX);
            counts.assign(static_cast<size_t>(m), 0);
            plat::parallel_rows(m, 1024, [&](int32_t p0, int32_t p1) {
                for (int32_t p = p0; p < p1; p++) {
                    int32_t i = order[static_cast<size_t>(p)];
                    int32_t a = list[static_cast<size_t>(i)];
                    if (alive[static_cast<size_t>(a)])
                        counts[static_cast<size_t>(i)] = find_at(a, d, &found[static_cast<size_t>(i) * FOUND_MAX], FOUND_MAX);
                }
            });
            survivors.clear();
            std::vector<int32_t> more(static_cast<size_t>(sh.size(d)));
            for (int32_t i = 0; i < m; i++) {
                int32_t a = list[static_cast<size_t>(i)];
                if (!alive[static_cast<size_t>(a)]) continue;
                const int32_t* f = &found[static_cast<size_t>(i) * FOUND_MAX];
                int32_t k = counts[static_cast<size_t>(i)];
                if (k > FOUND_MAX) {
                    k = find_at(a, d, more.data(), static_cast<int32_t>(more.size()));
                    f = more.data();
                }
                for (int32_t j = 0; j < k; j++) {
                    int32_t b = f[j];
                    if (!alive[static_cast<size_t>(b)]) continue;
                    e[static_cast<size_t>(a)].count += e[static_cast<size_t>(b)].count;
                    e[static_cast<size_t>(b)].count = 0;
                    alive[static_cast<size_t>(b)] = 0;
                    set_bit(colours[static_cast<size_t>(b)], false);
                    if (--live <= limit) return;
                }
                survivors.push_back(a);
            }
            if (in_cells > 2 * int64_t{live}) prune_cells();
            colour_order(survivors, order);
            const int32_t s = static_cast<int32_t>(survivors.size());
            next.resize(static_cast<size_t>(s));
            plat::parallel_rows(s, 256, [&](int32_t p0, int32_t p1) {
                for (int32_t p = p0; p < p1; p++) {
                    int32_t i = order[static_cast<size_t>(p)];
                    next[static_cast<size_t>(i)] = nearest_after(survivors[static_cast<size_t>(i)], d + 1);
                }
            });
            for (int32_t i = 0; i < s; i++)
                if (next[static_cast<size_t>(i)] <= PALETTE_MAX_THRESHOLD)
                    buckets[static_cast<size_t>(next[static_cast<size_t>(i)])].push_back(survivors[static_cast<size_t>(i)]);
        }
    }
};

// The live list of the first walks, in colour order, and the bitmaps they look in.
struct dense_lists {
    const uint32_t* keys;      // colours
    const int32_t* entry;      // their entries
    const uint32_t* rank_at;   // their places among the starting colours
    const int32_t* entry_of;   // entries by those places
    const uint64_t* started;   // a bit per starting colour
    const uint32_t* before;    // starting colours of the bitmap's words before each
    const uint64_t* live;      // a bit per live colour
};

// Positions of the live list per piece of work.
constexpr int32_t PIECE = 4096;

// The live pairs of one walk whose colour x is at positions [begin, end) of the list and
// whose other colour is x plus one of `count` forward offsets, into `out` (room for
// the positions times the offsets), each as first entry << 34 | second entry << 17 |
// rank of the second; returns how many. Every position is written and kept only on a
// hit, so the loop has no branch on the bitmap.
__attribute__((target_clones("popcnt", "default"))) size_t walk_pairs(const dense_lists& l,
                                                                    const offset_shells::step* offsets, int32_t count,
                                                                    int32_t begin, int32_t end, uint64_t* out) {
    size_t hits = 0;
    for (int32_t h = 0; h < count; h++) {
        const offset_shells::step o = offsets[h];
        const int32_t step = o.r * 65536 + o.g * 256 + o.b;
        for (int32_t i = begin; i < end; i++) {
            const uint32_t x = l.keys[i];
            const int32_t r = static_cast<int32_t>(x >> 16) + o.r, g = static_cast<int32_t>(x >> 8 & 255) + o.g,
                          b = static_cast<int32_t>(x & 255) + o.b;
            const bool inside = ((r | g | b) & ~255) == 0;
            const uint32_t y = inside ? static_cast<uint32_t>(static_cast<int32_t>(x) + step) : x;
            out[hits] = uint64_t{static_cast<uint32_t>(i)} << 32 | y;
            hits += inside & (l.live[y >> 6] >> (y & 63));
        }
    }
    for (size_t q = 0; q < hits; q++) {
        const size_t i = out[q] >> 32;
        const uint32_t y = static_cast<uint32_t>(out[q]);
        const uint64_t rx = l.rank_at[i],
                       ry = l.before[y >> 6] + static_cast<uint32_t>(__builtin_popcountll(l.started[y >> 6] & ((uint64_t{1} << (y & 63)) - 1)));
        const uint64_t ex = static_cast<uint32_t>(l.entry[i]), ey = static_cast<uint32_t>(l.entry_of[ry]);
        const bool x_first = ex < ey;
        out[q] = (x_first ? ex : ey) << 34 | (x_first ? ey : ex) << 17 | (x_first ? ry : rx);
    }
    return hits;
}

// Sorts the m pairs of a walk (keys, distinct) ascending, which is the walk's order:
// by the first entry, then the second. `spare` has room for m. Long lists go into
// buckets of first entries by chunks across the threads; each bucket is then counted
// out by its first entries and the short groups of one first entry sorted by insertion.
void sort_pairs(uint64_t* pairs, size_t m, uint64_t* spare, int32_t n) {
    constexpr int32_t CHUNKS = 64, BUCKETS = 256;
    if (m < 16384) {
        std::sort(pairs, pairs + m);
        return;
    }
    const int32_t width = 32 - __builtin_clz(static_cast<uint32_t>(std::max(n - 1, 1)));
    const int32_t low = std::max(width - 8, 0);  // bits of the first entry within a bucket
    const int32_t shift = 34 + low;
    std::vector<size_t> at(static_cast<size_t>(CHUNKS) * BUCKETS, 0);
    auto chunk = [&](int32_t c) { return std::pair{m * static_cast<size_t>(c) / CHUNKS, m * static_cast<size_t>(c + 1) / CHUNKS}; };
    plat::parallel_rows(CHUNKS, 1, [&](int32_t c0, int32_t c1) {
        for (int32_t c = c0; c < c1; c++) {
            size_t* mine = &at[static_cast<size_t>(c) * BUCKETS];
            auto [q0, q1] = chunk(c);
            for (size_t q = q0; q < q1; q++) mine[pairs[q] >> shift]++;
        }
    });
    std::vector<size_t> starts;
    places_by_target(at, CHUNKS, BUCKETS, starts);
    plat::parallel_rows(CHUNKS, 1, [&](int32_t c0, int32_t c1) {
        for (int32_t c = c0; c < c1; c++) {
            size_t* mine = &at[static_cast<size_t>(c) * BUCKETS];
            auto [q0, q1] = chunk(c);
            for (size_t q = q0; q < q1; q++) spare[mine[pairs[q] >> shift]++] = pairs[q];
        }
    });
    plat::parallel_rows(BUCKETS, 4, [&](int32_t b0, int32_t b1) {
        std::vector<uint32_t> group((size_t{1} << low) + 1);
        for (int32_t b = b0; b < b1; b++) {
            const size_t q0 = starts[static_cast<size_t>(b)], q1 = starts[static_cast<size_t>(b) + 1];
            const uint64_t mask = (uint64_t{1} << low) - 1;
            std::fill(group.begin(), group.end(), 0);
            for (size_t q = q0; q < q1; q++) group[(spare[q] >> 34 & mask) + 1]++;
            for (size_t g = 1; g < group.size(); g++) group[g] += group[g - 1];
            for (size_t q = q0; q < q1; q++) pairs[q0 + group[spare[q] >> 34 & mask]++] = spare[q];
            // group[f] is now the end of first entry f's group.
            for (size_t g = q0, end; g < q1; g = end) {
                end = q0 + group[pairs[g] >> 34 & mask];
                for (size_t q = g + 1; q < end; q++) {
                    const uint64_t v = pairs[q];
                    size_t to = q;
                    for (; to > g && pairs[to - 1] > v; to--) pairs[to] = pairs[to - 1];
                    pairs[to] = v;
                }
            }
        }
    });
}

// The first walks, while colours lie close: the live colours in colour order are
// shifted by each forward offset of the walk's distance and looked up in a bitmap of
// the live colours, so every live pair at that distance is found by reading memory in
// order; a colour's entry is its rank among the colours the walks began with (counts of
// a bitmap of those), and the pairs are merged in the walk's order (by the first entry,
// then the second). Each walk costs the live colours times the half shell, so the walks
// stop once their cost passes a budget in proportion to the colours; the indexed walks
// take over from there. Returns the first threshold not walked, or 0 when no more than
// `limit` colours are left.
__attribute__((target_clones("popcnt", "default"))) int32_t dense_walks(std::vector<palette_entry>& e,
                                                                         int32_t limit) {
    static_assert(PALETTE_MAX_ENTRIES == 1 << 17, "pairs pack entries in 17 bits");
    const int32_t n = static_cast<int32_t>(e.size());
    // Pairs are packed with 17 bits an entry: longer lists than the counting makes go
    // to the indexed walks.
    if (n > PALETTE_MAX_ENTRIES) return 1;
    const offset_shells& sh = shells();
    constexpr size_t WORDS = size_t{1} << 18;  // one bit per colour
    palette_work& work = work_memory();
    std::vector<uint64_t>& started = work.started;
    started.assign(WORDS, 0);
    for (const palette_entry& x : e) started[(x.colour & 0xFFFFFF) >> 6] |= uint64_t{1} << (x.colour & 63);
    uint32_t* const before = work.before.get(WORDS);  // colours of the words before
    uint32_t total = 0;
    for (size_t w = 0; w < WORDS; w++) {
        before[w] = total;
        total += static_cast<uint32_t>(__builtin_popcountll(started[w]));
    }
    auto rank = [&](uint32_t c) {
        return before[c >> 6] + static_cast<uint32_t>(__builtin_popcountll(started[c >> 6] & ((uint64_t{1} << (c & 63)) - 1)));
    };
    // Colours in order and their entries: keys[k] is the k-th colour, entry_of[k] its entry.
    // Filled before they are read, so made without zeroing.
    uint32_t* const keys = work.keys.get(static_cast<size_t>(n));
    int32_t* const entry_of = work.entry_of.get(static_cast<size_t>(n));
    int32_t* const entry = work.entry.get(static_cast<size_t>(n));
    // The live list: keys, entry and rank_at (the position among the starting colours).
    uint32_t* const rank_at = work.rank_at.get(static_cast<size_t>(n));
    std::vector<uint8_t>& merged = work.merged;  // by rank
    merged.assign(static_cast<size_t>(n), 0);
    for (int32_t i = 0; i < n; i++) {
        uint32_t c = e[static_cast<size_t>(i)].colour & 0xFFFFFF;
        uint32_t k = rank(c);
        keys[k] = c;
        entry_of[k] = i;
    }
    std::copy(entry_of, entry_of + n, entry);
    for (int32_t k = 0; k < n; k++) rank_at[static_cast<size_t>(k)] = static_cast<uint32_t>(k);
    uint64_t* const live_bits = work.live_bits.get(WORDS);
    std::copy(started.begin(), started.end(), live_bits);
    // Counts while walking (0 once merged), copied back at the end.
    uint64_t* const count = work.counts.get(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) count[static_cast<size_t>(i)] = e[static_cast<size_t>(i)].count;
    auto finish = [&](int32_t result) {
        for (int32_t i = 0; i < n; i++) e[static_cast<size_t>(i)].count = count[static_cast<size_t>(i)];
        return result;
    };
    const dense_lists lists{keys, entry, rank_at, entry_of, started.data(), before, live_bits};
    work_buffer<uint64_t>& found = work.found;
    std::vector<size_t> piece_pairs;
    work_buffer<uint64_t>& all_pairs = work.pairs;
    work_buffer<uint64_t>& ordered = work.ordered;
    int32_t live = n, size = n;
    const int64_t budget = int64_t{64} * n;
    int64_t spent = 0;
    for (int32_t d = 1; d <= PALETTE_MAX_THRESHOLD; d++) {
        const int32_t h0 = sh.half_start[d], h1 = sh.half_start[d + 1];
        if (h0 == h1) continue;
        spent += int64_t{size} * (h1 - h0);
        if (spent > budget) return finish(d);
        // The list in pieces across the threads, in rounds that bound the room for hits.
        const int32_t offsets = h1 - h0;
        const int32_t per_round = std::max(PIECE, 4 * n / offsets / PIECE * PIECE);
        // The pieces' pairs in the list's order, then in the walk's order.
        size_t found_pairs = 0;
        for (int32_t r0 = 0; r0 < size; r0 += per_round) {
            const int32_t r1 = std::min(size, r0 + per_round), pieces = (r1 - r0 + PIECE - 1) / PIECE;
            found.get(static_cast<size_t>(r1 - r0) * static_cast<size_t>(offsets));
            piece_pairs.resize(static_cast<size_t>(pieces) + 1);
            plat::parallel_rows(pieces, 1, [&](int32_t p0, int32_t p1) {
                for (int32_t p = p0; p < p1; p++) {
                    const int32_t begin = r0 + p * PIECE, end = std::min(r1, begin + PIECE);
                    piece_pairs[static_cast<size_t>(p)] = walk_pairs(lists, &sh.half[static_cast<size_t>(h0)], offsets, begin, end,
                                                                     found.data.get() + static_cast<size_t>(begin - r0) * static_cast<size_t>(offsets));
                }
            });
            size_t total = found_pairs;
            for (int32_t p = 0; p < pieces; p++) {
                const size_t k = piece_pairs[static_cast<size_t>(p)];
                piece_pairs[static_cast<size_t>(p)] = total;
                total += k;
            }
            piece_pairs[static_cast<size_t>(pieces)] = total;
            if (all_pairs.room < total) {
                // Grown keeping the pairs of earlier rounds.
                work_buffer<uint64_t> more;
                std::copy(all_pairs.data.get(), all_pairs.data.get() + found_pairs, more.get(std::max(total, 2 * all_pairs.room)));
                std::swap(all_pairs, more);
            }
            uint64_t* into = all_pairs.data.get();
            plat::parallel_rows(pieces, 4, [&](int32_t p0, int32_t p1) {
                for (int32_t p = p0; p < p1; p++) {
                    const uint64_t* from = found.data.get() + static_cast<size_t>(p) * PIECE * static_cast<size_t>(offsets);
                    std::copy(from, from + (piece_pairs[static_cast<size_t>(p) + 1] - piece_pairs[static_cast<size_t>(p)]),
                              into + piece_pairs[static_cast<size_t>(p)]);
                }
            });
            found_pairs = total;
        }
        if (found_pairs == 0) continue;
        sort_pairs(all_pairs.data.get(), found_pairs, ordered.get(found_pairs), n);
        const std::span<const uint64_t> pairs(all_pairs.data.get(), found_pairs);
        for (size_t q = 0; q < pairs.size(); q++) {
            // The second entries lie anywhere in the list: fetched a few pairs ahead.
            constexpr uint64_t MASK = PALETTE_MAX_ENTRIES - 1;
            if (q + 16 < pairs.size()) __builtin_prefetch(&count[pairs[q + 16] >> 17 & MASK]);
            const size_t a = pairs[q] >> 34, b = pairs[q] >> 17 & MASK;
            if (!count[a] || !count[b]) continue;
            count[a] += count[b];
            count[b] = 0;
            merged[pairs[q] & MASK] = 1;
            if (--live <= limit) return finish(0);
        }
        // The merged colours leave the list and the bitmap.
        int32_t kept = 0;
        for (int32_t i = 0; i < size; i++) {
            const uint32_t c = keys[static_cast<size_t>(i)];
            if (!merged[rank_at[static_cast<size_t>(i)]]) {
                keys[static_cast<size_t>(kept)] = c;
                rank_at[static_cast<size_t>(kept)] = rank_at[static_cast<size_t>(i)];
                entry[static_cast<size_t>(kept++)] = entry[static_cast<size_t>(i)];
            } else {
                live_bits[c >> 6] &= ~(uint64_t{1} << (c & 63));
            }
        }
        size = kept;
    }
    return finish(PALETTE_MAX_THRESHOLD + 1);
}

// The matcher's cells: 8 x 8 x 8 colours.
constexpr int32_t MATCH_SHIFT = 3, MATCH_SIDE = 256 >> MATCH_SHIFT;

// One row of 24- or 32-bit pixels (`step` bytes each) to palette entries through the
// packed cell lists of the matcher below: each list holds entry << 24 | colour, padded
// to a multiple of 8; every item is measured, eight at a time, and the least of
// distance << 8 | entry is the first entry of least distance.
__attribute__((target_clones("avx2", "default"))) void nearest_row(const uint8_t* row, int32_t step, uint8_t* dst,
                                                                    int32_t w, const uint32_t* start,
                                                                    const uint32_t* packed) {
    for (int32_t x = 0; x < w; x++, row += step) {
        const int32_t r = row[2], g = row[1], b = row[0];
        const size_t cell = static_cast<size_t>(
            ((r >> MATCH_SHIFT) * MATCH_SIDE + (g >> MATCH_SHIFT)) * MATCH_SIDE + (b >> MATCH_SHIFT));
        const uint32_t* items = packed + start[cell];
        const int32_t count = static_cast<int32_t>(start[cell + 1] - start[cell]);
        uint32_t least[8] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX,
                             UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
        for (int32_t k = 0; k < count; k += 8)
            for (int32_t j = 0; j < 8; j++) {
                const uint32_t v = items[k + j];
                const int32_t dr = static_cast<int32_t>(v >> 16 & 255) - r,
                              dg = static_cast<int32_t>(v >> 8 & 255) - g, db = static_cast<int32_t>(v & 255) - b;
                least[j] = std::min(least[j], static_cast<uint32_t>(dr * dr + dg * dg + db * db) << 8 | v >> 24);
            }
        uint32_t best = least[0];
        for (int32_t j = 1; j < 8; j++) best = std::min(best, least[j]);
        dst[x] = count > 0 ? static_cast<uint8_t>(best) : 0;
    }
}

// For a cell of colours (r0, g0, b0) .. (r0 + k, g0 + k, b0 + k): each entry's least
// squared distance to the cell into `near`; returns the smallest over the entries of the
// largest distance to the cell.
__attribute__((target_clones("avx2", "default"))) int32_t cell_bounds(const int32_t* pr, const int32_t* pg,
                                                                       const int32_t* pb, int32_t count, int32_t r0,
                                                                       int32_t g0, int32_t b0, int32_t k,
                                                                       int32_t* near) {
    int32_t least_far = INT32_MAX;
    for (int32_t i = 0; i < count; i++) {
        const int32_t nr = std::max(r0 - pr[i], 0) + std::max(pr[i] - r0 - k, 0),
                      ng = std::max(g0 - pg[i], 0) + std::max(pg[i] - g0 - k, 0),
                      nb = std::max(b0 - pb[i], 0) + std::max(pb[i] - b0 - k, 0);
        const int32_t fr = std::max(pr[i] - r0, r0 + k - pr[i]), fg = std::max(pg[i] - g0, g0 + k - pg[i]),
                      fb = std::max(pb[i] - b0, b0 + k - pb[i]);
        near[i] = nr * nr + ng * ng + nb * nb;
        least_far = std::min(least_far, fr * fr + fg * fg + fb * fb);
    }
    return least_far;
}

// Nearest palette entries through cells of 8 x 8 x 8 colours: each cell lists the
// entries that can be nearest to some colour in it (those whose least distance to
// the cell is within the smallest largest distance of any entry), by that least
// distance, so a search stops at the first entry that cannot come nearer than the
// best so far; equal distances go to the first entry of the palette.
struct palette_matcher {
    static constexpr int32_t SHIFT = MATCH_SHIFT, SIDE = MATCH_SIDE;
    int32_t pr[256], pg[256], pb[256];
    int32_t count;
    // Per cell: least distance << 8 | entry, ascending.
    std::vector<std::vector<uint32_t>> lists = std::vector<std::vector<uint32_t>>(SIDE * SIDE * SIDE);
    std::vector<uint8_t> built = std::vector<uint8_t>(SIDE * SIDE * SIDE, 0);

    palette_matcher(const uint32_t* palette, int32_t n) : count(n) {
        for (int32_t i = 0; i < n; i++) pr[i] = red_of(palette[i]), pg[i] = green_of(palette[i]), pb[i] = blue_of(palette[i]);
    }
    static int32_t cell_of(uint32_t c) {
        return ((red_of(c) >> SHIFT) * SIDE + (green_of(c) >> SHIFT)) * SIDE + (blue_of(c) >> SHIFT);
    }
    void build(int32_t cell) {
        const int32_t r0 = (cell / (SIDE * SIDE)) << SHIFT, g0 = (cell / SIDE % SIDE) << SHIFT, b0 = (cell % SIDE) << SHIFT;
        const int32_t k = (1 << SHIFT) - 1;
        int32_t near[256];
        const int32_t least_far = cell_bounds(pr, pg, pb, count, r0, g0, b0, k, near);
        std::vector<uint32_t>& list = lists[static_cast<size_t>(cell)];
        for (int32_t i = 0; i < count; i++)
            if (near[i] <= least_far) list.push_back(static_cast<uint32_t>(near[i]) << 8 | static_cast<uint32_t>(i));
        std::sort(list.begin(), list.end());
        built[static_cast<size_t>(cell)] = 1;
    }
    // Builds the cells marked in `wanted` (one byte a cell), across the threads.
    void prepare(const std::vector<uint8_t>& wanted) {
        std::vector<int32_t> todo;
        for (int32_t c = 0; c < SIDE * SIDE * SIDE; c++)
            if (wanted[static_cast<size_t>(c)] && !built[static_cast<size_t>(c)]) todo.push_back(c);
        plat::parallel_rows(static_cast<int32_t>(todo.size()), 64, [&](int32_t b, int32_t e) {
            for (int32_t i = b; i < e; i++) build(todo[static_cast<size_t>(i)]);
        });
        // The lists laid end to end in cell order for the pixel loop, each as entry << 24 |
        // colour and padded to a multiple of 8 with its first item, at
        // packed[start[cell]] .. packed[start[cell + 1]].
        start.assign(lists.size() + 1, 0);
        for (size_t c = 0; c < lists.size(); c++)
            start[c + 1] = start[c] + static_cast<uint32_t>((lists[c].size() + 7) / 8 * 8);
        packed.resize(start.back());
        for (size_t c = 0; c < lists.size(); c++) {
            uint32_t* out = packed.data() + start[c];
            for (size_t k = 0; k < start[c + 1] - start[c]; k++) {
                uint32_t i = lists[c][k < lists[c].size() ? k : 0] & 255;
                out[k] = i << 24 | static_cast<uint32_t>(pr[i]) << 16 | static_cast<uint32_t>(pg[i]) << 8 |
                         static_cast<uint32_t>(pb[i]);
            }
        }
    }
    std::vector<uint32_t> start, packed;
    // The nearest entry of a colour whose cell is built.
    uint8_t match_built(uint32_t colour) const {
        const int32_t r = red_of(colour), g = green_of(colour), b = blue_of(colour);
        int32_t best = INT32_MAX, pick = 0;
        for (uint32_t v : lists[static_cast<size_t>(cell_of(colour))]) {
            if (static_cast<int32_t>(v >> 8) > best) break;
            int32_t i = static_cast<int32_t>(v & 255), dr = pr[i] - r, dg = pg[i] - g, db = pb[i] - b;
            int32_t d = dr * dr + dg * dg + db * db;
            if (d < best || (d == best && i < pick)) best = d, pick = i;
        }
        return static_cast<uint8_t>(pick);
    }
    uint8_t match(uint32_t colour) {
        if (count <= 0) return 0;
        if (!built[static_cast<size_t>(cell_of(colour))]) build(cell_of(colour));
        return match_built(colour);
    }
};

// Redraws an image as an 8-bit image of the palette, made with the image as template:
// the new image's handle (one reference), or nil. The old image is not touched.
// Pixels of a true-colour surface to the entries of their colours' ranks.
struct map_work {
    const plat::Surface* S;
    plat::Surface* T;
    int32_t w;
    const colour_ranks* set;
    const uint8_t* nearest;
};

template <int BYTES>
inline __attribute__((always_inline)) void map_rows_of(const map_work& j, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; y++) {
        const uint8_t* row = plat::surface_row(j.S, y);
        uint8_t* dst = plat::surface_row(j.T, y);
        for (int32_t x = 0; x < j.w; x++) dst[x] = j.nearest[j.set->rank(true_colour_at<BYTES>(j.S, row, x, y))];
    }
}

__attribute__((target_clones("popcnt", "default"))) void map_rows(const map_work& j, int32_t y0, int32_t y1) {
    if (j.S->bits == 24) map_rows_of<3>(j, y0, y1);
    else if (j.S->bits == 32) map_rows_of<4>(j, y0, y1);
    else map_rows_of<0>(j, y0, y1);
}

// `known` is the ranked set of the image's colours when the count made it, else null.
uint32_t redraw_image(script_context* ctx, uint32_t old, const uint32_t* palette, int32_t count,
                      palette_matcher& matcher, const colour_ranks* known) {
    image_object* im = image_of(old);
    if (!im) return NIL_HANDLE;
    const plat::Surface* S = im->dc;
    const int32_t bits = S ? S->bits : 0;
    uint8_t map[256];
    if (bits <= 8)
        for (int32_t i = 0; i < 256; i++) map[i] = matcher.match(im->palette[i] & 0xFFFFFF);
    uint32_t handle = image_create(ctx, image_header_width(im), image_header_height(im), 8, count, palette, nullptr,
                                   nullptr, im);
    image_object* out = image_of(handle);
    if (!out) return NIL_HANDLE;
    plat::Surface* T = out->dc;
    if (!T || !T->pixels || !S || !S->pixels) return handle;
    const int32_t w = std::min(T->width, S->width), h = std::min(T->height, S->height);
    for (int32_t y = 0; y < h && bits <= 8; y++) {
        uint8_t* dst = plat::surface_row(T, y);
        const uint8_t* row = plat::surface_row(S, y);
        if (bits == 8) {
            for (int32_t x = 0; x < w; x++) dst[x] = map[row[x]];
        } else if (bits < 8) {
            for (int32_t x = 0; x < w; x++) dst[x] = map[plat::surface_get_raw(S, x, y) & 255];
        } else {
            break;
        }
    }
    if (bits > 8 && count > 0) {
        // Each colour of the image is matched once, in colour order (across the
        // threads, the cells it needs built first), and the pixels take their colour's
        // entry by its rank.
        palette_work& work = work_memory();
        if (!known) {
            mark_colours(S, work.other);
            known = &work.other;
        }
        const colour_ranks& set = *known;
        uint32_t* colours = work.colours.get(set.total);
        plat::parallel_rows(static_cast<int32_t>(CUBE_WORDS / 64), 64, [&](int32_t g0, int32_t g1) {
            for (size_t word = static_cast<size_t>(g0) * 64; word < static_cast<size_t>(g1) * 64; word++) {
                uint32_t at = set.before.data[word];
                for (uint64_t b = set.bits[word]; b; b &= b - 1)
                    colours[at++] = cube_colour(static_cast<uint32_t>(word * 64 + static_cast<size_t>(__builtin_ctzll(b))));
            }
        });
        // Eight words of the bits are one cell of the matcher, in the same order.
        static_assert(palette_matcher::SHIFT == 3, "the matcher's cells are the bits' cells");
        std::vector<uint8_t> wanted(matcher.built.size(), 0);
        for (size_t cell = 0; cell < wanted.size(); cell++) {
            const uint64_t* b = &set.bits[cell * 8];
            wanted[cell] = (b[0] | b[1] | b[2] | b[3] | b[4] | b[5] | b[6] | b[7]) != 0;
        }
        matcher.prepare(wanted);
        std::vector<uint8_t>& nearest = work.nearest;
        nearest.resize(set.total);
        plat::parallel_rows(static_cast<int32_t>(set.total), 4096, [&](int32_t i0, int32_t i1) {
            nearest_row(reinterpret_cast<const uint8_t*>(colours + i0), 4, nearest.data() + i0, i1 - i0,
                        matcher.start.data(), matcher.packed.data());
        });
        const map_work j{S, T, w, &set, nearest.data()};
        plat::parallel_rows(h, std::max(1, 65536 / std::max(w, 1)), [&](int32_t y0, int32_t y1) { map_rows(j, y0, y1); });
    }
    return handle;
}

// The cell of frame `pos` of argument k when it holds an image, else null.
value_cell* image_arg(script_context* ctx, int32_t k, int32_t pos) {
    value_cell* r = image_resolve_arg(ctx, &ctx->stack_top[k], NIL_CELL, pos);
    return r && image_of_cell(*r) ? r : nullptr;
}

}  // namespace

std::vector<palette_entry> palette_count(const image_object* const* images, int32_t n) {
    colour_count cc;
    for (int32_t i = 0; i < n; i++) count_image(cc, images[i]);
    return cc.entries;
}

int32_t palette_choose(std::vector<palette_entry>& entries, int32_t limit, uint32_t* palette) {
    sort_and_drop(entries);
    if (static_cast<int32_t>(entries.size()) > limit) {
        int32_t from = dense_walks(entries, limit);
        if (from > 0 && from <= PALETTE_MAX_THRESHOLD) {
            merger m(entries, limit, from);
            m.run(from);
        }
        sort_and_drop(entries);
    }
    int32_t n = std::min(static_cast<int32_t>(entries.size()), limit);
    for (int32_t i = 0; i < n; i++) palette[i] = entries[static_cast<size_t>(i)].colour;
    return n;
}

void palette_nearest_entries(const uint32_t* palette, int32_t count, const uint32_t* colours, uint8_t* out,
                             int32_t n) {
    palette_matcher m(palette, std::clamp(count, 0, 256));
    for (int32_t i = 0; i < n; i++) out[i] = m.match(colours[i] & 0xFFFFFF);
}

namespace {
void optimize_images(script_context* ctx, int32_t n, int32_t limit, const std::vector<uint32_t>& counted);
}  // namespace

void kw_paletteoptimize(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int32_t limit = 2;
    if (n > 0) {
        limit = static_cast<int32_t>(std::clamp<int64_t>(cell_to_int(ctx, ctx->stack_top[0]), 2, 256));
        vm_pop(ctx);
        n--;
    }
    arg_expand_wildcards(ctx, ctx->stack_top, OBJ_IMAGE, &n);
    std::vector<uint32_t> counted;
    for (int32_t k = 0; k < n; k++)
        for (int32_t pos = 0;; pos++) {
            value_cell* r = image_arg(ctx, k, pos);
            if (!r) break;
            image_object* im = image_of_cell(*r);
            uint32_t handle = im->handle;
            if (image_header_bits(im) < 8) {
                // An image of fewer bits becomes an 8-bit image of its palette first.
                uint32_t copy = image_create(ctx, image_header_width(im), image_header_height(im), 8, 256,
                                             im->palette, nullptr, nullptr, im);
                image_object* c = image_of(copy);
                im = image_of(handle);
                if (c && c->dc && im && im->dc)
                    plat::surface_blit(c->dc, 0, 0, c->dc->width, c->dc->height, im->dc, 0, 0, plat::RasterOp::copy);
                if (!c) continue;
                if ((r = image_arg(ctx, k, pos))) cell_store(r, cell_ref(copy));
                else cell_release(cell_ref(copy));
                handle = copy;
            }
            if (image_of(handle)) {
                // Held to the end, whatever happens to the cells meanwhile, so that the
            // image counted last is known again by its record.
                cell_addref(cell_ref(handle));
                counted.push_back(handle);
            }
        }
    // The work memory counts against the memory ceiling: what a call of these images may
    // take (a sort item a pixel, tables by colours, the merging lists) is asked for
    // first, and a refusal leaves every image as it was.
    int64_t pixels = 0;
    for (uint32_t h : counted)
        if (const image_object* im = image_of(h)) pixels = std::max(pixels, int64_t{image_header_width(im)} * image_header_height(im));
    // What the kept work memory already holds is not asked for again.
    const int64_t need = std::max<int64_t>(
        0, 8 * pixels + 13 * std::min<int64_t>(pixels, int64_t{1} << 24) + (int64_t{16} << 20) - work_memory().charged);
    if (!plat::mem_charge(need)) {
        for (uint32_t h : counted) cell_release(cell_ref(h));
        arg_drop(ctx, n);
        return;
    }
    optimize_images(ctx, n, limit, counted);
    for (uint32_t h : counted) cell_release(cell_ref(h));
    arg_drop(ctx, n);
    // Up to KEEP_BYTES of the work memory stay for the next call (a photograph's tables,
    // which fresh from the system would be mapped in page by page), counted against the
    // ceiling while kept; what a larger image took goes back at once.
    constexpr size_t KEEP_BYTES = size_t{64} << 20;
    palette_work& work = work_memory();
    if (work.bytes() > KEEP_BYTES) {
        const int64_t was = work.charged;
        work = palette_work{};
        work.charged = was;
    }
    plat::mem_uncharge(need);
    const int64_t kept = static_cast<int64_t>(work.bytes());
    if (kept < work.charged) {
        plat::mem_uncharge(work.charged - kept);
        work.charged = kept;
    } else if (kept > work.charged) {
        if (plat::mem_charge(kept - work.charged)) {
            work.charged = kept;
        } else {
            const int64_t was = work.charged;
            work = palette_work{};
            plat::mem_uncharge(was);
        }
    }
}

namespace {

// Counts the held images, chooses the palette and redraws every image argument.
void optimize_images(script_context* ctx, int32_t n, int32_t limit, const std::vector<uint32_t>& counted) {
    colour_count cc;
    for (uint32_t h : counted) count_image(cc, image_of(h));
    std::vector<palette_entry>& entries = cc.entries;

    uint32_t palette[256];
    int32_t count = palette_choose(entries, limit, palette);
    palette_matcher matcher(palette, count);
    for (int32_t k = 0; k < n; k++)
        for (int32_t pos = 0;; pos++) {
            value_cell* r = image_arg(ctx, k, pos);
            if (!r) break;
            // The new image is built aside and then takes the old one's place, so that
            // whoever else holds the old image keeps its colours.
            const image_object* im = image_of_cell(*r);
            uint32_t fresh = redraw_image(ctx, im->handle, palette, count, matcher, im == cc.last_image ? cc.last : nullptr);
            if (!image_of(fresh)) continue;
            if ((r = image_arg(ctx, k, pos))) cell_store(r, cell_ref(fresh));
            else cell_release(cell_ref(fresh));
        }
}

}  // namespace

void kw_var_paletteaccurate(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_paletteaccurate], 0); }
void kw_var_paletteend(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_paletteend], 244); }
void kw_var_paletteendexclude(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_paletteendexclude], 244); }
void kw_var_paletteremap(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_paletteremap], 1); }
void kw_var_palettestart(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_palettestart], 10); }
void kw_var_palettestartexclude(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_palettestartexclude], 10); }
