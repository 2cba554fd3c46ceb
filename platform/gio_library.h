// GLib, GObject and GIO, opened on first use for the platform units that call them
// (desktop settings, the shell): the libraries, and the few calls every user needs.
#pragma once

#include <gio/gio.h>

namespace plat {

struct GioLibrary {
    void* gio;
    void* glib;
    void* gobject;
    decltype(&::g_free) free;
    decltype(&::g_error_free) error_free;
    decltype(&::g_object_unref) object_unref;
};

// The three libraries, opened once for the process; null when one of them or one of
// the shared calls is missing.
const GioLibrary* gio_library();

}  // namespace plat
