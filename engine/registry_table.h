// A small fixed table that units add their registrations to once at start-up: an
// entry equal to one already there is not added again, and entries past the room are
// dropped (the rooms are sized for every unit of the program).
#pragma once
#include <array>

template <class T, int N>
struct registry_table {
    std::array<T, N> entries{};
    int count = 0;

    void add(const T& entry) {
        for (int i = 0; i < count; i++)
            if (entries[i] == entry) return;
        if (count < N) entries[count++] = entry;
    }
    const T* begin() const { return entries.data(); }
    const T* end() const { return entries.data() + count; }
};
