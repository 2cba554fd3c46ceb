// The network streams behind the "http:" and "ftp:" file names, and the context's
// network sessions. The transfers themselves are not built yet: opening a URL gives
// the null handle, and the stream operations behave as they do while the internet
// library is not loaded.
#pragma once
#include <cstdint>

#include "engine/value_cell.h"

struct script_context;

// A context's internet sessions: the current HTTP and FTP session and connection.
struct net_state {
    void* ftp_session;
    void* ftp_connection;
    void* http_session;
    void* http_connection;
};

// Whether the name is not null and begins with "http:" in any letter case.
bool http_is_url(const char* name);
// Whether the name is not null and begins with "ftp:" in any letter case.
bool ftp_is_url(const char* name);

// A file handle over the URL, or the null handle when it cannot be opened.
value_cell http_open_url(script_context* ctx, const char* name, bool readable, bool writable);
value_cell ftp_open_url(script_context* ctx, const char* name, bool readable, bool writable);

// Stream operations on an internet handle: bytes read, bytes written, the new
// absolute position. 0 while the library is not loaded.
uint32_t wininet_read(int64_t handle, void* buffer, uint32_t n);
uint32_t wininet_write(int64_t handle, const void* buffer, uint32_t n);
int64_t wininet_seek(int64_t handle, int64_t target, int whence, int64_t current);

// End the context's current HTTP or FTP session and clear its handles.
void http_close_session(script_context* ctx);
void ftp_close_session(script_context* ctx);

// Registers the "http:" and "ftp:" file devices and the context's network record.
void network_register();
