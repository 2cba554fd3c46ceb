#include "system/network.h"

#include "engine/context.h"
#include "engine/files/file_device.h"

bool http_is_url(const char* name) { return device_name_has_prefix(name, "http:"); }

bool ftp_is_url(const char* name) { return device_name_has_prefix(name, "ftp:"); }

value_cell http_open_url(script_context*, const char*, bool, bool) { return NULL_HANDLE; }

value_cell ftp_open_url(script_context*, const char*, bool, bool) { return NULL_HANDLE; }

uint32_t wininet_read(int64_t, void*, uint32_t) { return 0; }

uint32_t wininet_write(int64_t, const void*, uint32_t) { return 0; }

int64_t wininet_seek(int64_t, int64_t, int, int64_t) { return 0; }

void http_close_session(script_context* ctx) {
    if (!ctx) return;
    ctx->http_connection = nullptr;
    ctx->http_session = nullptr;
}

void ftp_close_session(script_context* ctx) {
    if (!ctx) return;
    ctx->ftp_connection = nullptr;
    ctx->ftp_session = nullptr;
}
