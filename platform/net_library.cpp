/*
 * Runs HTTP and FTP transfers through a libcurl loaded at run time and turns curl's callbacks into
 * blocking reads and writes. Sessions, connections and transfers live in one handle table; a
 * session owns the curl multi handle on which its transfers run. Opening, reading and writing set
 * up the transfer's buffers, then stay in drive() until a callback has moved the bytes or the
 * request ends. A session must exist before connections and transfers are opened on it, and
 * closing it closes them too. The table has no lock, so callers must take turns.
 */
#include "platform/net_library.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/library_symbols.h"

namespace plat {

namespace {

// Typed from curl's own header, so a call through the table is checked like a direct one. The
// pointers are null until load_all fills them; net_session_open sees to that before a first handle
// exists.
struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

CurlApi api;
bool loaded = false;

bool load_all() {
    void* lib = library_open("libcurl.so.4");
    if (!lib) return false;
    bool ok = true;
    ok = library_take(lib, "curl_global_init", &api.global_init) && ok;
    ok = library_take(lib, "curl_easy_init", &api.easy_init) && ok;
    ok = library_take(lib, "curl_easy_cleanup", &api.easy_cleanup) && ok;
    ok = library_take(lib, "curl_easy_setopt", &api.easy_setopt) && ok;
    ok = library_take(lib, "curl_easy_getinfo", &api.easy_getinfo) && ok;
    ok = library_take(lib, "curl_easy_pause", &api.easy_pause) && ok;
    ok = library_take(lib, "curl_multi_init", &api.multi_init) && ok;
    ok = library_take(lib, "curl_multi_cleanup", &api.multi_cleanup) && ok;
    ok = library_take(lib, "curl_multi_add_handle", &api.multi_add_handle) && ok;
    ok = library_take(lib, "curl_multi_remove_handle", &api.multi_remove_handle) && ok;
    ok = library_take(lib, "curl_multi_perform", &api.multi_perform) && ok;
    ok = library_take(lib, "curl_multi_poll", &api.multi_poll) && ok;
    ok = library_take(lib, "curl_multi_info_read", &api.multi_info_read) && ok;
    ok = library_take(lib, "curl_slist_append", &api.slist_append) && ok;
    ok = library_take(lib, "curl_slist_free_all", &api.slist_free_all) && ok;
    // Global set-up runs once the lookups have succeeded, and its failure counts as a failed load.
    return ok && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

// A steady clock, so setting the system time neither triggers nor delays a stall timeout.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The first bytes of a stream stay at hand, so that a reader that looks at a file's
// start and moves back to it (as the image loaders do) needs no second request.
constexpr size_t HEAD_KEEP = 64 * 1024;
// What one request asks the library to hand over at a time.
constexpr long RECEIVE_BUFFER = 128 * 1024;
// Server words kept of one operation.
constexpr size_t RESPONSE_KEEP = 16 * 1024;

// stall_ms limits how long a transfer may go without progress, not how long it may take in total.
// last_response gathers FTP replies and is emptied when the next open, login or command begins.
struct Session {
    CURLM* multi = nullptr;
    int32_t stall_ms = 60000;
    std::string proxy;
    std::string last_response;
};

// A server address and login for later requests. It holds no socket: the network connections
// belong to the session's multi handle. The has_ flags tell an empty name or password from one
// that was not given.
struct Connection {
    NetHandle session = 0;
    NetService service = NetService::http;
    std::string base;  // "ftp://host:port/" or "http://host:port"
    std::string user, password;
    bool has_user = false, has_password = false;
};

// One request and the state its callbacks share with the reader or writer. curl holds this
// object's address as callback data, so it must not move while `easy` is set. `delivered` is how
// far the stream has come, `pos` where the caller reads next; net_read brings the two together.
// `size` and `length` are -1 while unknown.
struct Transfer {
    NetHandle session = 0;
    std::string url;
    std::string user, password;
    bool has_user = false, has_password = false;
    bool write = false;
    bool nobody = false;          // a login or command: no file is transferred
    curl_slist* quote = nullptr;  // commands sent first (not owned)
    int64_t size = -1;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool paused = false;
    int64_t last_progress = 0;
    // Reading: bytes at [delivered - spill left, delivered) wait in the spill; the
    // reader's next byte is there, its position `pos` may lie elsewhere after a move.
    uint8_t* dest = nullptr;
    uint32_t want = 0, got = 0;
    std::vector<uint8_t> spill;
    size_t spill_at = 0;
    int64_t start = 0, delivered = 0, pos = 0, length = -1;
    // The stream's bytes from position 0 without a gap; a restart of the request leaves them in
    // place.
    std::vector<uint8_t> head;
    // Writing.
    const uint8_t* src = nullptr;
    size_t src_left = 0;
    bool started = false, ended = false;
};

enum class Kind { session, connection, transfer };
// The one pointer that matches `kind` is set. Objects are held by pointer so that their addresses
// survive a rehash of the table.
struct Entry {
    Kind kind;
    std::unique_ptr<Session> session;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Transfer> transfer;
};

std::unordered_map<NetHandle, Entry> handles;
// Counting starts at 1, which leaves 0 free to mean failure.
NetHandle next_handle = 1;

NetHandle add_entry(Entry e) {
    NetHandle h = next_handle++;
    handles.emplace(h, std::move(e));
    return h;
}

// This and the next two lookups also check the kind, so a handle of the wrong kind gives null just
// as an unknown one does.
Session* session_of(NetHandle h) {
    auto it = handles.find(h);
    return it != handles.end() && it->second.kind == Kind::session ? it->second.session.get() : nullptr;
}
Connection* connection_of(NetHandle h) {
    auto it = handles.find(h);
    return it != handles.end() && it->second.kind == Kind::connection ? it->second.connection.get() : nullptr;
}
Transfer* transfer_of(NetHandle h) {
    auto it = handles.find(h);
    return it != handles.end() && it->second.kind == Kind::transfer ? it->second.transfer.get() : nullptr;
}

bool is_ftp(const std::string& url) { return url.size() >= 4 && strncasecmp(url.c_str(), "ftp:", 4) == 0; }

// ---- library callbacks ----

size_t on_receive(char* data, size_t, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_progress = now_ms();
    // Bytes from the last call are still unread. Pausing makes curl hold this block and offer it
    // again later, so the spill stays at one block and nothing is overwritten.
    if (t->spill_at < t->spill.size()) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Extends the head while the stream runs from 0 and stands exactly at the head's end;
    // otherwise a gap or a repeat would get in. With 60000 bytes kept and 16384 arriving, 5536
    // more are taken to reach 65536.
    if (t->start == 0 && t->head.size() < HEAD_KEEP && t->delivered == static_cast<int64_t>(t->head.size())) {
        size_t keep = std::min(n, HEAD_KEEP - t->head.size());
        t->head.insert(t->head.end(), data, data + keep);
    }
    size_t take = 0;
    // The waiting reader is served directly and the rest goes to the spill: with 1000 wanted and
    // 1600 arriving, 1000 go to dest and 600 wait.
    if (t->dest && t->got < t->want) {
        take = std::min<size_t>(n, t->want - t->got);
        std::memcpy(t->dest + t->got, data, take);
        t->got += static_cast<uint32_t>(take);
    }
    t->spill.assign(data + take, data + n);
    t->spill_at = 0;
    t->delivered += static_cast<int64_t>(n);
    // The whole block counts as consumed, spilled bytes included; a smaller number would make curl
    // abort the transfer.
    return n;
}

size_t on_send(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // A first request for body bytes shows that the upload is under way; new_transfer waits for
    // this.
    t->started = true;
    t->last_progress = now_ms();
    size_t room = size * n;
    if (t->src_left > 0) {
        size_t k = std::min(room, t->src_left);
        std::memcpy(data, t->src, k);
        t->src += k;
        t->src_left -= k;
        return k;
    }
    // Returning 0 tells curl the body is complete. While the caller may still write more, the
    // upload has to pause instead, or it would end after the first net_write.
    if (t->ended) return 0;
    t->paused = true;
    return CURL_READFUNC_PAUSE;
}

// Server responses (FTP): what the server said, never what was sent to it.
// The answer to an upload is not the caller's data.
size_t on_discard(char*, size_t, size_t n, void*) { return n; }

int on_debug(CURL*, curl_infotype type, char* data, size_t n, void* user) {
    // Keeps what arrives as header lines, which for FTP are the server's replies; commands sent,
    // the password among them, come with another type and are dropped.
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* t = static_cast<Transfer*>(user);
    t->last_progress = now_ms();
    if (Session* s = session_of(t->session)) {
        // The inner min keeps the subtraction from wrapping below zero. With 16000 bytes held and
        // 500 arriving, 384 are appended and the rest is dropped.
        size_t room = RESPONSE_KEEP - std::min(RESPONSE_KEEP, s->last_response.size());
        s->last_response.append(data, std::min(n, room));
    }
    return 0;
}

// ---- driving a transfer ----

template <class Done>
void drive(Transfer* t, Done ready) {
    Session* s = session_of(t->session);
    if (!s) {
        t->done = true;
        t->result = CURLE_FAILED_INIT;
        return;
    }
    // Time the caller spent between calls must not count as a stall.
    t->last_progress = now_ms();
    while (!t->done && !ready()) {
        int running = 0;
        api.multi_perform(s->multi, &running);
        int left = 0;
        while (CURLMsg* m = api.multi_info_read(s->multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            // multi_perform moves the session's other transfers too, and a completion message is
            // handed out once. It is therefore recorded on whichever transfer it belongs to, or
            // that one would later wait for an end already reported.
            for (auto& [h, e] : handles) {
                if (e.kind == Kind::transfer && e.transfer->easy == m->easy_handle) {
                    e.transfer->done = true;
                    e.transfer->result = m->data.result;
                }
            }
        }
        if (t->done || ready()) break;
        // The callbacks renew last_progress, so a slow stream goes on as long as some data comes
        // within stall_ms. A stalled transfer is marked done here, but its curl handle stays until
        // end_request.
        if (now_ms() - t->last_progress > s->stall_ms) {
            t->done = true;
            t->result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // Sleeps until there is network activity, at most 100 ms, so that the stall check comes
        // round even on a silent connection.
        api.multi_poll(s->multi, nullptr, 0, 100, nullptr);
    }
}

void unpause(Transfer* t) {
    if (!t->paused || t->done) return;
    // Cleared before the call because curl may run the callback from inside easy_pause, and that
    // callback may pause again. For the same reason callers set dest or src before they unpause.
    t->paused = false;
    t->last_progress = now_ms();
    api.easy_pause(t->easy, CURLPAUSE_CONT);
}

// Frees what begin_request made; repeating it does nothing. The handle must leave the multi handle
// before its cleanup, and the header list goes last because curl refers to it without copying.
// `quote` is left to its owner.
void end_request(Transfer* t) {
    Session* s = session_of(t->session);
    if (t->easy) {
        if (s) api.multi_remove_handle(s->multi, t->easy);
        api.easy_cleanup(t->easy);
        t->easy = nullptr;
    }
    if (t->headers) {
        api.slist_free_all(t->headers);
        t->headers = nullptr;
    }
}

// Starts the transfer's request from byte `from`; false when no request can be made.
bool begin_request(Transfer* t, int64_t from) {
    // A restart drops the request before it. `pos` and `head` are not reset, so the caller's
    // position outlives the restart.
    end_request(t);
    Session* s = session_of(t->session);
    CURL* e = s ? api.easy_init() : nullptr;
    if (!e) return false;
    t->easy = e;
    t->done = false;
    t->result = CURLE_OK;
    t->paused = false;
    t->spill.clear();
    t->spill_at = 0;
    // Both count from the start of the file, not of this answer, so positions stay comparable
    // after a resume.
    t->start = t->delivered = from;
    t->length = -1;
    // The value passes through C varargs, where nothing converts it: its type must be just what
    // the option expects, hence 1L and the casts to long and curl_off_t.
    auto set = [e](CURLoption o, auto v) { api.easy_setopt(e, o, v); };
    set(CURLOPT_URL, t->url.c_str());
    set(CURLOPT_PRIVATE, t);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "Lumora");
    set(CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 20L);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s->stall_ms));
    set(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    // The test's or the site's own certificate authorities, as the command-line tools
    // take them.
    if (const char* ca = std::getenv("CURL_CA_BUNDLE"); ca && *ca)
        set(CURLOPT_CAINFO, ca);
    else if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        set(CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) set(CURLOPT_CAPATH, dir);
    // With no proxy given the option stays unset, and curl makes its own choice, proxy environment
    // variables included.
    if (!s->proxy.empty()) set(CURLOPT_PROXY, s->proxy.c_str());
    if (t->has_user) set(CURLOPT_USERNAME, t->user.c_str());
    if (t->has_password) set(CURLOPT_PASSWORD, t->password.c_str());
    // The server timeout is in whole seconds and is rounded up: 1500 ms gives 2, where plain
    // division would give 1. Verbose mode is on because curl calls the debug function in no other
    // case.
    if (is_ftp(t->url)) {
        // Paths go to the server as they are, relative to its current directory.
        set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        set(CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((s->stall_ms + 999) / 1000));
        set(CURLOPT_DEBUGFUNCTION, on_debug);
        set(CURLOPT_DEBUGDATA, t);
        set(CURLOPT_VERBOSE, 1L);
    }
    if (t->nobody) {
        set(CURLOPT_NOBODY, 1L);
        if (t->quote) set(CURLOPT_QUOTE, t->quote);
    } else if (t->write) {
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_READFUNCTION, on_send);
        set(CURLOPT_READDATA, t);
        set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t->size));
        set(CURLOPT_WRITEFUNCTION, on_discard);
        // The body follows the request at once, without waiting for a go-ahead.
        t->headers = api.slist_append(nullptr, "Expect:");
        set(CURLOPT_HTTPHEADER, t->headers);
    } else {
        set(CURLOPT_WRITEFUNCTION, on_receive);
        set(CURLOPT_WRITEDATA, t);
        // curl turns this into a Range header for HTTP and a REST command for FTP.
        if (from > 0) set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    }
    if (api.multi_add_handle(s->multi, e) != CURLM_OK) {
        // Releases the handle and header list at once, so `easy` is null again and fetch sees that
        // there is no request.
        end_request(t);
        return false;
    }
    return true;
}

// Waits for the answer to a read request; false when it failed.
bool await_answer(Transfer* t) {
    // No reader buffer is set yet, so the first block lands in the spill. An empty file ends the
    // wait by finishing instead.
    drive(t, [t] { return t->spill_at < t->spill.size() || t->paused; });
    // An answer whose data began to come opened, even if the rest fails.
    if (t->done && t->result != CURLE_OK && t->delivered == t->start) return false;
    curl_off_t length = -1;
    // The reported length covers this answer alone: resumed at 1000 with 4000 bytes to come, the
    // file's length is 5000. A server that gives none leaves length at -1.
    if (api.easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        t->length = t->start + length;
    return true;
}

// Restarts a read transfer at `from`: with a range where the server takes one, else
// from the start (the reader then skips forward).
bool restart_at(Transfer* t, int64_t from) {
    // A resume that fails is not the end: the second attempt leaves the stream at 0 with `pos`
    // ahead of it, and net_read discards the bytes between.
    if (from > 0 && begin_request(t, from) && await_answer(t)) return true;
    return begin_request(t, 0) && await_answer(t);
}

// The reader's next bytes, where the stream stands: n, or fewer at its end.
uint32_t fetch(Transfer* t, uint8_t* buffer, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        // Leftover bytes come before new ones to keep the order: for 1000 bytes with 300 in the
        // spill, those are copied first and curl is asked for 700. They are handed out even after
        // the request has finished.
        if (t->spill_at < t->spill.size()) {
            size_t k = std::min<size_t>(n - got, t->spill.size() - t->spill_at);
            std::memcpy(buffer + got, t->spill.data() + t->spill_at, k);
            t->spill_at += k;
            got += static_cast<uint32_t>(k);
            continue;
        }
        if (t->done || !t->easy) break;
        t->dest = buffer + got;
        t->want = n - got;
        t->got = 0;
        unpause(t);
        drive(t, [t] { return t->got == t->want || t->spill_at < t->spill.size(); });
        got += t->got;
        // The buffer is the caller's and may be gone after return. A later drive() for another
        // transfer of the session can still call on_receive for this one, whose bytes must then go
        // to the spill.
        t->dest = nullptr;
        t->want = t->got = 0;
    }
    return got;
}

// Opens a transfer and waits until it has proved itself: a read until its answer begins, an upload
// until curl asks for the body. It returns 0 on failure, with nothing left in the table.
NetHandle new_transfer(NetHandle session, std::string url, bool write, int64_t size, const Connection* c) {
    if (!session_of(session)) return 0;
    auto t = std::make_unique<Transfer>();
    t->session = session;
    t->url = std::move(url);
    t->write = write;
    t->size = size;
    if (c) {
        t->user = c->user;
        t->password = c->password;
        t->has_user = c->has_user;
        t->has_password = c->has_password;
    }
    Transfer* raw = t.get();
    session_of(session)->last_response.clear();
    Entry e{Kind::transfer, nullptr, nullptr, std::move(t)};
    // The entry must be in the table before the request is driven, since drive() finds finished
    // transfers there. `raw` stays good because moving the unique_ptr does not move the object.
    NetHandle h = add_entry(std::move(e));
    bool ok = begin_request(raw, 0);
    if (ok && write) {
        drive(raw, [raw] { return raw->started; });
        ok = !(raw->done && raw->result != CURLE_OK);
    } else if (ok) {
        ok = await_answer(raw);
    }
    if (!ok) {
        net_close(h);
        return 0;
    }
    return h;
}

// Bytes a URL may hold as they are; the others are written %XX. '/' separates the
// path's parts; `keep_url` also leaves the characters of a query and escapes alone.
std::string escape_path(const char* path, bool keep_url) {
    // Bytes are taken as unsigned so that c >> 4 is an index from 0 to 15. A space gives %20 and
    // '#' gives %23 in both modes, while "%20" stays as it is with keep_url and becomes "%2520"
    // without.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; p++) {
        unsigned char c = *p;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("-._~/", c) != nullptr ||
                     (keep_url && c > 0x20 && c < 0x7f && c != '#');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A line break within a name or command would end the protocol line early and begin another, so
// callers refuse such text.
bool has_control(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p < 0x20 || *p == 0x7f) return true;
    return false;
}

}  // namespace

// A success is remembered; after a failure the next call tries again.
bool net_load() {
    if (!loaded) loaded = load_all();
    return loaded;
}

NetHandle net_session_open(int32_t timeout_ms, const char* proxy) {
    if (!net_load()) return 0;
    auto s = std::make_unique<Session>();
    s->multi = api.multi_init();
    if (!s->multi) return 0;
    // Zero and negative timeouts mean the default of one minute.
    s->stall_ms = timeout_ms > 0 ? timeout_ms : 60000;
    if (proxy) s->proxy = proxy;
    return add_entry(Entry{Kind::session, std::move(s), nullptr, nullptr});
}

// For HTTP this merely records the address, and a wrong host shows up at the first open. For FTP
// it logs in at once, so a refused login gives 0.
NetHandle net_connect(NetHandle session, NetService service, const char* host, uint16_t port, const char* user,
                      const char* password) {
    Session* s = session_of(session);
    // These characters would end the host part of the URL or split it differently.
    if (!s || !host || !*host || has_control(host) || std::strpbrk(host, "/@?#\\ ")) return 0;
    if ((user && has_control(user)) || (password && has_control(password))) return 0;
    auto c = std::make_unique<Connection>();
    c->session = session;
    c->service = service;
    std::string h = host;
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    c->base = (service == NetService::ftp ? "ftp://" : "http://") + h;
    if (port) c->base += ":" + std::to_string(port);
    if (service == NetService::ftp) c->base += "/";
    c->has_user = user != nullptr;
    c->has_password = password != nullptr;
    if (user) c->user = user;
    if (password) c->password = password;
    // An FTP login without a user name is the anonymous one.
    if (service == NetService::ftp && !c->has_user) {
        c->user = "anonymous";
        c->has_user = true;
    }
    Connection* raw = c.get();
    NetHandle h_conn = add_entry(Entry{Kind::connection, nullptr, std::move(c), nullptr});
    if (service == NetService::ftp) {
        // Logging in: a request for nothing on the server's first directory.
        auto t = std::make_unique<Transfer>();
        t->session = session;
        t->url = raw->base;
        t->user = raw->user;
        t->password = raw->password;
        t->has_user = raw->has_user;
        t->has_password = raw->has_password;
        s->last_response.clear();
        Transfer* tr = t.get();
        NetHandle th = add_entry(Entry{Kind::transfer, nullptr, nullptr, std::move(t)});
        tr->nobody = true;
        bool ok = begin_request(tr, 0);
        if (ok) {
            // The condition is never true, so this runs until the login has succeeded, failed or
            // stalled. The result is read before net_close destroys the transfer.
            drive(tr, [] { return false; });
            ok = tr->result == CURLE_OK;
        }
        net_close(th);
        // The server's reply to a failed login stays in the session, where net_last_response finds
        // it.
        if (!ok) {
            net_close(h_conn);
            return 0;
        }
    }
    return h_conn;
}

// The caller's escapes and query are kept, and no separate user name or password is passed on.
NetHandle net_open_url(NetHandle session, const char* url) {
    if (!url || has_control(url)) return 0;
    return new_transfer(session, escape_path(url, true), false, -1, nullptr);
}

NetHandle net_open_url_write(NetHandle session, const char* url) {
    if (!url || has_control(url)) return 0;
    return new_transfer(session, escape_path(url, true), true, -1, nullptr);
}

// FTP names are escaped in full, so '?' and '%' are part of the name; HTTP paths may carry a
// query. The FTP path "/pub/a b" becomes "%2Fpub/a%20b" after the base, while "pub/a" stays
// relative to the login directory.
NetHandle net_open_file(NetHandle connection, const char* path, bool write, int64_t size) {
    Connection* c = connection_of(connection);
    if (!c || !path || has_control(path)) return 0;
    std::string url = c->base;
    if (c->service == NetService::ftp) {
        // A name from the root is written so that the library keeps its first '/'.
        const char* p = path;
        if (*p == '/') {
            url += "%2F";
            p++;
        }
        url += escape_path(p, false);
    } else {
        if (*path != '/') url += '/';
        url += escape_path(path, true);
    }
    // The login is copied into the transfer, which therefore goes on working after the connection
    // handle is closed.
    return new_transfer(c->session, url, write, write ? size : -1, c);
}

// Fills the buffer unless the data ends or the request fails, so a short count can mean either;
// net_finish tells them apart. Moves made by net_seek are carried out here.
uint32_t net_read(NetHandle transfer, void* buffer, uint32_t n) {
    Transfer* t = transfer_of(transfer);
    if (!t || t->write || !buffer) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    while (got < n) {
        // Position of the next byte the stream will give: with 16384 delivered and 6000 still in
        // the spill, it is 10384.
        int64_t here = t->delivered - static_cast<int64_t>(t->spill.size() - t->spill_at);
        if (t->length >= 0 && t->pos >= t->length) break;
        if (t->pos < here) {
            // Back within the kept first bytes, while the stream has not passed them.
            int64_t kept = static_cast<int64_t>(t->head.size());
            // Copies from the head just up to `here`, where the stream takes over. After reading
            // 16 bytes and going back to 0, those 16 come from the head and the 17th from the
            // stream. Once the stream is past the head, the bytes between are gone and a new
            // request is needed.
            if (t->pos < kept && here <= kept) {
                size_t k = std::min<int64_t>(n - got, here - t->pos);
                std::memcpy(out + got, t->head.data() + t->pos, k);
                t->pos += static_cast<int64_t>(k);
                got += static_cast<uint32_t>(k);
                continue;
            }
            // The loop then works out `here` again, because the restarted stream may stand at
            // `pos` or at 0.
            if (!restart_at(t, t->pos)) break;
            continue;
        }
        // A move forward reads and drops up to 16 KB at a time without changing `pos`. It costs
        // the download of the skipped bytes but no new request.
        if (t->pos > here) {
            uint8_t scratch[16384];
            uint32_t k = fetch(t, scratch, static_cast<uint32_t>(std::min<int64_t>(sizeof scratch, t->pos - here)));
            if (k == 0) break;
            continue;
        }
        uint32_t k = fetch(t, out + got, n - got);
        t->pos += k;
        got += k;
        if (k == 0) break;
    }
    return got;
}

// Blocks until curl has taken the bytes, so the buffer is needed just for this call. Calls after
// net_finish or after the request has ended write nothing.
uint32_t net_write(NetHandle transfer, const void* buffer, uint32_t n) {
    Transfer* t = transfer_of(transfer);
    if (!t || !t->write || !buffer || t->done || t->ended) return 0;
    t->src = static_cast<const uint8_t*>(buffer);
    t->src_left = n;
    unpause(t);
    drive(t, [t] { return t->src_left == 0; });
    // Counts bytes handed to curl, not bytes the server has confirmed; a late refusal appears in
    // net_finish. The count is short if the request ended early.
    uint32_t sent = n - static_cast<uint32_t>(t->src_left);
    t->src_left = 0;
    t->src = nullptr;
    t->pos += sent;
    return sent;
}

// An upload is completed here: on_send reports the end of the body and the call waits for the
// server's verdict. A read is not driven on, and one that is still under way counts as good.
bool net_finish(NetHandle transfer) {
    Transfer* t = transfer_of(transfer);
    if (!t) return false;
    if (t->write) {
        t->ended = true;
        unpause(t);
        drive(t, [] { return false; });
    }
    return !(t->done && t->result != CURLE_OK);
}

// Origins 0, 1 and 2 count from the start, the current position and the end. With length 1000,
// -200 from the end gives 800; an unknown length makes origin 2 fail.
int64_t net_seek(NetHandle transfer, int64_t target, int origin) {
    Transfer* t = transfer_of(transfer);
    if (!t) return -1;
    int64_t at;
    if (origin == 0)
        at = target;
    else if (origin == 1)
        at = t->pos + target;
    else if (origin == 2 && t->length >= 0)
        at = t->length + target;
    else
        return -1;
    if (at < 0) return -1;
    // An upload cannot move, but asking for its current position works.
    if (t->write) return at == t->pos ? at : -1;
    if (t->length >= 0 && at > t->length) at = t->length;
    t->pos = at;  // the stream catches up on the next read
    return at;
}

// True means that the exchange with the server was completed, not that the command was accepted;
// the verdict is in net_last_response.
bool net_ftp_command(NetHandle connection, const char* command) {
    Connection* c = connection_of(connection);
    if (!c || c->service != NetService::ftp || !command || has_control(command)) return false;
    // A connection's session is still there, because net_close removes the connections before
    // their session.
    Session* s = session_of(c->session);
    auto t = std::make_unique<Transfer>();
    t->session = c->session;
    t->url = c->base;
    t->user = c->user;
    t->password = c->password;
    t->has_user = c->has_user;
    t->has_password = c->has_password;
    s->last_response.clear();
    Transfer* tr = t.get();
    NetHandle th = add_entry(Entry{Kind::transfer, nullptr, nullptr, std::move(t)});
    // A leading '*' keeps the connection whatever the server answers: its reply is
    // the caller's to judge.
    std::string line = std::string("*") + command;
    curl_slist* quote = api.slist_append(nullptr, line.c_str());
    tr->nobody = true;
    tr->quote = quote;
    bool ok = quote && begin_request(tr, 0);
    if (ok) {
        drive(tr, [] { return false; });
        ok = tr->result == CURLE_OK;
    }
    // curl uses the command list without copying it, so the request must be gone before the list
    // is freed.
    net_close(th);
    if (quote) api.slist_free_all(quote);
    return ok;
}

// Takes a session, connection or transfer handle. The pointer leads into the session's own string
// and holds until the next operation changes it or the session is closed. After a failed open, ask
// with the session or connection handle.
const char* net_last_response(NetHandle handle) {
    NetHandle s = session_of(handle) ? handle : net_session_of(handle);
    Session* session = session_of(s);
    return session ? session->last_response.c_str() : "";
}

// Gives 0 for a session's own handle, which is why net_last_response tests for a session first.
NetHandle net_session_of(NetHandle handle) {
    NetHandle s = 0;
    if (Transfer* t = transfer_of(handle)) s = t->session;
    if (Connection* c = connection_of(handle)) s = c->session;
    return session_of(s) ? s : 0;
}

// Unknown and already closed handles are ignored. Closing an unfinished upload drops it without
// the wait that net_finish makes.
void net_close(NetHandle handle) {
    auto it = handles.find(handle);
    if (it == handles.end()) return;
    if (it->second.kind == Kind::transfer) {
        end_request(it->second.transfer.get());
        handles.erase(it);
        return;
    }
    // Transfers opened through the connection stay open; they depend on the session alone.
    if (it->second.kind == Kind::connection) {
        handles.erase(it);
        return;
    }
    // A session takes its connections and transfers with it.
    std::vector<NetHandle> children;
    // Handles are collected first because erasing entries during this walk would invalidate its
    // iterator.
    for (auto& [h, e] : handles)
        if (net_session_of(h) == handle && h != handle) children.push_back(h);
    // The session stays in the table meanwhile, since end_request looks it up to take the
    // transfers off its multi handle.
    for (NetHandle h : children) net_close(h);
    it = handles.find(handle);
    if (it == handles.end()) return;
    // Cleaning up says QUIT on the FTP connections the session still has.
    std::unique_ptr<Session> s = std::move(it->second.session);
    handles.erase(it);
    // Comes last, when the session's transfers have been removed from the multi handle.
    if (s->multi) api.multi_cleanup(s->multi);
}

}  // namespace plat
