/*
 * Hands out integer handles for immutable cursor pictures held in one table behind one mutex.
 * Several handles may refer to the same picture, which lives until its last reference goes. Stock
 * shapes get their handle on first request and keep it, while created and copied handles can be
 * destroyed and are counted as live.
 */
#include "platform/cursors.h"

#include <mutex>
#include <unordered_map>

namespace plat {

namespace {

struct CursorEntry {
    std::shared_ptr<const CursorPicture> picture;
    bool shared;
};

struct CursorTable {
    std::mutex lock;
    std::unordered_map<int32_t, CursorEntry> entries;
    // Indexed by stock number, so slot 0 stays unused; a 0 means that shape has no handle yet.
    int32_t stock_handles[17] = {};
    int32_t next = 0x10001;
    int32_t live = 0;

    // The caller must hold the lock. Handles are odd numbers from 0x10001 up, so 0 is free to mean
    // failure, and the restart comes before the number could overflow.
    int32_t add(std::shared_ptr<const CursorPicture> p, bool shared) {
        int32_t h = next;
        next = next >= 0x7FFFFFF0 ? 0x10001 : next + 2;
        entries[h] = CursorEntry{std::move(p), shared};
        if (!shared) live++;
        return h;
    }
};

CursorTable& table() {
    static CursorTable t;
    return t;
}

}  // namespace

int32_t cursor_load_stock(int32_t stock) {
    if (stock < 1 || stock > 16) return 0;
    CursorTable& t = table();
    // Held from the test to the store, so two threads asking for the same shape get the same
    // handle.
    std::lock_guard g(t.lock);
    if (t.stock_handles[stock] == 0) {
        auto p = std::make_shared<CursorPicture>();
        p->stock = stock;
        t.stock_handles[stock] = t.add(std::move(p), true);
    }
    return t.stock_handles[stock];
}

int32_t cursor_create(std::vector<uint32_t> argb, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y) {
    if (width < 1 || height < 1 || width > CURSOR_MAX_SIDE || height > CURSOR_MAX_SIDE) return 0;
    // Readers take width * height pixels from the array, so its size must match exactly.
    if (argb.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return 0;
    auto p = std::make_shared<CursorPicture>();
    p->width = width;
    p->height = height;
    // A hot spot outside the picture is taken to its nearest edge.
    p->hot_x = hot_x < 0 ? 0 : hot_x >= width ? width - 1 : hot_x;
    // For example, 40 in a picture 32 rows high becomes 31.
    p->hot_y = hot_y < 0 ? 0 : hot_y >= height ? height - 1 : hot_y;
    p->argb = std::move(argb);
    CursorTable& t = table();
    std::lock_guard g(t.lock);
    return t.add(std::move(p), false);
}

int32_t cursor_copy(int32_t handle) {
    CursorTable& t = table();
    std::lock_guard g(t.lock);
    auto it = t.entries.find(handle);
    if (it == t.entries.end()) return 0;
    // The copy is not shared even when its source is a stock cursor, so it can be destroyed and
    // counts as live.
    return t.add(it->second.picture, false);
}

bool cursor_destroy(int32_t handle) {
    CursorTable& t = table();
    std::lock_guard g(t.lock);
    auto it = t.entries.find(handle);
    if (it == t.entries.end() || it->second.shared) return false;
    t.entries.erase(it);
    t.live--;
    return true;
}

std::shared_ptr<const CursorPicture> cursor_picture(int32_t handle) {
    if (handle == 0) return nullptr;
    CursorTable& t = table();
    std::lock_guard g(t.lock);
    auto it = t.entries.find(handle);
    return it == t.entries.end() ? nullptr : it->second.picture;
}

int32_t cursor_live_count() {
    CursorTable& t = table();
    std::lock_guard g(t.lock);
    return t.live;
}

}  // namespace plat
