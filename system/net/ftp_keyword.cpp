/*
 * Carries out the ftp keyword: its first argument picks a subcommand, and the remaining arguments
 * go to a helper that sends commands or moves a file. Settings and results live in the context's
 * sysvars, so open, user and password leave values there, while transfers leave their byte total
 * and failures a negative code. Except for open, close, user and password, a recognised subcommand
 * needs a connection that already exists. Each path must drop its own arguments from the stack
 * before it ends.
 */
#include "system/net/ftp_keyword.h"

#include <string>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "system/net/net_transfer.h"
#include "system/net/network.h"

namespace {

const char* const ftp_names[] = {nullptr,   "chdir", "close",    "delete",  "dir",     "getdir",
                                 "getfile", "getvar", "mkdir",   "names",   "open",    "password",
                                 "putfile", "putvar", "rename",  "rmdir",   "send",    "user"};
option_table ftp_words = {0, ftp_names, 0};
// The values are positions in ftp_names, whose null entry 0 stands for no match, so both lists
// must keep the same order: "getfile" is entry 6 and W_GETFILE is 6.
enum {
    W_CHDIR = 1, W_CLOSE, W_DELETE, W_DIR, W_GETDIR, W_GETFILE, W_GETVAR, W_MKDIR, W_NAMES, W_OPEN,
    W_PASSWORD, W_PUTFILE, W_PUTVAR, W_RENAME, W_RMDIR, W_SEND, W_USER
};

void set_error(script_context* ctx, int32_t v) { cell_store(&ctx->sysvars[SV_ftperror], cell_from_int32(v)); }

// With no arguments this stores nil, clearing the setting. The extra reference is for the sysvar,
// since the argument's own goes when the caller drops the stack.
void store_arg(script_context* ctx, int id, value_cell* args, int32_t count) {
    value_cell v = count > 0 ? args[0] : NIL_CELL;
    cell_addref(v);
    cell_store(&ctx->sysvars[id], v);
}

// One command per argument ("CWD", "DELE", "MKD", "RMD"), then the reply code of the
// last response. A name the server would read as more than one command (a line
// break in it) is not sent.
void each_command(script_context* ctx, plat::NetHandle connection, const char* verb, value_cell* a, int32_t m) {
    bool sent = false;
    for (int32_t i = 0; i < m; i++) {
        std::string name;
        net_cell_text(ctx, &a[i], &name);
        if (name.find('\0') != std::string::npos) continue;
        // The send stands left of the || so that it still runs once an earlier one has succeeded.
        sent = plat::net_ftp_command(connection, (std::string(verb) + " " + name).c_str()) || sent;
    }
    if (sent) ftp_read_reply_code(ctx);
}

// Getvar and getfile differ on failure: a sink that does not open sets -4 for a file only, and
// neither pushes a result. Once the sink is open a number is always pushed, 0 if the remote file
// did not open.
void download(script_context* ctx, plat::NetHandle connection, value_cell* a, int32_t m, bool to_var) {
    cell_store(&ctx->sysvars[SV_ftpbytes], cell_from_int32(0));
    if (m == 0) return;
    std::string remote;
    net_cell_text(ctx, &a[0], &remote);
    net_sink sink;
    if (!net_sink_open(ctx, a, m, remote.c_str(), to_var, &sink)) {
        net_sink_close(&sink);
        if (!to_var) set_error(ctx, -4);
        arg_drop(ctx, m);
        return;
    }
    // A name with a NUL inside would be cut short by c_str(), so "a", NUL, "b" would open "a"; it
    // counts as a failed open instead.
    plat::NetHandle file = remote.find('\0') == std::string::npos ? plat::net_open_file(connection, remote.c_str(), false, -1) : 0;
    ftp_read_reply_code(ctx);
    int64_t total = file ? net_download(ctx, file, &sink, SV_ftpbytes, ftp_read_reply_code) : 0;
    plat::net_close(file);
    cell_store(&ctx->sysvars[SV_ftpbytes], cell_from_int64(total));
    net_sink_close(&sink);
    arg_drop(ctx, m);
    vm_push_int(ctx, total);
}

// Unlike download, a source that does not open pushes 0 and leaves the error code alone.
void upload(script_context* ctx, plat::NetHandle connection, value_cell* a, int32_t m, bool from_var) {
    cell_store(&ctx->sysvars[SV_ftpbytes], cell_from_int32(0));
    if (m == 0) return;
    std::string remote;
    net_cell_text(ctx, &a[0], &remote);
    net_source source;
    if (!net_source_open(ctx, a, m, remote.c_str(), from_var, &source)) {
        net_source_close(&source);
        arg_drop_push_zero(ctx, m);
        return;
    }
    plat::NetHandle file =
        remote.find('\0') == std::string::npos ? plat::net_open_file(connection, remote.c_str(), true, source.size) : 0;
    ftp_read_reply_code(ctx);
    int64_t total = file ? net_upload(ctx, file, &source, SV_ftpbytes, ftp_read_reply_code) : 0;
    plat::net_close(file);
    cell_store(&ctx->sysvars[SV_ftpbytes], cell_from_int64(total));
    net_source_close(&source);
    arg_drop(ctx, m);
    vm_push_int(ctx, total);
}

}  // namespace

void kw_ftp(script_context* ctx) {
    set_error(ctx, 0);
    int32_t n = arg_unframe(ctx);
    if (!wininet_load()) {
        set_error(ctx, -1);
        arg_drop(ctx, n);
        return;
    }
    if (n == 0) return;
    int32_t word = arg_option_index(&ftp_words, 18, ctx->stack_top[0]);
    // Dropping the subcommand word moves the stack top, so the argument pointer is taken only
    // afterwards.
    arg_drop(ctx, 1);
    int32_t m = n - 1;
    value_cell* a = ctx->stack_top;
    bool needs_server = word != 0 && word != W_CLOSE && word != W_OPEN && word != W_PASSWORD && word != W_USER;
    if (needs_server && !ctx->net->ftp_connection) {
        set_error(ctx, -5);
        arg_drop(ctx, m);
        return;
    }
    switch (word) {
    // Only the first folder is used; further arguments are dropped unread.
    case W_CHDIR: each_command(ctx, ftp_connect(ctx), "CWD", a, m > 1 ? 1 : m); break;
    case W_CLOSE: ftp_close_session(ctx); break;
    case W_DELETE: each_command(ctx, ftp_connect(ctx), "DELE", a, m); break;
    case W_MKDIR: each_command(ctx, ftp_connect(ctx), "MKD", a, m); break;
    case W_RMDIR: each_command(ctx, ftp_connect(ctx), "RMD", a, m); break;
    // The transfer helpers drop the arguments and push their result, so these cases return rather
    // than reach the shared drop below.
    case W_GETFILE: download(ctx, ftp_connect(ctx), a, m, false); return;
    case W_GETVAR: download(ctx, ftp_connect(ctx), a, m, true); return;
    case W_PUTFILE: upload(ctx, ftp_connect(ctx), a, m, false); return;
    case W_PUTVAR: upload(ctx, ftp_connect(ctx), a, m, true); return;
    case W_OPEN:
        ftp_close_session(ctx);
        // Without arguments the stored host and port are kept. A host alone resets the port to 21,
        // so a port from an earlier open does not linger.
        if (m > 0) {
            store_arg(ctx, SV_x_ftp_host, a, 1);
            cell_store(&ctx->sysvars[SV_x_ftp_port], cell_from_int32(21));
            if (m > 1) store_arg(ctx, SV_x_ftp_port, a + 1, 1);
        }
        ftp_connect(ctx);
        break;
    case W_PASSWORD: store_arg(ctx, SV_x_ftp_password, a, m); break;
    case W_USER: store_arg(ctx, SV_x_ftp_user, a, m); break;
    default: break;  // accepted and does nothing
    }
    arg_drop(ctx, m);
}

// Reads 0 after a transfer that could not start, but keeps the previous total when the subcommand
// was refused with -5.
void kw_var_ftpbytes(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_ftpbytes], 0); }
void kw_var_ftpcount(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_ftpcount], 0); }
void kw_var_ftperror(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_ftperror], 0); }
void kw_var_ftpproxy(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_ftpproxy], ""); }
