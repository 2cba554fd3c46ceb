/*
 * Reads the program's command line and file path from /proc/self, converts them to Windows-1252
 * and hands them out through copy_out. The conversion comes before the copy, so the returned
 * lengths count converted bytes.
 */
#include "platform/program_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/text_codepage.h"

namespace plat {
namespace {

// Copies text into the caller's buffer as far as it fits; returns its full length.
int32_t copy_out(const std::string& text, char* buffer, int32_t size) {
    // With size 5, "abcdef" leaves "abcd" and a NUL, and the result is 6: a result of size or more
    // means the text was cut.
    if (buffer && size > 0) {
        size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return text.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(text.size());
}

std::string read_whole(const char* path) {
    std::string data;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    char chunk[4096];
    // Files under /proc report no useful size, so reading goes on until read returns 0; an error
    // ends it with what has arrived so far.
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        data.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return data;
}

}  // namespace

int32_t program_command_line(char* buffer, int32_t size) {
    // The arguments as the kernel keeps them: each one ends with a NUL.
    std::string raw = read_whole("/proc/self/cmdline");
    // Only the final terminator goes, as it would otherwise count as one more empty word. A last
    // argument that is really empty keeps its own separator and comes out as "".
    if (!raw.empty() && raw.back() == '\0') raw.pop_back();
    std::string line;
    if (!raw.empty()) {
        size_t start = 0;
        for (;;) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            std::string_view word(raw.data() + start, end - start);
            if (start > 0) line += ' ';
            bool quote = word.empty() || word.find_first_of(" \t") != std::string_view::npos;
            if (quote) line += '"';
            line += word;
            if (quote) line += '"';
            if (end == raw.size()) break;
            start = end + 1;
        }
    }
    return copy_out(utf8_to_cp1252(line), buffer, size);
}

int32_t program_file_path(char* buffer, int32_t size) {
    // readlink does not say whether it cut the name: grow until it fits.
    std::string path(256, '\0');
    for (;;) {
        ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size());
        if (got < 0) {
            path.clear();
            break;
        }
        // A result equal to the buffer size may be a cut name, so only a shorter one is accepted;
        // the buffer doubles from 256 bytes and the search gives up with an empty path once 1 MiB
        // is too small.
        if (static_cast<size_t>(got) < path.size()) {
            path.resize(static_cast<size_t>(got));
            break;
        }
        if (path.size() >= (1u << 20)) {
            path.clear();
            break;
        }
        path.resize(path.size() * 2);
    }
    return copy_out(utf8_to_cp1252(path), buffer, size);
}

}  // namespace plat
