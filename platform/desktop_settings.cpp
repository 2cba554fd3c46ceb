/*
 * Writes the desktop background through GSettings, using GIO functions looked up once on first
 * use. The schema and its keys are checked before a settings object is made, because GLib ends the
 * process when asked for a schema or key that does not exist.
 */
#include "platform/desktop_settings.h"


#include <mutex>
#include <string>

#include "platform/gio_library.h"
#include "platform/library_symbols.h"

namespace plat {

namespace {

struct GioApi {
    const GioLibrary* base;  // the libraries and the calls every user needs
    decltype(&::g_settings_schema_source_get_default) schema_source_get_default;
    decltype(&::g_settings_schema_source_lookup) schema_source_lookup;
    decltype(&::g_settings_schema_has_key) schema_has_key;
    decltype(&::g_settings_schema_unref) schema_unref;
    decltype(&::g_settings_new_full) settings_new_full;
    decltype(&::g_settings_set_string) settings_set_string;
    decltype(&::g_settings_sync) settings_sync;
    decltype(&::g_filename_to_uri) filename_to_uri;
};

GioApi api;
bool loaded = false;

bool load_all() {
    // The libraries come from the shared loader; only the extra calls needed here are looked up in
    // them.
    api.base = gio_library();
    if (!api.base) return false;
    void* gio = api.base->gio;
    void* glib = api.base->glib;
    bool ok = true;
    ok = library_take(gio, "g_settings_schema_source_get_default", &api.schema_source_get_default) && ok;
    ok = library_take(gio, "g_settings_schema_source_lookup", &api.schema_source_lookup) && ok;
    ok = library_take(gio, "g_settings_schema_has_key", &api.schema_has_key) && ok;
    ok = library_take(gio, "g_settings_schema_unref", &api.schema_unref) && ok;
    ok = library_take(gio, "g_settings_new_full", &api.settings_new_full) && ok;
    ok = library_take(gio, "g_settings_set_string", &api.settings_set_string) && ok;
    ok = library_take(gio, "g_settings_sync", &api.settings_sync) && ok;
    ok = library_take(glib, "g_filename_to_uri", &api.filename_to_uri) && ok;
    return ok;
}

const GioApi* gio() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

}  // namespace

bool desktop_set_wallpaper(const char* path, bool tile) {
    const GioApi* g = gio();
    if (!g) return false;
    GSettingsSchemaSource* source = g->schema_source_get_default();
    // TRUE extends the search to the parent schema sources. Null means the schema is not
    // installed.
    GSettingsSchema* schema = source ? g->schema_source_lookup(source, "org.gnome.desktop.background", TRUE) : nullptr;
    if (!schema) return false;
    bool ok = g->schema_has_key(schema, "picture-uri") && g->schema_has_key(schema, "picture-options");
    std::string uri;
    if (ok && path && *path) {
        // GLib gives null for a path it cannot turn into a URI, such as a relative one; then
        // nothing is written.
        gchar* u = g->filename_to_uri(path, nullptr, nullptr);
        if (u) {
            uri = u;
            g->base->free(u);
        } else {
            ok = false;
        }
    }
    if (ok) {
        GSettings* s = g->settings_new_full(schema, nullptr, nullptr);
        // An empty URI selects "none", whatever tile says.
        const char* options = uri.empty() ? "none" : tile ? "wallpaper" : "centered";
        // A refused first write skips the second one.
        ok = g->settings_set_string(s, "picture-uri", uri.c_str()) &&
             g->settings_set_string(s, "picture-options", options);
        // The dark-style key is absent from some versions of the schema, so it is optional and its
        // result does not count.
        if (ok && g->schema_has_key(schema, "picture-uri-dark"))
            g->settings_set_string(s, "picture-uri-dark", uri.c_str());
        // GSettings writes in the background; this waits until the changes are out, so that a
        // process ending soon after does not lose them.
        g->settings_sync();
        g->base->object_unref(s);
    }
    // The lookup gave a reference of its own, which every path past the null check releases here.
    g->schema_unref(schema);
    return ok;
}

}  // namespace plat
