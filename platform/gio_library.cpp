/*
 * Opens three shared libraries and takes three functions from them on the first call; the outcome
 * is remembered, so after a failure later calls return null without another try.
 */
#include "platform/gio_library.h"

#include <mutex>

#include "platform/library_symbols.h"

namespace plat {

namespace {

GioLibrary lib;
bool loaded = false;

bool load() {
    lib.gio = library_open("libgio-2.0.so.0");
    lib.glib = library_open("libglib-2.0.so.0");
    lib.gobject = library_open("libgobject-2.0.so.0");
    if (!lib.gio || !lib.glib || !lib.gobject) return false;
    bool ok = library_take(lib.glib, "g_free", &lib.free);
    // Calling before `&& ok` fills this pointer even after an earlier miss.
    ok = library_take(lib.glib, "g_error_free", &lib.error_free) && ok;
    ok = library_take(lib.gobject, "g_object_unref", &lib.object_unref) && ok;
    return ok;
}

}  // namespace

const GioLibrary* gio_library() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load(); });
    return loaded ? &lib : nullptr;
}

}  // namespace plat
