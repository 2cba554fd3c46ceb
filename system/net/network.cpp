/*
 * Keeps one HTTP and one FTP session per context in ctx->net, each with one connection slot, and
 * lends them to URL streams and to the keywords. The file devices open URLs through open_url,
 * which fills the slots and wraps the connection in a file object; http_connect and ftp_connect
 * reuse a filled slot or log in from the system variables. A slot can pass to another user while a
 * stream is still open, so closing a stream compares handles to learn whether the session is still
 * its own. A connection is closed before its session.
 */
#include "system/net/network.h"

#include <cstring>
#include <string>

#include "engine/context.h"
#include "engine/files/file_device.h"
#include "engine/heap.h"
#include "engine/number_text.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"

bool wininet_load() { return plat::net_load(); }

void wininet_close_handle(plat::NetHandle* field) {
    if (!field || !*field) return;
    plat::net_close(*field);
    *field = 0;
}

bool http_is_url(const char* name) { return device_name_has_prefix(name, "http:"); }

bool ftp_is_url(const char* name) { return device_name_has_prefix(name, "ftp:"); }

bool net_cell_text(script_context* ctx, value_cell* cell, std::string* out) {
    out->clear();
    if (cell_is_nil(*cell)) return false;
    if (!obj_live_of_kind(*cell, OBJ_STRING)) cell_store(cell, cell_to_string(ctx, *cell));
    // The length is used, so zero bytes in the string are kept in `out`, though a caller that
    // passes on c_str() ends at the first one. If the value gave no string, `out` is empty and the
    // result is still true.
    if (object_slot* s = obj_live_of_kind(*cell, OBJ_STRING)) out->assign(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length));
    return true;
}

int32_t net_timeout(script_context* ctx) {
    int64_t t = cell_to_int(ctx, ctx->sysvars[SV_nettimeout]);
    // Zero, negative and too large values all give 0: 5000 stays 5000, while 3,000,000,000 becomes
    // 0 and not a wrapped negative number.
    return t > 0 && t <= INT32_MAX ? static_cast<int32_t>(t) : 0;
}

plat::NetHandle net_session_new(script_context* ctx, int32_t timeout_ms, bool ftp) {
    std::string proxy;
    net_cell_text(ctx, &ctx->sysvars[ftp ? SV_ftpproxy : SV_httpproxy], &proxy);
    return plat::net_session_open(timeout_ms, proxy.c_str());
}

namespace {

value_cell open_url(script_context* ctx, const char* name, bool readable, bool writable, bool ftp) {
    if (!ctx || !ctx->net || !name) return NULL_HANDLE;
    net_state* n = ctx->net;
    // Whatever the slots of this kind hold ends first, so that filling them below loses no handle.
    if (ftp)
        ftp_close_session(ctx);
    else
        http_close_session(ctx);
    if (!wininet_load()) return NULL_HANDLE;
    plat::NetHandle* session = ftp ? &n->ftp_session : &n->http_session;
    plat::NetHandle* connection = ftp ? &n->ftp_connection : &n->http_connection;
    *session = net_session_new(ctx, net_timeout(ctx), ftp);
    // The transfer is opened for writing only when `writable` is set without `readable`; both or
    // neither open it for reading. If that fails, the session stays in its slot until the next
    // open or close.
    if (!*session) return NULL_HANDLE;
    *connection = readable || !writable ? plat::net_open_url(*session, name) : plat::net_open_url_write(*session, name);
    if (!*connection) return NULL_HANDLE;
    (ftp ? n->ftp_stream : n->http_stream) = 1;
    return file_object_new(ctx, cell_from_int64(static_cast<int64_t>(*connection)), readable, writable, !ftp, ftp);
}

// A stream that is no longer its session's current one closes its own transfer and
// session; closing the current one ends the session. A body being written ends first.
void close_stream(script_context* owner, int64_t handle, bool ftp) {
    auto h = static_cast<plat::NetHandle>(handle);
    plat::net_finish(h);
    net_state* n = owner ? owner->net : nullptr;
    // The slot may have passed to another stream or to a keyword since this one was opened.
    if (n && (ftp ? n->ftp_connection : n->http_connection) == h) {
        if (ftp)
            ftp_close_session(owner);
        else
            http_close_session(owner);
        return;
    }
    // Asked before the close, while the handle still leads to its session.
    plat::NetHandle session = plat::net_session_of(h);
    plat::net_close(h);
    // A session that is in a slot belongs to the context and stays open. With no context record
    // there is no slot to check, and the session is closed.
    if (session && (!n || (session != n->ftp_session && session != n->http_session))) plat::net_close(session);
}
void close_http(script_context* owner, int64_t handle) { close_stream(owner, handle, false); }
void close_ftp(script_context* owner, int64_t handle) { close_stream(owner, handle, true); }

void make_state(script_context* ctx) { ctx->net = static_cast<net_state*>(heap_alloc(sizeof(net_state))); }

void release_state(script_context* ctx) {
    if (net_state* n = ctx->net) {
        wininet_close_handle(&n->ftp_connection);
        wininet_close_handle(&n->ftp_session);
        wininet_close_handle(&n->http_connection);
        wininet_close_handle(&n->http_session);
    }
    heap_free_and_clear(&ctx->net);
}

// The text of a login cell, or null for nil.
const char* login_text(script_context* ctx, int id, std::string* out) {
    // The pointer leads into `out`, so that string has to outlive its use. An empty string gives a
    // pointer to empty text, which keeps it apart from nil.
    return net_cell_text(ctx, &ctx->sysvars[id], out) ? out->c_str() : nullptr;
}

uint16_t port_of(script_context* ctx, int id) {
    value_cell c = ctx->sysvars[id];
    // Only the low 16 bits count: 8080 stays 8080, 65,616 becomes 80. A nil cell gives port 0.
    return cell_is_nil(c) ? 0 : static_cast<uint16_t>(cell_to_int(ctx, c) & 0xFFFF);
}

void set_ftperror(script_context* ctx, int32_t v) { cell_store(&ctx->sysvars[SV_ftperror], cell_from_int32(v)); }

}  // namespace

value_cell http_open_url(script_context* ctx, const char* name, bool readable, bool writable) {
    return open_url(ctx, name, readable, writable, false);
}

value_cell ftp_open_url(script_context* ctx, const char* name, bool readable, bool writable) {
    return open_url(ctx, name, readable, writable, true);
}

uint32_t wininet_read(int64_t handle, void* buffer, uint32_t n) {
    return plat::net_read(static_cast<plat::NetHandle>(handle), buffer, n);
}

uint32_t wininet_write(int64_t handle, const void* buffer, uint32_t n) {
    return plat::net_write(static_cast<plat::NetHandle>(handle), buffer, n);
}

int64_t wininet_seek(int64_t handle, int64_t target, int whence, int64_t current) {
    // Only an absolute target can be compared with the position; when they match, the library is
    // not called.
    if (whence == 0 && target == current) return current;
    // The whole 64-bit target; a move the stream cannot make is refused (-1), so the
    // file layer keeps its position and records no size.
    return plat::net_seek(static_cast<plat::NetHandle>(handle), target, whence);
}

void http_close_session(script_context* ctx) {
    if (!ctx || !ctx->net) return;
    wininet_close_handle(&ctx->net->http_connection);
    wininet_close_handle(&ctx->net->http_session);
    ctx->net->http_stream = 0;
}

void ftp_close_session(script_context* ctx) {
    if (!ctx || !ctx->net) return;
    net_state* n = ctx->net;
    // The library says QUIT as the session's connection closes; its reply (221) is
    // never one that var_ftperror records.
    wininet_close_handle(&n->ftp_connection);
    wininet_close_handle(&n->ftp_session);
    n->ftp_stream = 0;
}

plat::NetHandle ftp_connect(script_context* ctx) {
    net_state* n = ctx->net;
    if (!n) return 0;
    // An open connection is reused without a look at the login cells, so a new host or user counts
    // only once the slot is empty.
    if (n->ftp_connection) return n->ftp_connection;
    // An earlier attempt may have left a session without a connection; overwriting the slot would
    // lose its handle.
    wininet_close_handle(&n->ftp_session);
    n->ftp_session = net_session_new(ctx, net_timeout(ctx), true);
    if (!n->ftp_session) {
        set_ftperror(ctx, -1);
        return 0;
    }
    std::string password, user, host;
    const char* p = login_text(ctx, SV_x_ftp_password, &password);
    const char* u = login_text(ctx, SV_x_ftp_user, &user);
    const char* h = login_text(ctx, SV_x_ftp_host, &host);
    // With a nil host no connection is tried, and the error is -6, the same as for a failed
    // attempt.
    n->ftp_connection = h ? plat::net_connect(n->ftp_session, plat::NetService::ftp, h, port_of(ctx, SV_x_ftp_port), u, p) : 0;
    if (!n->ftp_connection) {
        set_ftperror(ctx, -6);
        return 0;
    }
    ftp_read_reply_code(ctx);
    return n->ftp_connection;
}

plat::NetHandle http_connect(script_context* ctx) {
    net_state* n = ctx->net;
    if (!n) return 0;
    if (n->http_connection) return n->http_connection;
    wininet_close_handle(&n->http_session);
    // The time-out is fixed here and does not follow var_nettimeout. Unlike in ftp_connect, a
    // failure sets no error variable.
    n->http_session = net_session_new(ctx, 30000, false);
    if (!n->http_session) return 0;
    std::string password, user, host;
    const char* p = login_text(ctx, SV_x_http_password, &password);
    const char* u = login_text(ctx, SV_x_http_user, &user);
    const char* h = login_text(ctx, SV_x_http_host, &host);
    n->http_connection = h ? plat::net_connect(n->http_session, plat::NetService::http, h, port_of(ctx, SV_x_http_port), u, p) : 0;
    return n->http_connection;
}

int32_t ftp_highest_reply_code(const char* text) {
    int32_t highest = 0;
    if (!text) return 0;
    const char* p = text;
    size_t left = std::strlen(text);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Three characters must be left before p[0] to p[2] are read. For the lines "220 ready" and
    // "550 no file" the codes are 220 and 550, and the result is 550. Digits further along a line
    // are skipped. Each round uses up at least one character, so the loop ends.
    while (left >= 3) {
        if (digit(p[0]) && digit(p[1]) && digit(p[2])) {
            int32_t code = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
            if (code > highest) highest = code;
            p += 3;
            left -= 3;
        }
        // On past the end of the line: CR, CR LF or LF.
        while (left > 0 && *p != '\r' && *p != '\n') {
            p++;
            left--;
        }
        if (left > 0 && *p == '\r') {
            p++;
            left--;
        }
        if (left > 0 && *p == '\n') {
            p++;
            left--;
        }
    }
    return highest;
}

void ftp_read_reply_code(script_context* ctx) {
    net_state* n = ctx->net;
    if (!n) return;
    plat::NetHandle h = n->ftp_connection ? n->ftp_connection : n->ftp_session;
    int32_t code = ftp_highest_reply_code(plat::net_last_response(h));
    // The variable only rises here: 226 is ignored, 550 replaces 425, and a later 425 leaves 550
    // in place.
    if (code >= 400 && code > cell_to_int(ctx, ctx->sysvars[SV_ftperror])) set_ftperror(ctx, code);
}

void net_default_local_name(const char* remote, char* out) {
    out[0] = 0;
    if (!remote) return;
    // The last part after any separator, so that "a/..\..\x" gives "x", never a path.
    const char* start = remote;
    for (const char* p = remote; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') start = p + 1;
    // A name that ends in a separator is already empty at this point: "dir/" gives "", while
    // "dir/a.txt" gives "a.txt".
    if (std::strcmp(start, ".") == 0 || std::strcmp(start, "..") == 0) return;
    // The limit leaves room for the closing zero. A query is not cut off: "dir/a.txt?x=1" gives
    // "a.txt?x=1".
    size_t len = strnlen(start, FILE_NAME_MAX - 1);
    std::memcpy(out, start, len);
    out[len] = 0;
}

void kw_var_netconnected(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_netconnected], 6); }
void kw_var_netproxytype(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_netproxytype], 1); }
void kw_var_nettimeout(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_nettimeout], 3000); }

void network_register() {
    constexpr uint32_t roles = DEVICE_READ | DEVICE_CREATE | DEVICE_READWRITE | DEVICE_NETWORK;
    // Both HTTP prefixes lead to the same functions and slots, so opening a name of one ends the
    // context's current session from the other.
    file_device_register_entry({"http:", 10, roles, http_open_url, wininet_read, wininet_write, wininet_seek, close_http});
    file_device_register_entry({"ftp:", 11, roles, ftp_open_url, wininet_read, wininet_write, wininet_seek, close_ftp});
    // "https:" names are HTTP streams too (after "ftp:", so that an FTP stream's
    // operations are always found under its own prefix).
    file_device_register_entry({"https:", 12, roles, http_open_url, wininet_read, wininet_write, wininet_seek, close_http});
    // Each context gets its record from make_state and loses it in release_state, which first
    // closes the handles still in the slots.
    context_hooks_add({make_state, nullptr, release_state});
}
