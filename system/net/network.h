// The context's internet sessions and connections, the network streams behind the
// "http:" and "ftp:" file names, the FTP reply codes in var_ftperror, and the
// network system variables. The transfers go through platform/net_library.
#pragma once
#include <cstdint>
#include <string>

#include "engine/value_cell.h"
#include "platform/net_library.h"

struct script_context;

// A context's internet handles: the current HTTP and FTP session and connection
// (a keyword's connection, or the transfer of a network stream or a download).
struct net_state {
    plat::NetHandle ftp_session;
    plat::NetHandle ftp_connection;
    plat::NetHandle http_session;
    plat::NetHandle http_connection;
    uint8_t ftp_stream;   // the connection slot holds a network stream's transfer
    uint8_t http_stream;
};

// True when the internet library is loaded (now or before).
bool wininet_load();
// Closes the handle held in the field and clears it; nothing when it is 0.
void wininet_close_handle(plat::NetHandle* field);

// Whether the name is not null and begins with "http:" / "ftp:" in any letter case.
bool http_is_url(const char* name);
bool ftp_is_url(const char* name);

// A file handle over the URL, or the null handle when it cannot be opened. Opened
// for reading when `readable`, else for writing (the body is sent as it is written
// and ends when the file closes).
value_cell http_open_url(script_context* ctx, const char* name, bool readable, bool writable);
value_cell ftp_open_url(script_context* ctx, const char* name, bool readable, bool writable);

// Stream operations on a transfer handle: bytes read, bytes written, the new
// absolute position (-1 when the move cannot be made).
uint32_t wininet_read(int64_t handle, void* buffer, uint32_t n);
uint32_t wininet_write(int64_t handle, const void* buffer, uint32_t n);
int64_t wininet_seek(int64_t handle, int64_t target, int whence, int64_t current);

// End the context's HTTP or FTP session (FTP: QUIT first, its reply recorded).
void http_close_session(script_context* ctx);
void ftp_close_session(script_context* ctx);

// The keyword's connection, opened on first need from the context's host, port, user
// and password; 0 on failure (FTP: var_ftperror -1 or -6).
plat::NetHandle http_connect(script_context* ctx);
plat::NetHandle ftp_connect(script_context* ctx);

// The highest three-digit code that starts a line of the response text; 0 when none.
int32_t ftp_highest_reply_code(const char* text);
// Raises var_ftperror to the highest code of 400 or more in the last FTP response.
void ftp_read_reply_code(script_context* ctx);

// The default local name of a download or upload: the URL's or path's last part
// after a '/', '\' or ':', cut to 1,023 characters. "." and ".." give the empty
// name, so that the name never leaves the folder it is made in. Writes `out`
// (FILE_NAME_MAX bytes).
void net_default_local_name(const char* remote, char* out);

// The text of a cell for the network: false, with `out` empty, for nil; any other
// value that is not a string is first replaced in its cell by its text form.
bool net_cell_text(script_context* ctx, value_cell* cell, std::string* out);

// A new session of the kind, with the proxy its variable names.
plat::NetHandle net_session_new(script_context* ctx, int32_t timeout_ms, bool ftp);

// The session time-out of var_nettimeout, in milliseconds.
int32_t net_timeout(script_context* ctx);

void kw_var_netconnected(script_context* ctx);
void kw_var_netproxytype(script_context* ctx);
void kw_var_nettimeout(script_context* ctx);

// Registers the "http:" and "ftp:" file devices and the context's network record.
void network_register();
