/*
 * Answers for the "http:" and "ftp:" file names without any network work. Both prefixes are
 * registered as file devices, yet opening such a name gives the null handle, and the stream
 * operations return 0. A context still gets its net_state, whose pointers the close functions
 * clear and whose memory the release hook frees.
 */
#include "system/network.h"

#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/heap.h"

bool http_is_url(const char* name) { return device_name_has_prefix(name, "http:"); }

bool ftp_is_url(const char* name) { return device_name_has_prefix(name, "ftp:"); }

value_cell http_open_url(script_context*, const char*, bool, bool) { return NULL_HANDLE; }

value_cell ftp_open_url(script_context*, const char*, bool, bool) { return NULL_HANDLE; }

uint32_t wininet_read(int64_t, void*, uint32_t) { return 0; }

uint32_t wininet_write(int64_t, const void*, uint32_t) { return 0; }

int64_t wininet_seek(int64_t, int64_t, int, int64_t) { return 0; }

void http_close_session(script_context* ctx) {
    if (!ctx || !ctx->net) return;
    // Clearing the pointers is all that ending a session takes here; no handle is closed.
    ctx->net->http_connection = nullptr;
    ctx->net->http_session = nullptr;
}

void ftp_close_session(script_context* ctx) {
    if (!ctx || !ctx->net) return;
    ctx->net->ftp_connection = nullptr;
    ctx->net->ftp_session = nullptr;
}

namespace {

// A stream that is no longer its session's current one was closed when the session
// moved on; closing the current one ends the session.
void close_http(script_context* owner, int64_t handle) {
    // The null test keeps a handle of 0 from matching an empty slot.
    if (owner && owner->net && owner->net->http_connection &&
        reinterpret_cast<intptr_t>(owner->net->http_connection) == handle)
        http_close_session(owner);
}
void close_ftp(script_context* owner, int64_t handle) {
    if (owner && owner->net && owner->net->ftp_connection &&
        reinterpret_cast<intptr_t>(owner->net->ftp_connection) == handle)
        ftp_close_session(owner);
}

void make_state(script_context* ctx) { ctx->net = static_cast<net_state*>(heap_alloc(sizeof(net_state))); }

void release_state(script_context* ctx) {
    // The sessions are cleared while ctx->net still points at the record; after the free both
    // calls would return at once.
    http_close_session(ctx);
    ftp_close_session(ctx);
    heap_free_and_clear(&ctx->net);
}

}  // namespace

void network_register() {
    constexpr uint32_t roles = DEVICE_READ | DEVICE_CREATE | DEVICE_READWRITE | DEVICE_NETWORK;
    // Registration leads names with these prefixes to the openers above, which refuse them with
    // the null handle.
    file_device_register_entry({"http:", 10, roles, http_open_url, wininet_read, wininet_write, wininet_seek, close_http});
    file_device_register_entry({"ftp:", 11, roles, ftp_open_url, wininet_read, wininet_write, wininet_seek, close_ftp});
    context_hooks_add({make_state, nullptr, release_state});
}
