// Palette optimising: the indexed merging walk against the plain walk over all pairs
// at every threshold, on random colour sets; and the keyword on images.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/variables.h"
#include "engine_fixture.h"
#include "graphics/image_object.h"
#include "engine/heap.h"
#include "graphics/palette_optimize.h"
#include "platform/raster/surface.h"

namespace {

// Gives the squared straight-line distance in RGB space: two colours one step apart in one channel
// are at 1, black and white at 3 x 255 x 255 = 195,075. The top byte of either value is masked
// away, so unmasked palette entries may be passed.
int32_t dist(uint32_t a, uint32_t b) {
    int32_t dr = int32_t((a >> 16) & 255) - int32_t((b >> 16) & 255);
    int32_t dg = int32_t((a >> 8) & 255) - int32_t((b >> 8) & 255);
    int32_t db = int32_t(a & 255) - int32_t(b & 255);
    return dr * dr + dg * dg + db * db;
}

// The choice as written: sort, drop, and walk every pair at every threshold.
std::vector<uint32_t> oracle_choose(std::vector<palette_entry> e, int32_t N) {
    // A round that merges nothing returns, and one that merges shortens the list, so the loop
    // ends.
    for (;;) {
        // The sort has to be stable: entries of equal count keep their list order, which decides
        // who absorbs whom and which colours stay when the limit cuts through a tie.
        std::stable_sort(e.begin(), e.end(), [](const palette_entry& a, const palette_entry& b) { return a.count > b.count; });
        while (!e.empty() && e.back().count == 0) e.pop_back();
        int32_t n = static_cast<int32_t>(e.size());
        std::vector<uint32_t> out;
        if (n <= N) {
            for (auto& x : e) out.push_back(x.colour);
            return out;
        }
        // n is above N here, so at least one merge is needed; `live` counts the entries still
        // holding a count and lets the walk stop in the middle of a threshold.
        int32_t live = n;
        bool merged = false, stop = false;
        // The threshold is compared with squared distances and rises by 1, so close pairs merge
        // before distant ones, wherever they stand in the list.
        for (int32_t d = 1; d <= PALETTE_MAX_THRESHOLD && !stop; d++)
            for (int32_t a = 0; a < n && !stop; a++) {
                // An entry with count 0 has already gone into an earlier one and can neither
                // absorb nor be absorbed.
                if (!e[a].count) continue;
                for (int32_t b = a + 1; b < n; b++) {
                    if (!e[b].count || dist(e[a].colour, e[b].colour) > d) continue;
                    // The entry nearer the front absorbs the other and keeps its own colour.
                    // Counts change during the walk, but the order stays until the next round
                    // sorts again. With counts 5 and 2 at distance 1, the first becomes 7 and the
                    // second 0.
                    e[a].count += e[b].count;
                    e[b].count = 0;
                    merged = true;
                    if (--live <= N) {
                        stop = true;
                        break;
                    }
                }
            }
        // With no pair left within the largest threshold, the N most frequent colours are taken as
        // they stand. Reading N entries is in range because n exceeds N.
        if (!merged) {
            for (int32_t i = 0; i < N; i++) out.push_back(e[i].colour);
            return out;
        }
    }
}

// n distinct colours, each channel base + [0, spread), with counts 1 .. max_count.
std::vector<palette_entry> random_entries(std::mt19937& rng, int32_t n, int32_t base, int32_t spread, int32_t max_count) {
    // Repeats are rejected, so the loop below ends only if the range holds at least n colours:
    // spread 8 offers 512, enough for 300.
    std::set<uint32_t> seen;
    std::vector<palette_entry> e;
    while (static_cast<int32_t>(e.size()) < n) {
        uint32_t r = base + rng() % spread, g = base + rng() % spread, b = base + rng() % spread;
        uint32_t c = (r & 255) << 16 | (g & 255) << 8 | (b & 255);
        if (seen.insert(c).second) e.push_back({c, 1 + rng() % static_cast<uint32_t>(max_count)});
    }
    return e;
}

// One image as the counting reads it: palette indices of images of up to 8 bits (with
// their 256-entry palette), colours of true-colour ones, rows top to bottom.
struct plain_image {
    // The bit depth decides how `pixels` is to be read: as indices up to 8 bits, as colours above.
    int32_t bits, w, h;
    std::vector<uint32_t> palette;
    std::vector<uint32_t> pixels;
};

plain_image snapshot(const image_object* im) {
    // Must be taken before the keyword runs, as the keyword puts a new 8-bit image into the
    // variable. Pixels are read back from the surface instead of taken from the test's input, so a
    // 16-bit image is described by the colours its surface returns.
    plain_image p{image_header_bits(im), im->dc->width, im->dc->height, {}, {}};
    p.palette.assign(im->palette, im->palette + 256);
    for (int32_t y = 0; y < p.h; y++)
        for (int32_t x = 0; x < p.w; x++)
            p.pixels.push_back(p.bits <= 8 ? plat::surface_get_raw(im->dc, x, y) & 255
                                           : plat::surface_get_pixel(im->dc, x, y) & 0xFFFFFF);
    return p;
}

int32_t plain_nearest(const std::vector<uint32_t>& palette, uint32_t colour) {
    // `least` starts one above the largest possible distance, so entry 0 wins the first
    // comparison; the strict comparison then leaves ties with the lowest index. An empty palette
    // gives 0.
    int32_t best = 0, least = 195075 + 1;
    for (size_t i = 0; i < palette.size(); i++) {
        int32_t d = dist(palette[i], colour);
        if (d < least) least = d, best = static_cast<int32_t>(i);
        if (d == 0) break;
    }
    return best;
}

// The whole keyword as written: the counting below, the choice, and each pixel's first
// nearest palette entry.
struct plain_result {
    // One palette shared by all images, and for each image one index per pixel, in the order of
    // the input.
    std::vector<uint32_t> palette;
    std::vector<std::vector<uint8_t>> pixels;
};

// The counting as written: a linear search for palette colours, the per-green tree for
// true colour, a list of at most 131,072 entries.
std::vector<palette_entry> plain_count(const std::vector<plain_image>& images) {
    std::vector<palette_entry> e;
    // The links of entry i; fixed blocks, as links into them are kept while appending.
    std::vector<int32_t> left(PALETTE_MAX_ENTRIES), right(PALETTE_MAX_ENTRIES);
    // One tree per green value; each head is an entry index, or -1 for an empty tree.
    int32_t heads[256];
    auto append = [&](uint32_t c, uint64_t count) {
        // A full list refuses the colour, and the callers then leave its pixels out of the count.
        if (e.size() >= static_cast<size_t>(PALETTE_MAX_ENTRIES)) return false;
        // The links are reset here because clearing the list for a true-colour image leaves old
        // links behind in `left` and `right`.
        left[e.size()] = right[e.size()] = -1;
        e.push_back({c, count});
        return true;
    };
    for (const plain_image& im : images) {
        if (im.bits <= 8) {
            // Indices are tallied first, so colours enter the list in index order and not in pixel
            // order, and unused palette entries do not enter at all.
            uint64_t histogram[256] = {};
            for (uint32_t v : im.pixels) histogram[v]++;
            for (int32_t i = 0; i < 256; i++) {
                if (!histogram[i]) continue;
                uint32_t c = im.palette[static_cast<size_t>(i)] & 0xFFFFFF;
                size_t k = 0;
                while (k < e.size() && e[k].colour != c) k++;
                // A colour already listed, from another image or from a second palette entry of
                // the same colour, is added to, so the list holds each colour once.
                if (k < e.size()) e[k].count += histogram[i];
                else append(c, histogram[i]);
            }
            continue;
        }
        // A true-colour image throws away what was counted before it, while an indexed image adds
        // to it. Of indexed, true-colour, indexed, the first contributes nothing.
        e.clear();
        std::fill(heads, heads + 256, -1);
        for (uint32_t c : im.pixels) {
            // `link` points at the slot itself, a head or a child link, so that when the search
            // ends on -1 the new entry's index can be written straight into the place where it
            // belongs.
            int32_t* link = &heads[(c >> 8) & 255];
            while (*link >= 0) {
                uint32_t t = e[static_cast<size_t>(*link)].colour;
                // Green is already settled by the tree, so red and blue alone order the entries:
                // 0x123456 is looked up in tree 0x34 with key 0x1256.
                uint32_t key = (c >> 16 & 255) << 8 | (c & 255), here = (t >> 16 & 255) << 8 | (t & 255);
                if (key == here) break;
                link = key < here ? &left[static_cast<size_t>(*link)] : &right[static_cast<size_t>(*link)];
            }
            // If the list is full, the slot stays -1: the colour is not recorded and its later
            // pixels fail in the same way, while colours already listed go on counting.
            if (*link >= 0) {
                e[static_cast<size_t>(*link)].count++;
            } else if (append(c, 1)) {
                *link = static_cast<int32_t>(e.size() - 1);
            }
        }
    }
    return e;
}

plain_result plain_optimize(const std::vector<plain_image>& images, int32_t N) {
    plain_result out;
    // The palette is chosen once over all images; then every image is mapped to it, also those
    // whose counts were thrown away.
    out.palette = oracle_choose(plain_count(images), N);
    for (const plain_image& im : images) {
        std::vector<uint8_t> px;
        for (uint32_t v : im.pixels)
            px.push_back(static_cast<uint8_t>(
                plain_nearest(out.palette, im.bits <= 8 ? im.palette[v] & 0xFFFFFF : v)));
        out.pixels.push_back(std::move(px));
    }
    return out;
}

// A photograph in small: smooth colour fields with an edge and a little noise.
void photo_pixels(std::vector<uint32_t>& out, int32_t w, int32_t h, uint32_t seed, int32_t noise) {
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // The seed advances once per pixel by a linear congruential step that wraps modulo
            // 2^32, so equal arguments give equal pixels.
            seed = seed * 1664525u + 1013904223u;
            double u = x / double(w), v = y / double(h);
            int32_t c[3] = {int32_t(120 + 90 * std::sin(3.1 * u + 1.7 * v) + 20 * std::sin(17 * u * v)),
                            int32_t(110 + 80 * std::sin(2.3 * v - 1.1 * u + 0.5) + (u > 0.6 && v < 0.4 ? 40 : 0)),
                            int32_t(100 + 70 * std::cos(4.2 * u * v + 2.0 * v) + 25 * std::sin(9 * v))};
            uint32_t rgb = 0;
            for (int32_t k = 0; k < 3; k++) {
                // Each channel takes its noise from other bits of the seed, at shifts 8, 14 and
                // 20. Noise 8 gives offsets from -4 to 3; 0 is handled apart because a remainder
                // by 0 is undefined.
                int32_t n = noise ? static_cast<int32_t>((seed >> (8 + 6 * k)) % static_cast<uint32_t>(noise)) - noise / 2 : 0;
                // Clamping keeps a channel from spilling into its neighbour; the first one ends up
                // as red.
                rgb = rgb << 8 | static_cast<uint32_t>(std::clamp(c[k] + n, 0, 255));
            }
            out.push_back(rgb);
        }
}

// Helpers shared by the tests: images live in named global variables, the keyword is called with
// those names, and the result is fetched again by name. `handles` and `keys` collect the
// references that TearDown gives back.
class PaletteTest : public EngineFixture {
protected:
    // The collected references go back first, and the base class comes down last.
    void TearDown() override {
        for (uint32_t h : handles) cell_release(cell_ref(h));
        for (value_cell k : keys) cell_release(k);
        EngineFixture::TearDown();
    }
    // A global variable holding a new image; the variable owns it.
    image_object* image_var(const char* name, int32_t w, int32_t h, int32_t bits, const uint32_t* pal = nullptr,
                            int32_t count = 0) {
        // The returned pointer is of use only until the keyword or another image_var on the same
        // name puts a new image into the variable; after that, image_in has to fetch it anew.
        uint32_t hw = image_create(ctx, w, h, bits, count, pal, nullptr, nullptr, nullptr);
        cell_store(var(name), cell_ref(hw));
        return image_of(hw);
    }
    value_cell* var(const char* name) {
        value_cell k = S(name);
        keys.push_back(k);
        return variable_global(ctx, k);
    }
    image_object* image_in(const char* name) { return image_of_cell(*var(name)); }
    static void fill(image_object* im, const std::vector<uint32_t>& colours) {
        // Colours run row by row from the top left: with width 4, colour 5 lands at x 1, y 1.
        // There must be no more colours than pixels.
        int32_t w = im->dc->width;
        for (size_t i = 0; i < colours.size(); i++)
            plat::surface_set_pixel(im->dc, static_cast<int32_t>(i) % w, static_cast<int32_t>(i) / w, colours[i]);
    }
    static uint32_t px(image_object* im, int32_t x, int32_t y) { return plat::surface_get_pixel(im->dc, x, y); }
    static uint32_t colours_used(const image_object* im) {
        // Joins four header bytes, lowest first; the last is widened to unsigned before the shift,
        // so that it cannot reach a sign bit.
        return im->header[32] | im->header[33] << 8 | im->header[34] << 16 | uint32_t{im->header[35]} << 24;
    }
    // Handles to which a test has added a reference of its own.
    std::vector<uint32_t> handles;
    std::vector<value_cell> keys;
};

}  // namespace

TEST_F(PaletteTest, ChoiceMatchesThePlainWalk) {
    // The seed is fixed, so a failure comes back with the same lists on the next run.
    std::mt19937 rng(120);
    struct choice_case {
        // No limit may exceed 256, the size of `got`, and n must fit into spread cubed, or
        // random_entries would not end: 216 of 343 for spread 7. The last case has fewer colours
        // than its limit and so returns without merging.
        int32_t n, base, spread, max_count, limit;
    } cases[] = {
        {300, 100, 20, 50, 16},   {300, 100, 20, 3, 64},  {300, 0, 8, 2, 2},      {216, 40, 7, 1, 200},
        {150, 0, 256, 100, 8},    {150, 0, 256, 2, 32},   {120, 0, 256, 5, 119},  {1200, 50, 64, 20, 256},
        {1500, 0, 48, 4, 100},    {40, 0, 256, 9, 4},     {600, 200, 56, 30, 2},  {10, 0, 256, 1, 256},
    };
    for (const auto& c : cases) {
        std::vector<palette_entry> e = random_entries(rng, c.n, c.base, c.spread, c.max_count);
        // oracle_choose works on its own copy, so palette_choose still gets the list unsorted.
        std::vector<uint32_t> want = oracle_choose(e, c.limit);
        uint32_t got[256];
        int32_t count = palette_choose(e, c.limit, got);
        // Comparing whole vectors checks the number of colours and their order as well.
        EXPECT_EQ(std::vector<uint32_t>(got, got + count), want) << c.n << " " << c.spread << " -> " << c.limit;
    }
    // Clusters with far outliers, merging through the whole range of thresholds.
    std::vector<palette_entry> e = random_entries(rng, 400, 10, 30, 40);
    for (auto& x : random_entries(rng, 80, 0, 256, 3)) {
        // The outliers are drawn from the whole range and can hit a cluster colour; those are left
        // out, so that the list holds each colour once.
        bool dup = std::any_of(e.begin(), e.end(), [&](const palette_entry& y) { return y.colour == x.colour; });
        if (!dup) e.push_back(x);
    }
    // Shuffling puts the outliers in among the cluster, so that the list order, which settles
    // ties, does not separate the two groups.
    std::shuffle(e.begin(), e.end(), rng);
    std::vector<uint32_t> want = oracle_choose(e, 20);
    uint32_t got[256];
    int32_t count = palette_choose(e, 20, got);
    EXPECT_EQ(std::vector<uint32_t>(got, got + count), want);
}

TEST_F(PaletteTest, LongListsChooseAsThePlainWalk) {
    // Every colour of a cube of 24 x 24 x 24, in random order: tens of thousands of
    // pairs at the first distances, which the walks sort in buckets across the threads.
    std::mt19937 rng(1204);
    // Pairs at distance 1 alone number 3 x 23 x 24 x 24 = 39,744. Counts of 1 to 3 give long runs
    // of ties, counts up to 40 shorter ones.
    for (int32_t limit : {9000, 2500}) {
        std::vector<palette_entry> e = random_entries(rng, 24 * 24 * 24, 60, 24, limit == 9000 ? 3 : 40);
        std::vector<uint32_t> want = oracle_choose(e, limit);
        // These limits are beyond 256, so the buffer is sized by the limit and cut to the returned
        // count afterwards.
        std::vector<uint32_t> got(static_cast<size_t>(limit));
        int32_t count = palette_choose(e, limit, got.data());
        got.resize(static_cast<size_t>(count));
        EXPECT_EQ(got, want) << limit;
    }
}

TEST_F(PaletteTest, CountingMatchesThePlainCount) {
    std::mt19937 rng(1205);
    // Distinct colours (an odd multiplier is one to one modulo 2^24) with some pixels
    // repeating earlier ones, so that more colours come than the list holds and the
    // kept ones still count their later pixels.
    auto crowd = [&](image_object* im, uint32_t salt) {
        const int32_t w = im->dc->width, h = im->dc->height;
        for (int32_t i = 0; i < w * h; i++) {
            // The product wraps modulo 2^32 and the mask keeps its low 24 bits. Of the 160,000
            // pixels in the 400 x 400 case, 137,143 keep this colour, more than the 131,072 the
            // list holds.
            uint32_t c = (static_cast<uint32_t>(i) + salt) * 2654435761u & 0xFFFFFF;
            // i / 3 is an earlier position: pixel 17 takes the colour of pixel 5.
            if (i % 7 == 3) c = (static_cast<uint32_t>(i / 3) + salt) * 2654435761u & 0xFFFFFF;
            plat::surface_set_pixel(im->dc, i % w, i / w, c);
        }
    };
    auto photo = [&](image_object* im, int32_t noise) {
        std::vector<uint32_t> px;
        photo_pixels(px, im->dc->width, im->dc->height, rng(), noise);
        fill(im, px);
    };
    auto indices = [&](image_object* im) {
        for (int32_t y = 0; y < im->dc->height; y++)
            for (int32_t x = 0; x < im->dc->width; x++) plat::surface_set_raw(im->dc, x, y, rng() % 256);
    };
    std::vector<uint32_t> pal(256);
    for (auto& x : pal) x = rng() & 0xFFFFFF;
    // Some of the palette's colours are colours of the crowded image.
    for (int32_t i = 0; i < 64; i++) pal[static_cast<size_t>(i)] = (static_cast<uint32_t>(i * 5) + 9) * 2654435761u & 0xFFFFFF;
    struct image_case {
        int32_t bits, w, h;
        char what;  // 'c' crowd, 'p' photo, 'i' indices
    };
    const std::vector<std::vector<image_case>> cases = {
        {{24, 160, 120, 'p'}},
        {{32, 97, 83, 'p'}, {16, 64, 50, 'p'}},
        {{24, 400, 400, 'c'}},
        {{32, 401, 397, 'c'}, {8, 40, 30, 'i'}},
        {{8, 40, 30, 'i'}, {24, 120, 90, 'p'}, {8, 33, 17, 'i'}},
    };
    for (size_t n = 0; n < cases.size(); n++) {
        std::vector<plain_image> plain;
        std::vector<const image_object*> images;
        for (size_t k = 0; k < cases[n].size(); k++) {
            const image_case& ic = cases[n][k];
            image_object* im = image_var(("count" + std::to_string(k)).c_str(), ic.w, ic.h, ic.bits,
                                         ic.bits == 8 ? pal.data() : nullptr, ic.bits == 8 ? 256 : 0);
            if (ic.what == 'c') crowd(im, 0);
            else if (ic.what == 'p') photo(im, 40);
            else indices(im);
            plain.push_back(snapshot(im));
            images.push_back(im);
        }
        std::vector<palette_entry> want = plain_count(plain);
        std::vector<palette_entry> got = palette_count(images.data(), static_cast<int32_t>(images.size()));
        // Stops here on a difference, as the loop below reads `got` by the indices of `want`. The
        // order has to agree too, because it settles ties in the choice.
        ASSERT_EQ(got.size(), want.size()) << n;
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_EQ(got[i].colour, want[i].colour) << n << " entry " << i;
            ASSERT_EQ(got[i].count, want[i].count) << n << " entry " << i;
        }
    }
}

TEST_F(PaletteTest, KeywordMatchesThePlainAlgorithm) {
    std::mt19937 rng(1203);
    // What an image holds: a photograph with some noise, random colours drawn from
    // `spread` distinct ones, or random palette indices.
    enum content { photo, random_colours, indices };
    struct image_case {
        int32_t bits, w, h;
        content what;
        int32_t param;  // noise of a photo, distinct colours of random ones
    };
    struct keyword_case {
        const char* name;
        int32_t limit;
        std::vector<image_case> images;
    } cases[] = {
        {"photo 24", 256, {{24, 48, 40, photo, 8}}},
        {"photo 32", 64, {{32, 40, 36, photo, 24}}},
        {"photo 16", 32, {{16, 40, 30, photo, 16}}},
        {"smooth photo", 200, {{24, 64, 48, photo, 0}}},
        {"one colour", 256, {{24, 7, 5, random_colours, 1}}},
        {"few colours", 256, {{32, 9, 9, random_colours, 5}}},
        {"300 far colours", 256, {{24, 30, 30, random_colours, 300}}},
        {"400 colours to 8", 8, {{24, 20, 20, random_colours, 400}}},
        {"8 bits", 16, {{8, 31, 17, indices, 256}}},
        {"8 bits, few", 256, {{8, 12, 12, indices, 6}}},
        {"4 and 1 bits", 4, {{4, 13, 9, indices, 16}, {1, 17, 3, indices, 2}}},
        {"mixed", 24, {{8, 16, 16, indices, 256}, {24, 32, 24, photo, 12}, {4, 9, 9, indices, 16}, {32, 8, 8, random_colours, 40}}},
    };
    for (const keyword_case& c : cases) {
        std::vector<plain_image> before;
        std::vector<value_cell> args{I(c.limit)};
        std::vector<std::string> names;
        for (size_t k = 0; k < c.images.size(); k++) {
            const image_case& ic = c.images[k];
            names.push_back("img" + std::to_string(k));
            std::vector<uint32_t> pal(256);
            for (auto& x : pal) x = rng() & 0xFFFFFF;
            // Images of up to 8 bits get 2^bits palette entries, 16 for 4 bits; deeper ones get no
            // palette.
            image_object* im = image_var(names.back().c_str(), ic.w, ic.h, ic.bits, ic.bits <= 8 ? pal.data() : nullptr,
                                         ic.bits <= 8 ? 1 << ic.bits : 0);
            std::vector<uint32_t> px;
            if (ic.what == photo) photo_pixels(px, ic.w, ic.h, rng(), ic.param);
            // The smooth photo has param 0 and so an empty pool; only images of random colours
            // draw from it, so no remainder by 0 arises.
            std::vector<uint32_t> pool(static_cast<size_t>(ic.param));
            for (auto& x : pool) x = rng() & 0xFFFFFF;
            for (int32_t i = 0; i < ic.w * ic.h; i++) {
                int32_t x = i % ic.w, y = i / ic.w;
                // Indices stay below both param and 2^bits: the 8-bit case with few colours uses 0
                // to 5.
                if (ic.what == indices)
                    plat::surface_set_raw(im->dc, x, y, rng() % static_cast<uint32_t>(std::min(ic.param, 1 << ic.bits)));
                else
                    plat::surface_set_pixel(im->dc, x, y, ic.what == photo ? px[static_cast<size_t>(i)] : pool[rng() % pool.size()]);
            }
            before.push_back(snapshot(im));
            args.push_back(S(names.back().c_str()));
        }
        // The oracle does not clamp, so the limit is brought here into 2 to 256, the range the
        // keyword is expected to keep to.
        plain_result want = plain_optimize(before, std::clamp(c.limit, 2, 256));
        vm_push_marker(ctx);
        // Pushed last to first, so that the limit ends on top of the stack, above the names and
        // the marker.
        for (auto it = args.rbegin(); it != args.rend(); ++it) vm_push(ctx, *it);
        kw_paletteoptimize(ctx);
        for (size_t k = 0; k < c.images.size(); k++) {
            image_object* out = image_in(names[k].c_str());
            ASSERT_EQ(image_header_bits(out), 8) << c.name;
            ASSERT_EQ(out->palette_count, static_cast<int32_t>(want.palette.size())) << c.name;
            EXPECT_EQ(std::vector<uint32_t>(out->palette, out->palette + out->palette_count), want.palette) << c.name;
            std::vector<uint8_t> got;
            for (int32_t y = 0; y < out->dc->height; y++)
                for (int32_t x = 0; x < out->dc->width; x++) got.push_back(static_cast<uint8_t>(plat::surface_get_raw(out->dc, x, y)));
            // The second range is given without an end, so it must be as long as the first; both
            // hold w x h pixels. Only the first difference is reported, with both distances, which
            // tells a wrong tie from an entry that is not nearest.
            auto [g, w] = std::mismatch(got.begin(), got.end(), want.pixels[k].begin());
            if (g != got.end()) {
                size_t at = static_cast<size_t>(g - got.begin());
                uint32_t v = before[k].pixels[at], colour = before[k].bits <= 8 ? before[k].palette[v] & 0xFFFFFF : v;
                ADD_FAILURE() << c.name << " image " << k << " pixel " << at << " colour " << std::hex << colour << std::dec
                              << ": entry " << int(*g) << " at " << dist(want.palette[*g], colour) << ", want " << int(*w)
                              << " at " << dist(want.palette[*w], colour);
            }
        }
    }
}

TEST_F(PaletteTest, NearestIsTheFirstLeastDistance) {
    // 0x121212 is at 12 from the equal entries 0 and 2, so 0 wins. 0x181818 is at 192 from both
    // 0x101010 and 0x202020; 0x191919 is at 243 and 147, which gives entry 1.
    const uint32_t pal[] = {0x101010, 0x202020, 0x101010, 0xFFFFFF, 0x000000};
    const uint32_t colours[] = {0x121212, 0x181818, 0x191919, 0x010101};
    uint8_t got[4];
    palette_nearest_entries(pal, 5, colours, got, 4);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 0);  // equal distances: the first
    EXPECT_EQ(got[2], 1);
    EXPECT_EQ(got[3], 4);
    // With no entries the answer is index 0, as in plain_nearest.
    palette_nearest_entries(pal, 0, colours, got, 1);
    EXPECT_EQ(got[0], 0);
    // Random palettes, with repeated colours and clusters, against a plain search.
    std::mt19937 rng(1201);
    for (int32_t round = 0; round < 60; round++) {
        int32_t count = 1 + static_cast<int32_t>(rng() % 256);
        // 0xE0E0E0 leaves 8 levels a channel, 512 colours, so repeats are likely in large
        // palettes. 0x3F3F3F crowds the palette into the dark corner while the colours looked up
        // range over the whole cube.
        uint32_t mask = round % 3 == 0 ? 0xE0E0E0 : round % 3 == 1 ? 0x3F3F3F : 0xFFFFFF;
        std::vector<uint32_t> p(static_cast<size_t>(count)), c(200);
        for (auto& x : p) x = rng() & mask;
        for (auto& x : c) x = rng() & 0xFFFFFF;
        std::vector<uint8_t> out(c.size());
        palette_nearest_entries(p.data(), count, c.data(), out.data(), static_cast<int32_t>(c.size()));
        for (size_t q = 0; q < c.size(); q++) {
            int32_t want = 0;
            for (int32_t i = 1; i < count; i++)
                if (dist(p[static_cast<size_t>(i)], c[q]) < dist(p[static_cast<size_t>(want)], c[q])) want = i;
            ASSERT_EQ(out[q], want) << round << " " << q;
        }
    }
}

TEST_F(PaletteTest, TrueColourPixelsTakeTheFirstNearestEntry) {
    // Random colours, some repeated or clustered, so that ties and all cells occur.
    std::mt19937 rng(1202);
    for (int32_t bits : {24, 32}) {
        image_object* im = image_var("rnd", 97, 61, bits);
        std::vector<uint32_t> colours;
        // One fifth of the colours have channels of one doubled hex digit: 0xA x 17 = 0xAA, and as
        // 15 x 17 = 255, nothing carries into the next channel. Another fifth lies between 0x40
        // and 0x47 in each channel.
        for (int32_t i = 0; i < 97 * 61; i++)
            colours.push_back(i % 5 == 0 ? (rng() & 0x0F0F0F) * 17 : i % 5 == 1 ? 0x404040 + (rng() & 0x070707) : rng() & 0xFFFFFF);
        fill(im, colours);
        call(kw_paletteoptimize, {I(bits == 24 ? 40 : 256), S("rnd")});
        image_object* out = image_in("rnd");
        ASSERT_EQ(image_header_bits(out), 8);
        const int32_t count = out->palette_count;
        for (size_t q = 0; q < colours.size(); q++) {
            int32_t x = static_cast<int32_t>(q) % 97, y = static_cast<int32_t>(q) / 97;
            // The search runs over the palette the keyword produced, so this checks the mapping
            // alone, whatever colours were chosen.
            int32_t want = 0;
            for (int32_t i = 1; i < count; i++)
                if (dist(out->palette[i], colours[q]) < dist(out->palette[want], colours[q])) want = i;
            ASSERT_EQ(plat::surface_get_raw(out->dc, x, y) & 255, static_cast<uint32_t>(want)) << bits << " " << q;
        }
    }
}

TEST_F(PaletteTest, TrueColourImageGetsItsOwnColours) {
    image_object* im = image_var("pic", 4, 2, 24);
    // Red occurs three times, blue twice and three colours once: 5 entries within the limit of 16,
    // so nothing merges and each pixel keeps its colour.
    fill(im, {0xFF0000, 0xFF0000, 0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF, 0x123456, 0x654321});
    EXPECT_EQ(call(kw_paletteoptimize, {I(16), S("pic")}), 0);
    image_object* out = image_in("pic");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(image_header_bits(out), 8);
    EXPECT_EQ(out->palette_count, 5);
    EXPECT_EQ(colours_used(out), 5u);
    EXPECT_EQ(out->palette[0], 0xFF0000u);  // the most frequent first
    EXPECT_EQ(out->palette[1], 0x0000FFu);
    EXPECT_EQ(out->palette[5], 0u);
    EXPECT_EQ(px(out, 3, 0), 0x00FF00u);
    EXPECT_EQ(px(out, 3, 1), 0x654321u);
}

TEST_F(PaletteTest, WorkMemoryCountsAgainstTheCeiling) {
    // 3000 x 3000 colours: the work memory of one call passes what is kept for the next.
    image_object* im = image_var("big", 3000, 3000, 32);
    std::vector<uint32_t> colours(size_t{3000} * 3000);
    // i stays below 2^24, so all 9,000,000 colours are distinct, far more than the counting list
    // holds.
    for (size_t i = 0; i < colours.size(); i++) colours[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    fill(im, colours);
    // Taken once the image exists, so that its own memory does not enter the differences below.
    const int64_t outside = heap_charged_outside();
    // Refused under a ceiling the work cannot fit beside: the image stays as it was.
    heap_limit_set(heap_in_use() + outside + (int64_t{64} << 20));
    EXPECT_EQ(call(kw_paletteoptimize, {I(256), S("big")}), 0);
    EXPECT_EQ(image_header_bits(image_in("big")), 32);
    // A refused call has to give back everything it took.
    EXPECT_EQ(heap_charged_outside(), outside);
    // A small image still fits beside a small ceiling.
    image_object* small = image_var("small", 100, 100, 32);
    fill(small, std::vector<uint32_t>(colours.begin(), colours.begin() + 100 * 100));
    heap_limit_set(heap_in_use() + heap_charged_outside() + (int64_t{24} << 20));
    call(kw_paletteoptimize, {I(256), S("small")});
    EXPECT_EQ(image_header_bits(image_in("small")), 8);
    // Without the ceiling it runs; what it took beyond the kept tables is given back.
    heap_limit_set(0);
    call(kw_paletteoptimize, {I(256), S("big")});
    EXPECT_EQ(image_header_bits(image_in("big")), 8);
    // 9,010,000 equals 3000 x 3000 + 100 x 100, one byte a pixel for the two 8-bit results; the
    // other 64 MiB leave room for the tables kept between calls.
    EXPECT_LE(heap_charged_outside() - outside, int64_t{9010000} + (int64_t{64} << 20));
}

TEST_F(PaletteTest, LimitsAndMerging) {
    // 1 means 2: three far colours keep the two most frequent.
    image_object* im = image_var("a", 3, 2, 32);
    // Red is at 65,025 from black and 130,050 from white, so its pixel has to turn black once only
    // those two remain.
    fill(im, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000000, 0x000000, 0xFF0000});
    call(kw_paletteoptimize, {I(1), S("a")});
    EXPECT_EQ(image_in("a")->palette_count, 2);
    EXPECT_EQ(px(image_in("a"), 2, 1), 0x000000u);  // red is nearer black than white

    // Colours at distance 1 merge, the rarer into the more frequent.
    im = image_var("b", 3, 2, 24);
    // Three colours with counts 3, 2 and 1 against a limit of 2: a single merge at threshold 1 is
    // enough, and the green is left alone.
    fill(im, {0x808080, 0x808080, 0x808081, 0x808080, 0x10E010, 0x10E010});
    call(kw_paletteoptimize, {I(2), S("b")});
    EXPECT_EQ(image_in("b")->palette_count, 2);
    EXPECT_EQ(px(image_in("b"), 2, 0), 0x808080u);

    // 300 means 256.
    im = image_var("c", 20, 15, 24);
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 300; i++) many.push_back((i * 37 % 256) << 16 | (i * 11 % 256) << 8 | i % 256);
    fill(im, many);
    call(kw_paletteoptimize, {I(300), S("c")});
    EXPECT_EQ(image_in("c")->palette_count, 256);
    EXPECT_EQ(colours_used(image_in("c")), 0u);  // the header's way of saying all 256

    // A full list counts no new colour: 131,072 distinct dark-red colours come first,
    // then a row of white, by far the most frequent colour, is not counted at all.
    im = image_var("full", 512, 257, 24);
    // Red takes 7 bits, green 8 and blue 2, which makes 2^17 = 131,072 distinct colours; the last
    // is 0x7FFF03.
    for (int32_t i = 0; i < 512 * 256; i++)
        plat::surface_set_pixel(im->dc, i % 512, i / 512, static_cast<uint32_t>(i >> 10 << 16 | (i >> 2 & 255) << 8 | (i & 3)));
    for (int32_t x = 0; x < 512; x++) plat::surface_set_pixel(im->dc, x, 256, 0xFFFFFF);
    call(kw_paletteoptimize, {I(256), S("full")});
    image_object* full = image_in("full");
    ASSERT_EQ(full->palette_count, 256);
    // White would show a red of 255, while the counted colours end at 127.
    for (int32_t i = 0; i < 256; i++) EXPECT_LT(full->palette[i] >> 16, 128u) << i;
}

TEST_F(PaletteTest, SeveralImagesAndTheOldImageKeepsItsPalette) {
    uint32_t pal[4] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
    image_object* p8 = image_var("indexed", 2, 2, 8, pal, 4);
    plat::surface_row(p8->dc, 0)[0] = 1, plat::surface_row(p8->dc, 0)[1] = 3;
    uint32_t old = p8->handle;
    // The extra reference keeps the old image alive when its variable is given the new one;
    // TearDown releases it through `handles`.
    cell_addref(cell_ref(old));
    handles.push_back(old);
    image_object* t1 = image_var("first", 2, 1, 24);
    fill(t1, {0x111111, 0x222222});
    image_object* t2 = image_var("second", 2, 1, 24);
    fill(t2, {0xFFFFFF, 0xFE0000});
    image_object* one = image_var("mono", 9, 1, 1);
    plat::surface_set_pixel(one->dc, 0, 0, 0xFFFFFF);

    call(kw_paletteoptimize, {I(8), S("indexed"), S("first"), S("second"), S("mono")});
    // The true-colour image counted last starts the count afresh: the colours of
    // "second" and the 1-bit image's black and white decide.
    image_object* s = image_in("second");
    // "second" gives one white and one 0xFE0000, then "mono" adds eight black and one white: 8, 2
    // and 1, so black comes first.
    ASSERT_EQ(s->palette_count, 3);
    EXPECT_EQ(s->palette[0], 0x000000u);
    EXPECT_EQ(px(image_in("first"), 0, 0), 0x000000u);
    EXPECT_EQ(px(image_in("first"), 1, 0), 0x000000u);
    EXPECT_EQ(image_header_bits(image_in("mono")), 8);
    EXPECT_EQ(px(image_in("mono"), 0, 0), 0xFFFFFFu);
    // Blue is at 65,025 from black and farther from the other two entries; the red beside it is at
    // 1 from 0xFE0000.
    EXPECT_EQ(px(image_in("indexed"), 0, 0), 0x000000u);
    EXPECT_EQ(px(image_in("indexed"), 1, 0), 0xFE0000u);
    EXPECT_EQ(image_in("indexed")->palette_count, 3);
    // Whoever still holds the old image sees its own colours.
    image_object* kept = image_of(old);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(image_in("indexed"), kept);
    EXPECT_EQ(kept->palette_count, 4);
    EXPECT_EQ(kept->palette[1], 0x0000FFu);
    EXPECT_EQ(px(kept, 0, 0), 0x0000FFu);

    // Nothing that is an image: nothing happens.
    EXPECT_EQ(call(kw_paletteoptimize, {I(8), I(0), S("nothing*")}), 0);
    EXPECT_EQ(call(kw_paletteoptimize, {}), 0);
}

TEST_F(PaletteTest, VariablesAreKept) {
    auto read = [&](keyword_handler h) {
        // Without arguments the handler leaves its value on the stack; it is copied and then
        // popped, so each read leaves the stack as it was.
        EXPECT_EQ(call(h, {}), 1);
        value_cell c = ctx->stack_top[0];
        vm_pop(ctx);
        return c;
    };
    expect_int(read(kw_var_palettestart), 10);
    expect_int(read(kw_var_palettestartexclude), 10);
    expect_int(read(kw_var_paletteend), 244);
    expect_int(read(kw_var_paletteendexclude), 244);
    expect_int(read(kw_var_paletteremap), 1);
    expect_int(read(kw_var_paletteaccurate), 0);
    // One argument sets the variable; its exclude counterpart must keep its own value.
    call(kw_var_palettestart, {I(33)});
    expect_int(read(kw_var_palettestart), 33);
    expect_int(read(kw_var_palettestartexclude), 10);
}
