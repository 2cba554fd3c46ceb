/*
 * Shows an open or save dialog by asking the desktop portal over D-Bus and blocks the calling
 * thread until there is an answer. portal_file_dialog first gets the table of GLib functions,
 * opens its own bus connection and makes sure that a file chooser is there. It then subscribes to
 * the answer, sends the request and runs a private main context. The signal and timer callbacks
 * meet that loop in one Wait object, which they mark as ended. Last, the reply is turned back into
 * local paths and a filter number. The order matters: context, subscriptions, call, wait,
 * unsubscribe, drain.
 */
#include "platform/portal_file_chooser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gio_library.h"
#include "platform/library_symbols.h"

namespace plat {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* CHOOSER = "org.freedesktop.portal.FileChooser";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
// How long the bus may take to say whether it has a file chooser (it may start the
// portal first), and the portal to hand back its request.
constexpr int PROBE_TIMEOUT_MS = 5000;
// Covers only the handing back of the request's handle. The wait for the person's choice, which
// comes after it, has no time limit.
constexpr int CALL_TIMEOUT_MS = 10000;

// The GIO and GLib functions used here, looked up at run time. The headers give only the types
// through decltype, so a call with the wrong arguments still fails to compile although nothing
// here calls the libraries by their linked names. The base table supplies free, error_free and
// object_unref.
struct DbusApi {
    const GioLibrary* base;
    decltype(&::g_dbus_address_escape_value) address_escape_value;
    decltype(&::g_dbus_connection_new_for_address_sync) connection_new_for_address_sync;
    decltype(&::g_dbus_connection_get_unique_name) connection_get_unique_name;
    decltype(&::g_dbus_connection_call_sync) connection_call_sync;
    decltype(&::g_dbus_connection_signal_subscribe) signal_subscribe;
    decltype(&::g_dbus_connection_signal_unsubscribe) signal_unsubscribe;
    decltype(&::g_dbus_connection_is_closed) connection_is_closed;
    decltype(&::g_dbus_connection_close_sync) connection_close_sync;
    decltype(&::g_main_context_new) main_context_new;
    decltype(&::g_main_context_push_thread_default) main_context_push_thread_default;
    decltype(&::g_main_context_pop_thread_default) main_context_pop_thread_default;
    decltype(&::g_main_context_iteration) main_context_iteration;
    decltype(&::g_main_context_unref) main_context_unref;
    decltype(&::g_timeout_source_new) timeout_source_new;
    decltype(&::g_source_set_callback) source_set_callback;
    decltype(&::g_source_attach) source_attach;
    decltype(&::g_source_destroy) source_destroy;
    decltype(&::g_source_unref) source_unref;
    decltype(&::g_variant_new_string) variant_new_string;
    decltype(&::g_variant_new_boolean) variant_new_boolean;
    decltype(&::g_variant_new_uint32) variant_new_uint32;
    decltype(&::g_variant_new_bytestring) variant_new_bytestring;
    decltype(&::g_variant_new_variant) variant_new_variant;
    decltype(&::g_variant_new_dict_entry) variant_new_dict_entry;
    decltype(&::g_variant_new_array) variant_new_array;
    decltype(&::g_variant_new_tuple) variant_new_tuple;
    decltype(&::g_variant_ref_sink) variant_ref_sink;
    decltype(&::g_variant_unref) variant_unref;
    decltype(&::g_variant_is_of_type) variant_is_of_type;
    decltype(&::g_variant_n_children) variant_n_children;
    decltype(&::g_variant_get_child_value) variant_get_child_value;
    decltype(&::g_variant_get_string) variant_get_string;
    decltype(&::g_variant_get_uint32) variant_get_uint32;
    decltype(&::g_variant_lookup_value) variant_lookup_value;
    decltype(&::g_filename_from_uri) filename_from_uri;
};

// Filled once by load_all. Variant's destructor reads this table directly, so a Variant that holds
// a value may exist only after dbus() has returned non-null.
DbusApi api;
bool loaded = false;

// Fills the table and reports whether every function was found. Each lookup stands to the left of
// "&& ok", so it runs even after an earlier one has failed, while a single miss still makes the
// final result false.
bool load_all() {
    api.base = gio_library();
    if (!api.base) return false;
    void* gio = api.base->gio;
    void* glib = api.base->glib;
    bool ok = true;
    ok = library_take(gio, "g_dbus_address_escape_value", &api.address_escape_value) && ok;
    ok = library_take(gio, "g_dbus_connection_new_for_address_sync", &api.connection_new_for_address_sync) && ok;
    ok = library_take(gio, "g_dbus_connection_get_unique_name", &api.connection_get_unique_name) && ok;
    ok = library_take(gio, "g_dbus_connection_call_sync", &api.connection_call_sync) && ok;
    ok = library_take(gio, "g_dbus_connection_signal_subscribe", &api.signal_subscribe) && ok;
    ok = library_take(gio, "g_dbus_connection_signal_unsubscribe", &api.signal_unsubscribe) && ok;
    ok = library_take(gio, "g_dbus_connection_is_closed", &api.connection_is_closed) && ok;
    ok = library_take(gio, "g_dbus_connection_close_sync", &api.connection_close_sync) && ok;
    ok = library_take(glib, "g_main_context_new", &api.main_context_new) && ok;
    ok = library_take(glib, "g_main_context_push_thread_default", &api.main_context_push_thread_default) && ok;
    ok = library_take(glib, "g_main_context_pop_thread_default", &api.main_context_pop_thread_default) && ok;
    ok = library_take(glib, "g_main_context_iteration", &api.main_context_iteration) && ok;
    ok = library_take(glib, "g_main_context_unref", &api.main_context_unref) && ok;
    ok = library_take(glib, "g_timeout_source_new", &api.timeout_source_new) && ok;
    ok = library_take(glib, "g_source_set_callback", &api.source_set_callback) && ok;
    ok = library_take(glib, "g_source_attach", &api.source_attach) && ok;
    ok = library_take(glib, "g_source_destroy", &api.source_destroy) && ok;
    ok = library_take(glib, "g_source_unref", &api.source_unref) && ok;
    ok = library_take(glib, "g_variant_new_string", &api.variant_new_string) && ok;
    ok = library_take(glib, "g_variant_new_boolean", &api.variant_new_boolean) && ok;
    ok = library_take(glib, "g_variant_new_uint32", &api.variant_new_uint32) && ok;
    ok = library_take(glib, "g_variant_new_bytestring", &api.variant_new_bytestring) && ok;
    ok = library_take(glib, "g_variant_new_variant", &api.variant_new_variant) && ok;
    ok = library_take(glib, "g_variant_new_dict_entry", &api.variant_new_dict_entry) && ok;
    ok = library_take(glib, "g_variant_new_array", &api.variant_new_array) && ok;
    ok = library_take(glib, "g_variant_new_tuple", &api.variant_new_tuple) && ok;
    ok = library_take(glib, "g_variant_ref_sink", &api.variant_ref_sink) && ok;
    ok = library_take(glib, "g_variant_unref", &api.variant_unref) && ok;
    ok = library_take(glib, "g_variant_is_of_type", &api.variant_is_of_type) && ok;
    ok = library_take(glib, "g_variant_n_children", &api.variant_n_children) && ok;
    ok = library_take(glib, "g_variant_get_child_value", &api.variant_get_child_value) && ok;
    ok = library_take(glib, "g_variant_get_string", &api.variant_get_string) && ok;
    ok = library_take(glib, "g_variant_get_uint32", &api.variant_get_uint32) && ok;
    ok = library_take(glib, "g_variant_lookup_value", &api.variant_lookup_value) && ok;
    ok = library_take(glib, "g_filename_from_uri", &api.filename_from_uri) && ok;
    return ok;
}

// Loads the table on the first call, from whichever thread comes first; other threads wait in
// call_once until it is done. A failure is remembered as well, so later calls return null without
// trying again.
const DbusApi* dbus() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

// A GVariant type from its type string (what G_VARIANT_TYPE does without checks).
const GVariantType* vtype(const char* s) { return reinterpret_cast<const GVariantType*>(s); }

// Owns one (sunk) GVariant reference.
struct Variant {
    GVariant* v = nullptr;
    // Takes over the caller's reference without adding one. That fits calls which hand back an
    // owned reference, such as variant_get_child_value and variant_lookup_value. Copying is
    // deleted because two owners would release the same reference twice.
    explicit Variant(GVariant* value) : v(value) {}
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() {
        if (v) api.variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

// The session bus address: the environment's, else the user's standard socket. No
// bus is started when there is none.
std::string session_address(const DbusApi& g) {
    // An empty variable counts as unset, here and for the runtime folder below.
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env) return env;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return std::string();
    std::string socket = std::string(run) + "/bus";
    struct stat st;
    // Checks that the path exists and is a socket, so a stale ordinary file of that name does not
    // lead to a connection attempt.
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::string();
    // D-Bus addresses give characters such as ',' and ';' a meaning of their own, so the path is
    // escaped before it becomes part of one. The escaped text belongs to GLib and is freed once it
    // has been copied.
    gchar* escaped = g.address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g.base->free(escaped);
    return address;
}

// A private connection to the session bus, closed when it goes.
struct Connection {
    // A reference to the process-wide table. The pointer below stays null when there is no address
    // or the connection fails, so users must test it before making a call.
    const DbusApi& g;
    GDBusConnection* c = nullptr;
    explicit Connection(const DbusApi& api_) : g(api_) {
        std::string address = session_address(g);
        if (address.empty()) return;
        GError* error = nullptr;
        // The first flag makes this side the authenticating client. The second makes GIO say Hello
        // to the bus, which is how the connection gets the unique name that request_path needs
        // later.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        c = g.connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        if (error) g.base->error_free(error);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (!c) return;
        // Closing is harmless to other users of the bus in this process because this connection is
        // not the shared one that g_bus_get hands out.
        g.connection_close_sync(c, nullptr, nullptr);
        g.base->object_unref(c);
    }
};

// A method call's reply, or null (the error is dropped: every failure means "no
// portal" or "no answer").
GVariant* call(const DbusApi& g, GDBusConnection* c, const char* dest, const char* object, const char* iface,
               const char* method, GVariant* params, const char* reply_type, int timeout_ms) {
    // A floating params value is consumed by the call, so callers never release it. A reply whose
    // type differs from reply_type counts as an error and gives null, which lets callers take
    // children out of a reply without checking its shape again.
    GError* error = nullptr;
    GVariant* reply = g.connection_call_sync(c, dest, object, iface, method, params, vtype(reply_type),
                                             G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    if (error) g.base->error_free(error);
    return reply;
}

// The unique name of the portal when the bus has one with a file chooser (asking may
// start the portal); empty otherwise.
std::string file_chooser_owner(const DbusApi& g, GDBusConnection* c) {
    // Asks for a property of the chooser interface itself, because a portal may be running without
    // offering a file chooser. The version number is not used; getting a reply is the test.
    GVariant* params[] = {g.variant_new_string(CHOOSER), g.variant_new_string("version")};
    Variant reply(call(g, c, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                       g.variant_new_tuple(params, 2), "(v)", PROBE_TIMEOUT_MS));
    if (!reply) return std::string();
    // Asked second because GetNameOwner does not start a service: the property call above has by
    // now started the portal if it could be started.
    GVariant* name[] = {g.variant_new_string(PORTAL_NAME)};
    Variant owner(call(g, c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetNameOwner", g.variant_new_tuple(name, 1), "(s)", PROBE_TIMEOUT_MS));
    if (!owner) return std::string();
    Variant text(g.variant_get_child_value(owner.v, 0));
    return g.variant_get_string(text.v, nullptr);
}

// One {sv} entry of an options dictionary. The value may be floating: the variant wrapped around
// it takes it over, and the entry takes over that variant, so there is nothing for the caller to
// release.
GVariant* entry(const DbusApi& g, const char* key, GVariant* value) {
    return g.variant_new_dict_entry(g.variant_new_string(key), g.variant_new_variant(value));
}

// One filter as the portal takes it: (name, [(0, glob)...]).
GVariant* portal_filter(const DbusApi& g, const std::string& name, const std::vector<std::string>& globs) {
    // For the name "Images" and the globs *.png and *.jpg the result is ("Images", [(0, "*.png"),
    // (0, "*.jpg")]). The array's element type is given explicitly, as GLib cannot infer it from
    // an empty list.
    std::vector<GVariant*> rules;
    for (const std::string& glob : globs) {
        GVariant* pair[] = {g.variant_new_uint32(0), g.variant_new_string(glob.c_str())};
        rules.push_back(g.variant_new_tuple(pair, 2));
    }
    GVariant* fields[] = {g.variant_new_string(name.c_str()),
                          g.variant_new_array(vtype("(us)"), rules.data(), rules.size())};
    return g.variant_new_tuple(fields, 2);
}

// A filter as it is sent to the portal. Because filters without patterns are dropped, its position
// in the list may differ from index, and answers must be numbered by index.
struct Filter {
    std::string name;
    std::vector<std::string> globs;
    size_t index;  // in the request's filters
};

// The request's filters that hold a pattern.
std::vector<Filter> portal_filters(const FileDialogRequest& request) {
    std::vector<Filter> out;
    for (size_t k = 0; k < request.filters.size(); k++) {
        const auto& [description, patterns] = request.filters[k];
        // A filter without a description shows its pattern text as its name. With two request
        // filters of which the first has no pattern, the list holds one entry with index 1, later
        // reported as filter number 2.
        Filter f{description.empty() ? patterns : description, file_dialog_patterns(patterns), k};
        if (!f.globs.empty()) out.push_back(std::move(f));
    }
    return out;
}

// The options of the request: title aside, everything the portal is told.
GVariant* portal_options(const DbusApi& g, const FileDialogRequest& request, const std::string& token,
                         const std::vector<Filter>& filters, size_t first) {
    // Everything pushed here is floating and is taken over by the array built at the end, so the
    // early parts need no release of their own.
    std::vector<GVariant*> opts;
    // The portal builds the request's object path from this token, which is what allows
    // request_path to work out the path before the call is made.
    opts.push_back(entry(g, "handle_token", g.variant_new_string(token.c_str())));
    opts.push_back(entry(g, "accept_label", g.variant_new_string(request.save ? "_Save" : "_Open")));
    opts.push_back(entry(g, "modal", g.variant_new_boolean(TRUE)));
    // Only the open dialog takes this option, so it is left out when saving.
    if (!request.save) opts.push_back(entry(g, "multiple", g.variant_new_boolean(request.multiple)));
    if (!filters.empty()) {
        std::vector<GVariant*> list;
        for (const Filter& f : filters) list.push_back(portal_filter(g, f.name, f.globs));
        opts.push_back(entry(g, "filters", g.variant_new_array(vtype("(sa(us))"), list.data(), list.size())));
        // The portal wants the current filter to be one of those listed. When the requested one
        // was dropped for having no pattern, the first listed filter takes its place. It is built
        // afresh by portal_filter because the list has already taken over the earlier value.
        const Filter* f = &filters[0];
        for (const Filter& each : filters)
            if (each.index == first) f = &each;
        opts.push_back(entry(g, "current_filter", portal_filter(g, f->name, f->globs)));
    }
    // The start folder: the name's own when it has one, else the request's.
    std::string name = request.initial_name, folder = request.initial_dir;
    // "/tmp/a.txt" gives the folder "/tmp" and the name "a.txt". "/a.txt" gives "/" instead of an
    // empty folder, and "docs/" gives "docs" with no name, so no current_name is sent.
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        folder = slash == 0 ? "/" : name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    // Sent as bytes with a closing zero, the form the portal expects for paths, since a file name
    // need not be valid UTF-8 as a D-Bus string must be.
    if (!folder.empty()) opts.push_back(entry(g, "current_folder", g.variant_new_bytestring(folder.c_str())));
    if (request.save && !name.empty()) opts.push_back(entry(g, "current_name", g.variant_new_string(name.c_str())));
    return g.variant_new_array(vtype("{sv}"), opts.data(), opts.size());
}

// The portal's request path for a handle token: the sender's unique name without its
// ':' and with '.' as '_'.
std::string request_path(const char* unique_name, const std::string& token) {
    // For the unique name ":1.42" and the token "lumora77_1" the path ends in
    // "/request/1_42/lumora77_1". Object paths allow neither ':' nor '.', hence the changes. A
    // null name is treated as empty.
    std::string sender = unique_name ? unique_name : "";
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

// What the wait has seen: the Response signal's parameters, or the portal or the bus
// going away.
struct Wait {
    // The callbacks get a pointer to this object, which lives on the stack of portal_file_dialog.
    // Both subscriptions and the timer must therefore be gone before that function returns.
    const DbusApi* g;
    GDBusConnection* c;
    std::string portal;            // the portal's unique name: only it may answer
    GVariant* response = nullptr;  // (ua{sv}), owned
    // Ends the loop in wait_for_response. When it is set while response is still null, the portal
    // or the bus went away without an answer.
    bool ended = false;
};

// Accepts the first well-formed answer from the portal's unique name and ignores anything else.
// Testing ended first keeps a second signal from overwriting response, which would leak the
// reference already held.
void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer user) {
    auto* w = static_cast<Wait*>(user);
    if (w->ended || !sender || w->portal != sender || !w->g->variant_is_of_type(params, vtype("(ua{sv})"))) return;
    // GIO owns the parameters only for the length of the callback, so a reference is taken here;
    // portal_file_dialog releases it after reading the results.
    w->response = w->g->variant_ref_sink(params);
    w->ended = true;
}

// Handles NameOwnerChanged, whose three strings are the name, the old owner and the new owner. The
// subscription already limits it to the portal's well-known name.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer user) {
    auto* w = static_cast<Wait*>(user);
    if (!w->g->variant_is_of_type(params, vtype("(sss)"))) return;
    // The portal gone (or restarted, which forgets its requests): no answer will come.
    Variant new_owner(w->g->variant_get_child_value(params, 2));
    // A portal that quit has an empty new owner and a restarted one has a new unique name. Neither
    // equals the remembered name, so both end the wait.
    if (w->portal != w->g->variant_get_string(new_owner.v, nullptr)) w->ended = true;
}

// Looks for a closed connection, since after that no signal can arrive to end the wait. Returning
// G_SOURCE_CONTINUE keeps the timer running until wait_for_response destroys it.
gboolean on_tick(gpointer user) {
    auto* w = static_cast<Wait*>(user);
    if (w->g->connection_is_closed(w->c)) w->ended = true;
    return G_SOURCE_CONTINUE;
}

// The chosen files of a successful answer, and the filter they were chosen with.
void read_results(const DbusApi& g, GVariant* results, const std::vector<Filter>& filters, size_t first,
                  const FileDialogRequest& request, FileDialogAnswer* answer) {
    // The filter number counts from 1, so the request's filter 0 is reported as 1. This value
    // stands unless the portal names a filter that matches one that was sent.
    answer->filter_index = static_cast<int>(first) + 1;
    // The lookup gives null when the key is missing or has another type, and the paths are then
    // left as they are.
    if (Variant uris{g.variant_lookup_value(results, "uris", vtype("as"))}) {
        size_t n = g.variant_n_children(uris.v);
        for (size_t k = 0; k < n; k++) {
            Variant uri(g.variant_get_child_value(uris.v, k));
            gchar* path = g.filename_from_uri(g.variant_get_string(uri.v, nullptr), nullptr, nullptr);
            if (!path) continue;  // not a local file
            answer->paths.emplace_back(path);
            g.base->free(path);
            // Comes after the check for a local file, so a single choice takes the first address
            // that converts to a path, not simply the first in the list.
            if (!request.multiple) break;
        }
    }
    // The portal returns the filter's contents and not a position, so the filter has to be found
    // again by comparing.
    if (Variant chosen{g.variant_lookup_value(results, "current_filter", vtype("(sa(us))"))}) {
        Variant name(g.variant_get_child_value(chosen.v, 0));
        Variant rules(g.variant_get_child_value(chosen.v, 1));
        std::vector<std::string> globs;
        for (size_t k = 0, n = g.variant_n_children(rules.v); k < n; k++) {
            Variant rule(g.variant_get_child_value(rules.v, k));
            Variant kind(g.variant_get_child_value(rule.v, 0));
            Variant text(g.variant_get_child_value(rule.v, 1));
            // Kind 0 is a glob pattern, the only kind portal_filter sends; rules of other kinds
            // are left out of the comparison.
            if (g.variant_get_uint32(kind.v) == 0) globs.emplace_back(g.variant_get_string(text.v, nullptr));
        }
        std::string label = g.variant_get_string(name.v, nullptr);
        // Name and globs must both be equal, in the same order, because two filters may share a
        // name. Of exact duplicates the first wins. The stored index is used, so a filter with
        // index 2 is reported as 3 whatever its place in this list.
        for (const Filter& f : filters)
            if (f.name == label && f.globs == globs) {
                answer->filter_index = static_cast<int>(f.index) + 1;
                break;
            }
    }
}

// Runs the main context of the calling thread until the wait ends.
void wait_for_response(const DbusApi& g, GMainContext* context, Wait* w) {
    // Each iteration of the loop below blocks until something happens, and neither subscription
    // reports a lost connection. The timer wakes the loop about four times a second so that
    // on_tick can notice it.
    GSource* tick = g.timeout_source_new(250);
    g.source_set_callback(tick, on_tick, w, nullptr);
    g.source_attach(tick, context);
    while (!w->ended) g.main_context_iteration(context, TRUE);
    // Destroying detaches the timer from the context, so it can no longer fire with w; the unref
    // then drops the reference that creating it gave.
    g.source_destroy(tick);
    g.source_unref(tick);
}

}  // namespace

// Returns nullopt until the portal has handed back a request. From then on it returns an answer,
// even when the portal vanishes or reports a failure; such an answer has no paths, just as after a
// cancel.
std::optional<FileDialogAnswer> portal_file_dialog(const FileDialogRequest& request) {
    const DbusApi* gp = dbus();
    if (!gp) return std::nullopt;
    const DbusApi& g = *gp;
    Connection bus(g);
    // Copied into a string because it is needed for the whole dialog: as the sender to subscribe
    // to and as the name the callbacks compare with.
    std::string owner = bus.c ? file_chooser_owner(g, bus.c) : std::string();
    if (owner.empty()) return std::nullopt;

    // Signals for this request arrive in a main context of our own, run only here.
    GMainContext* context = g.main_context_new();
    // GIO delivers a subscription's signals to the context that was the thread's default when the
    // subscription was made. The push must therefore come before both subscriptions, or the loop
    // would never see them.
    g.main_context_push_thread_default(context);

    // The counter keeps the tokens of dialogs in this process apart, also when threads open them
    // at once, and the process id is added to it. The first token of process 77 is "lumora77_1",
    // which uses only characters allowed in an object path.
    static std::atomic<unsigned> serial{0};
    std::string token = "lumora" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    std::string path = request_path(g.connection_get_unique_name(bus.c), token);
    Wait w{&g, bus.c, owner};
    // Subscribed before the call, so that an answer sent at once is not missed; by the
    // portal's unique name, which the connection can match without first asking the
    // bus who owns the portal's name.
    guint response_id = g.signal_subscribe(bus.c, owner.c_str(), REQUEST, "Response", path.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_response, &w, nullptr);
    // Without this subscription, a portal that crashed while its dialog was open would leave the
    // wait below running on.
    guint owner_id = g.signal_subscribe(bus.c, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                        "/org/freedesktop/DBus", PORTAL_NAME, G_DBUS_SIGNAL_FLAGS_NONE,
                                        on_owner_changed, &w, nullptr);

    std::vector<Filter> filters = portal_filters(request);
    size_t first = file_dialog_first_filter(request);
    GVariant* params[] = {g.variant_new_string(""), g.variant_new_string(request.title.c_str()),
                          portal_options(g, request, token, filters, first)};
    // Returns as soon as the portal has accepted the request, not when the person has chosen. The
    // reply holds only the request's object path; the choice comes later in the Response signal.
    Variant handle(call(g, bus.c, PORTAL_NAME, PORTAL_PATH, CHOOSER, request.save ? "SaveFile" : "OpenFile", g.variant_new_tuple(params, 3),
                        "(o)", CALL_TIMEOUT_MS));
    std::optional<FileDialogAnswer> result;
    if (handle) {
        Variant returned(g.variant_get_child_value(handle.v, 0));
        const char* returned_path = g.variant_get_string(returned.v, nullptr);
        if (path != returned_path) {
            // A portal that names its requests its own way.
            g.signal_unsubscribe(bus.c, response_id);
            response_id = g.signal_subscribe(bus.c, owner.c_str(), REQUEST, "Response", returned_path, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_response, &w, nullptr);
        }
        wait_for_response(g, context, &w);
        FileDialogAnswer answer;
        // Set here as well as in read_results, so that a cancelled or lost dialog still carries
        // the filter number it started with.
        answer.filter_index = static_cast<int>(first) + 1;
        if (w.response) {
            Variant code(g.variant_get_child_value(w.response, 0));
            Variant results(g.variant_get_child_value(w.response, 1));
            // Code 0 means that the person confirmed. Other codes mean a cancel or a failure, and
            // the paths then stay empty.
            if (g.variant_get_uint32(code.v) == 0) read_results(g, results.v, filters, first, request, &answer);
            g.variant_unref(w.response);
        }
        file_dialog_add_extension(request, &answer);
        result = std::move(answer);
    }
    // Unsubscribing comes before the draining loop, so that a late signal handled there no longer
    // reaches a callback with w.
    g.signal_unsubscribe(bus.c, response_id);
    g.signal_unsubscribe(bus.c, owner_id);
    // Signals still queued for this context are dropped with it.
    while (g.main_context_iteration(context, FALSE)) {
    }
    // The context must be popped on the thread that pushed it, and before its last reference is
    // dropped. The connection closes only afterwards, when bus goes out of scope.
    g.main_context_pop_thread_default(context);
    g.main_context_unref(context);
    return result;
}

}  // namespace plat
