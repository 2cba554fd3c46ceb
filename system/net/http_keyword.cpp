/*
 * Pops the script's arguments, chooses the action by the first one and passes the rest to a login
 * cell, a download or an upload. "open", "user" and "password" only fill system variables, which
 * http_connect reads when an upload needs a new connection, so they have to come before it. A
 * download takes a full URL and ignores those cells. Both directions use the one pair of HTTP
 * slots in ctx->net and leave their byte count in SV_httpbytes.
 */
#include "system/net/http_keyword.h"

#include <string>

#include "engine/context.h"
#include "engine/keyword_protocol.h"
#include "engine/object_table.h"
#include "engine/sysvars.h"
#include "platform/web_page.h"
#include "system/net/net_transfer.h"
#include "system/net/network.h"

namespace {

// The order must match the W_ constants below: the position is the number the lookup yields, with
// null at 0 so that "close" is 1. A new word also changes the count passed in kw_http.
const char* const http_names[] = {nullptr,    "close",  "delete",     "getfile",  "getvar",  "method",
                                  "open",     "password", "post",     "postasp",  "postaspvar",
                                  "posttype", "postvar", "putfile",   "putvar",   "send",    "user",
                                  "version"};
option_table http_words = {0, http_names, 0};
enum {
    W_CLOSE = 1, W_DELETE, W_GETFILE, W_GETVAR, W_METHOD, W_OPEN, W_PASSWORD, W_POST, W_POSTASP,
    W_POSTASPVAR, W_POSTTYPE, W_POSTVAR, W_PUTFILE, W_PUTVAR, W_SEND, W_USER, W_VERSION
};

// Stores the argument (or nil) in a login cell.
void store_arg(script_context* ctx, int id, value_cell* args, int32_t count) {
    value_cell v = count > 0 ? args[0] : NIL_CELL;
    cell_addref(v);
    cell_store(&ctx->sysvars[id], v);
}

void download(script_context* ctx, value_cell* a, int32_t m, bool to_var) {
    cell_store(&ctx->sysvars[SV_httpbytes], cell_from_int32(0));
    if (m == 0) return;
    std::string url;
    net_cell_text(ctx, &a[0], &url);
    net_sink sink;
    // The destination is made before the network is used, so a URL that then fails to open still
    // leaves a new file or a new buffer in the variable, with the result 0.
    if (!net_sink_open(ctx, a, m, url.c_str(), to_var, &sink)) {
        http_close_session(ctx);
        net_sink_close(&sink);
        arg_drop_push_zero(ctx, m);
        return;
    }
    // A session of the download's own in the HTTP slots: the upload connection they
    // held ends; a stream displaced from them closes its own handles when its file
    // closes.
    net_state* n = ctx->net;
    if (!n->http_stream) http_close_session(ctx);
    // A stream's handles are overwritten here and not closed. The flag goes too, because the slots
    // now hold a keyword's transfer.
    n->http_stream = 0;
    n->http_session = net_session_new(ctx, net_timeout(ctx), false);
    n->http_connection = n->http_session ? plat::net_open_url(n->http_session, url.c_str()) : 0;
    int64_t total = n->http_connection ? net_download(ctx, n->http_connection, &sink, SV_httpbytes, nullptr) : 0;
    cell_store(&ctx->sysvars[SV_httpbytes], cell_from_int64(total));
    net_sink_close(&sink);
    http_close_session(ctx);
    arg_drop(ctx, m);
    vm_push_int(ctx, total);
}

void upload(script_context* ctx, value_cell* a, int32_t m, bool from_var) {
    // Without a connection nothing is pushed and the byte count keeps its old value, whereas a
    // source that cannot be opened pushes 0.
    plat::NetHandle connection = http_connect(ctx);
    if (!connection) {
        arg_drop(ctx, m);
        return;
    }
    cell_store(&ctx->sysvars[SV_httpbytes], cell_from_int32(0));
    if (m == 0) return;
    std::string path;
    net_cell_text(ctx, &a[0], &path);
    net_source source;
    if (!net_source_open(ctx, a, m, path.c_str(), from_var, &source)) {
        net_source_close(&source);
        arg_drop_push_zero(ctx, m);
        return;
    }
    // The request goes out when it opens: a server that cannot be reached fails here.
    plat::NetHandle request = plat::net_open_file(connection, path.c_str(), true, source.size);
    int64_t total = request ? net_upload(ctx, request, &source, SV_httpbytes, nullptr) : 0;
    // Only the request ends here. The connection stays in its slot, ready for the next upload.
    plat::net_close(request);
    cell_store(&ctx->sysvars[SV_httpbytes], cell_from_int64(total));
    net_source_close(&source);
    arg_drop(ctx, m);
    vm_push_int(ctx, total);
}

}  // namespace

void kw_http(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    if (!wininet_load()) {
        arg_drop(ctx, n);
        return;
    }
    int32_t word = arg_option_index(&http_words, 18, ctx->stack_top[0]);
    arg_drop(ctx, 1);
    int32_t m = n - 1;
    value_cell* a = ctx->stack_top;
    switch (word) {
    case W_CLOSE: http_close_session(ctx); break;
    // The transfers drop their own arguments, so these cases return; the shared arg_drop below
    // would take m cells too many.
    case W_GETFILE: download(ctx, a, m, false); return;
    case W_GETVAR: download(ctx, a, m, true); return;
    case W_OPEN:
        store_arg(ctx, SV_x_http_host, a, m);
        // Port 80 is set first and then replaced if a second argument is there: a host alone
        // leaves 80, a host and 8080 leave 8080. With no host the cell becomes nil and a new
        // connection fails.
        cell_store(&ctx->sysvars[SV_x_http_port], cell_from_int32(80));
        if (m > 1) store_arg(ctx, SV_x_http_port, a + 1, 1);
        break;
    case W_PASSWORD: store_arg(ctx, SV_x_http_password, a, m); break;
    case W_USER: store_arg(ctx, SV_x_http_user, a, m); break;
    case W_PUTFILE: upload(ctx, a, m, false); return;
    case W_PUTVAR: upload(ctx, a, m, true); return;
    default: break;  // accepted and does nothing
    }
    arg_drop(ctx, m);
}

void kw_netopenwebpage(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    if (n == 0) return;
    std::string url;
    // The text is copied out before the arguments are dropped; a nil argument gives an empty one.
    net_cell_text(ctx, &ctx->stack_top[0], &url);
    int32_t result = plat::web_page_open(url.c_str(), url.size());
    arg_drop(ctx, n);
    vm_push_int(ctx, result);
}

void kw_var_httpbytes(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_httpbytes], 0); }
void kw_var_httpcount(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_httpcount], 0); }
void kw_var_httperror(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_httperror], 0); }
void kw_var_httppath(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_httppath], 0); }
void kw_var_httpproxy(script_context* ctx) { sysvar_string(ctx, &ctx->sysvars[SV_httpproxy], ""); }
void kw_var_httptempdir(script_context* ctx) { sysvar_int(ctx, &ctx->sysvars[SV_httptempdir], 0); }
