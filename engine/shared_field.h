// A field of a record that two threads touch. Records live in zeroed object memory
// without constructors, so the field stays a plain value there, and every read and
// write of it is one atomic operation through std::atomic_ref.
#pragma once
#include <atomic>

template <class T>
struct shared_field {
    T value;

    T load(std::memory_order order = std::memory_order_seq_cst) const {
        return std::atomic_ref<T>(const_cast<T&>(value)).load(order);
    }
    void store(T v, std::memory_order order = std::memory_order_seq_cst) {
        std::atomic_ref<T>(value).store(v, order);
    }
    bool compare_exchange(T& expected, T desired) {
        return std::atomic_ref<T>(value).compare_exchange_strong(expected, desired);
    }
    T fetch_add(T d) { return std::atomic_ref<T>(value).fetch_add(d); }
    T exchange(T v) { return std::atomic_ref<T>(value).exchange(v); }
    operator T() const { return load(); }
    shared_field& operator=(T v) {
        store(v);
        return *this;
    }
};
