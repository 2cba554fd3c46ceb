// Executable invariants: LM_ASSERT(cond) checks what the code relies on (stack depth,
// frame markers, slot ownership, cache validity). On in the checked builds (the
// sanitizer build and any build that is not Release), compiled out in Release.
#pragma once

#if defined(LUMORA_CHECKS) && LUMORA_CHECKS
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void lm_assert_fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "lumora: invariant failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}
#define LM_ASSERT(cond) ((cond) ? static_cast<void>(0) : lm_assert_fail(#cond, __FILE__, __LINE__))
#else
#define LM_ASSERT(cond) static_cast<void>(0)
#endif
