/*
 * Keeps one lock for all contexts, reached only by reference.
 */
#include "present/input_lock.h"

#include "engine/heap.h"

namespace {
lazy_lock input_lock;
}

lazy_lock& input_intake_lock() { return input_lock; }
