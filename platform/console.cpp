/*
 * Writes a buffer to descriptor 1, continuing after partial writes and interrupting signals and
 * stopping silently on other failures.
 */
#include "platform/console.h"

#include <cerrno>
#include <unistd.h>

namespace plat {
void stdout_write(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = write(1, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        length -= static_cast<size_t>(n);
    }
}
}  // namespace plat
