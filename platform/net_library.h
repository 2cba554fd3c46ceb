// The internet library: HTTP, HTTPS and FTP transfers through libcurl, loaded on
// first use. Sessions, connections and transfers are handles of this layer (0 is
// none); a closed handle is never reused, so a stale one only fails. Transfers block
// the calling thread, driving the library until the data asked for has come, the
// transfer ends, or nothing has moved for the session's time-out. Only http, https
// and ftp URLs are used; redirects are followed to http and https only, at most 20.
#pragma once
#include <cstdint>

namespace plat {

using NetHandle = uint64_t;

// Stands in for loading the internet library: true when it is loaded (now or
// before), false when it cannot be (a later call tries again).
bool net_load();

// Stands in for opening a session: a pool of connections shared by its transfers.
// `timeout_ms` is the connect time-out and the longest stall of a transfer (0 or
// less: 60 s); `proxy` (null or empty: the environment's settings) is copied.
NetHandle net_session_open(int32_t timeout_ms, const char* proxy);

enum class NetService { ftp, http };
// Stands in for connecting to a server: an FTP connection logs in now (0 when the
// server cannot be reached or refuses the login); an HTTP one only keeps the server
// and credentials for its requests. A port of 0 is the service's own. The host must
// be a plain name or address. Credentials are copied and never shown.
NetHandle net_connect(NetHandle session, NetService service, const char* host, uint16_t port, const char* user,
                      const char* password);

// Stands in for opening a URL for reading (HTTP GET, FTP RETR): waits until the
// server's answer begins. 0 when the server cannot be reached, refuses, answers with
// an HTTP error (400 and above), or the URL is not an http, https or ftp one.
NetHandle net_open_url(NetHandle session, const char* url);
// Opens a file on a connection's server: for reading (FTP RETR) or for writing
// (FTP STOR, HTTP PUT) a body of `size` bytes (-1 when unknown). A write waits until
// the request is under way. The path is the server's (relative to the FTP
// connection's current directory, or an HTTP path). 0 on failure, as above.
NetHandle net_open_file(NetHandle connection, const char* path, bool write, int64_t size);
// Stands in for opening a URL for writing (the "ftp:" and "http:" file names): an
// FTP STOR or an HTTP PUT of a body whose size is not known.
NetHandle net_open_url_write(NetHandle session, const char* url);

// Bytes read: n, or fewer only where the data ends or the transfer fails.
uint32_t net_read(NetHandle transfer, void* buffer, uint32_t n);
// Bytes sent: n, or fewer when the transfer failed.
uint32_t net_write(NetHandle transfer, const void* buffer, uint32_t n);
// Ends the body of a write transfer and waits for the server's answer: true when it
// accepted the body. A read transfer: true unless it failed.
bool net_finish(NetHandle transfer);
// Stands in for moving the file pointer of a read transfer: origin 0 start, 1 the
// current position, 2 the end (when the length is known). The new position, or -1
// when the move cannot be made. A move back restarts the transfer where it must.
int64_t net_seek(NetHandle transfer, int64_t target, int origin);

// Sends one FTP command on the connection. true when it was sent and answered.
bool net_ftp_command(NetHandle connection, const char* command);
// Stands in for reading the last response info: the server's response lines to the
// last operation of the handle's session, NUL-terminated (empty when none). Valid
// until the next operation on the session.
const char* net_last_response(NetHandle handle);

// Closes a transfer, a connection or a session (a session with its connections and
// transfers; an FTP connection says QUIT). A handle already closed, or 0, does nothing.
void net_close(NetHandle handle);
// The session a transfer or connection belongs to, while both are open; 0 otherwise.
NetHandle net_session_of(NetHandle handle);

}  // namespace plat
