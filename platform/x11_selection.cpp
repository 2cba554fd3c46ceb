/*
 * Speaks the X selection protocol through Xlib functions looked up at run time, with one static
 * Selection holding the connection, the offered forms and the transfers under way. An offer only
 * stores the forms and takes ownership; the bytes move later, when handle sees another program's
 * request or its deletion of a part. A fetch works the other way: convert asks the owner for one
 * target, waits, and passes events it has no use for to handle, so that the program's own offer is
 * still served meanwhile. The functions that may open the connection do so through
 * x11_selection_ready, while x11_selection_serve works only once it is open. The shared state has
 * no lock, hence the single thread.
 */
#include "platform/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/library_symbols.h"

namespace plat {

namespace {

// The types come from the Xlib declarations, so calls through the pointers are checked like direct
// calls, while naming a function inside decltype makes no reference to its symbol.
struct XlibApi {
    decltype(&::XOpenDisplay) OpenDisplay;
    decltype(&::XCreateSimpleWindow) CreateSimpleWindow;
    decltype(&::XInternAtom) InternAtom;
    decltype(&::XSetSelectionOwner) SetSelectionOwner;
    decltype(&::XGetSelectionOwner) GetSelectionOwner;
    decltype(&::XConvertSelection) ConvertSelection;
    decltype(&::XChangeProperty) ChangeProperty;
    decltype(&::XGetWindowProperty) GetWindowProperty;
    decltype(&::XDeleteProperty) DeleteProperty;
    decltype(&::XSendEvent) SendEvent;
    decltype(&::XSelectInput) SelectInput;
    decltype(&::XPending) Pending;
    decltype(&::XNextEvent) NextEvent;
    decltype(&::XFlush) Flush;
    decltype(&::XFree) Free;
    decltype(&::XMaxRequestSize) MaxRequestSize;
    decltype(&::XConnectionNumber) Connection;
};

// The most bytes a picture taken from another program may have.
constexpr size_t FETCH_LIMIT = size_t{512} << 20;
// How long another program has for each answer.
constexpr auto ANSWER_TIME = std::chrono::seconds(2);
// A transfer in parts that the requestor stops taking is given up after this.
constexpr auto TRANSFER_IDLE = std::chrono::seconds(10);

// A form sent in parts (the INCR protocol) to a program that asked for it.
struct Transfer {
    ::Window requestor;
    // The requestor window and this property together identify the transfer; the type is the
    // target asked for and goes out with each part.
    Atom property, type;
    // Shared with the offered form, so the bytes outlive the offer when the selection is lost or
    // replaced halfway through.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // Bytes written so far. Once this equals the size, the next part is the empty one that ends
    // the transfer.
    size_t sent;
    std::chrono::steady_clock::time_point last;
};

// `tried` is kept apart from `ok` so that a failed opening is remembered and not repeated on each
// call.
struct Selection {
    bool tried = false, ok = false;
    XlibApi x{};
    ::Display* d = nullptr;
    ::Window window = 0;
    // `property` is where owners put their answers on the own window; `timestamp` serves both as a
    // target and as the property changed to learn the server's time.
    Atom clipboard = 0, targets = 0, timestamp = 0, incr = 0, property = 0, atom = 0, integer = 0;
    size_t chunk = 0;  // the most bytes one property change carries
    std::vector<SelectionForm> forms;
    // The program's own view, which lags behind the server until the SelectionClear event is
    // handled.
    bool owned = false;
    // The server time given when taking the selection, handed to programs that ask for the
    // TIMESTAMP target.
    Time owned_since = CurrentTime;
    std::vector<Transfer> transfers;
};

Selection& state() {
    static Selection s;
    return s;
}

void handle(Selection& s, const XEvent& e);

// Each lookup stands before `&& ok`, so it runs even after an earlier one failed, and a single
// failure still makes the result false. The pointers may be used only after true.
bool load(XlibApi& x) {
    void* lib = library_open("libX11.so.6");
    if (!lib) return false;
    bool ok = true;
    ok = library_take(lib, "XOpenDisplay", &x.OpenDisplay) && ok;
    ok = library_take(lib, "XCreateSimpleWindow", &x.CreateSimpleWindow) && ok;
    ok = library_take(lib, "XInternAtom", &x.InternAtom) && ok;
    ok = library_take(lib, "XSetSelectionOwner", &x.SetSelectionOwner) && ok;
    ok = library_take(lib, "XGetSelectionOwner", &x.GetSelectionOwner) && ok;
    ok = library_take(lib, "XConvertSelection", &x.ConvertSelection) && ok;
    ok = library_take(lib, "XChangeProperty", &x.ChangeProperty) && ok;
    ok = library_take(lib, "XGetWindowProperty", &x.GetWindowProperty) && ok;
    ok = library_take(lib, "XDeleteProperty", &x.DeleteProperty) && ok;
    ok = library_take(lib, "XSendEvent", &x.SendEvent) && ok;
    ok = library_take(lib, "XSelectInput", &x.SelectInput) && ok;
    ok = library_take(lib, "XPending", &x.Pending) && ok;
    ok = library_take(lib, "XNextEvent", &x.NextEvent) && ok;
    ok = library_take(lib, "XFlush", &x.Flush) && ok;
    ok = library_take(lib, "XFree", &x.Free) && ok;
    ok = library_take(lib, "XMaxRequestSize", &x.MaxRequestSize) && ok;
    ok = library_take(lib, "XConnectionNumber", &x.Connection) && ok;
    return ok;
}

bool open(Selection& s) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || !load(s.x)) return false;
    s.d = s.x.OpenDisplay(name);
    if (!s.d) return false;
    s.window = s.x.CreateSimpleWindow(s.d, DefaultRootWindow(s.d), 0, 0, 1, 1, 0, 0, 0);
    if (!s.window) return false;
    // Selection events arrive without being asked for, but PropertyNotify does not: server_time
    // and the transfer in parts in convert would run into their deadlines without this mask.
    s.x.SelectInput(s.d, s.window, PropertyChangeMask);
    s.clipboard = s.x.InternAtom(s.d, "CLIPBOARD", False);
    s.targets = s.x.InternAtom(s.d, "TARGETS", False);
    s.timestamp = s.x.InternAtom(s.d, "TIMESTAMP", False);
    s.incr = s.x.InternAtom(s.d, "INCR", False);
    s.property = s.x.InternAtom(s.d, "LUMORA_SELECTION", False);
    s.atom = XA_ATOM;
    s.integer = XA_INTEGER;
    long words = s.x.MaxRequestSize(s.d);
    // The server's limit counts units of 4 bytes, and 1024 bytes are kept back for the request
    // around the data. A limit of 65535 units gives 65535 * 4 - 1024 = 261116 bytes; the floor of
    // 4096 units gives 15360 and keeps the subtraction from going below zero.
    s.chunk = static_cast<size_t>(std::max<long>(words, 4096)) * 4 - 1024;
    s.x.Flush(s.d);
    return true;
}

// Waits for the connection's next event until the deadline; false when none came.
bool next_event(Selection& s, XEvent* e, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Xlib's own queue is looked at before the socket, because events may have been read
        // already and poll would not report them. XPending also sends buffered requests when the
        // queue is empty, so callers need no flush before waiting.
        if (s.x.Pending(s.d) > 0) {
            s.x.NextEvent(s.d, e);
            return true;
        }
        // The cast drops fractions, so less than one millisecond left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Waits in slices of at most 50 ms: with 300 ms left, it sleeps up to 50 and then looks at
        // the queue and the clock again.
        pollfd fd{s.x.Connection(s.d), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
}

// The server's time now, from a change of a property of the own window.
Time server_time(Selection& s) {
    unsigned char none = 0;
    // Appending zero bytes leaves the property's value alone, yet the server still reports the
    // change, and that event carries its time.
    s.x.ChangeProperty(s.d, s.window, s.timestamp, s.integer, 8, PropModeAppend, &none, 0);
    auto deadline = std::chrono::steady_clock::now() + ANSWER_TIME;
    XEvent e;
    std::vector<XEvent> others;
    // Stays CurrentTime when no answer comes within the deadline; the server then puts its own
    // time in its place.
    Time t = CurrentTime;
    while (next_event(s, &e, deadline)) {
        if (e.type == PropertyNotify && e.xproperty.window == s.window && e.xproperty.atom == s.timestamp) {
            t = e.xproperty.time;
            break;
        }
        // Events that came in between are set aside and handled in their order of arrival once the
        // wait is over, so none is lost.
        others.push_back(e);
    }
    for (const XEvent& o : others) handle(s, o);
    return t;
}

// Compares atoms, interning each form's type name on the way. The result points into the offered
// forms and holds only until they change; null means that the type is not offered.
const SelectionForm* form_of(const Selection& s, Atom type) {
    for (const SelectionForm& f : s.forms)
        if (s.x.InternAtom(s.d, f.type.c_str(), False) == type) return &f;
    return nullptr;
}

// Each request gets a SelectionNotify, also a refused one, since the requestor waits for it. The
// reply starts with the property None, which means refusal, and a branch names the property only
// after writing the data there.
void answer_request(Selection& s, const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = req.display;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    // Old clients name no property: the target is used for it.
    Atom property = req.property != None ? req.property : req.target;
    if (s.owned && req.selection == s.clipboard && req.owner == s.window) {
        if (req.target == s.targets) {
            // Format 32 data is passed to Xlib as an array of longs, and Atom is an unsigned long,
            // so the list can go as it is. Two offered forms make four entries.
            std::vector<Atom> list{s.targets, s.timestamp};
            for (const SelectionForm& f : s.forms) list.push_back(s.x.InternAtom(s.d, f.type.c_str(), False));
            s.x.ChangeProperty(s.d, req.requestor, property, s.atom, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.xselection.property = property;
        } else if (req.target == s.timestamp) {
            // A long even where that is 64 bits wide, as Xlib reads one for each 32-bit item.
            long t = static_cast<long>(s.owned_since);
            s.x.ChangeProperty(s.d, req.requestor, property, s.integer, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(&t), 1);
            reply.xselection.property = property;
        } else if (const SelectionForm* f = form_of(s, req.target)) {
            const std::vector<uint8_t>& b = *f->bytes;
            if (b.size() <= s.chunk) {
                s.x.ChangeProperty(s.d, req.requestor, property, req.target, 8, PropModeReplace, b.data(),
                                   static_cast<int>(b.size()));
            } else {
                // Too large for one request: announced with its size, then sent in
                // parts as the requestor deletes each one.
                s.x.SelectInput(s.d, req.requestor, PropertyChangeMask);
                // The size announced by INCR is a lower bound, so it may be capped to fit its
                // 32-bit item: 3 GiB are announced as 2147483647.
                long size = static_cast<long>(std::min<size_t>(b.size(), INT32_MAX));
                s.x.ChangeProperty(s.d, req.requestor, property, s.incr, 32, PropModeReplace,
                                   reinterpret_cast<const unsigned char*>(&size), 1);
                // Nothing is sent yet: the first part goes out when the requestor deletes the
                // announcement, which the mask selected on its window above makes visible here.
                s.transfers.push_back({req.requestor, property, req.target, f->bytes, 0,
                                       std::chrono::steady_clock::now()});
            }
            reply.xselection.property = property;
        }
    }
    // With an empty event mask the event goes to the client that created the requestor window.
    s.x.SendEvent(s.d, req.requestor, False, 0, &reply);
}

// The requestor took a part: the next one, and an empty part at the end.
void continue_transfer(Selection& s, const XPropertyEvent& e) {
    // Writing a part raises a PropertyNotify too, with the state PropertyNewValue; only the
    // deletion asks for more.
    if (e.state != PropertyDelete) return;
    for (size_t i = 0; i < s.transfers.size(); i++) {
        Transfer& t = s.transfers[i];
        if (t.requestor != e.window || t.property != e.atom) continue;
        // With a chunk of 261116 and 600000 bytes the parts are 261116, 261116, 77768 and then 0.
        size_t n = std::min(s.chunk, t.bytes->size() - t.sent);
        s.x.ChangeProperty(s.d, t.requestor, t.property, t.type, 8, PropModeReplace, t.bytes->data() + t.sent,
                           static_cast<int>(n));
        t.sent += n;
        t.last = std::chrono::steady_clock::now();
        if (n == 0) {
            s.x.SelectInput(s.d, t.requestor, NoEventMask);
            // This ends the life of `t`, so nothing may use it afterwards.
            s.transfers.erase(s.transfers.begin() + static_cast<ptrdiff_t>(i));
        }
        return;
    }
}

// Takes the events that no waiting loop claimed. Changes to the own window's properties are
// dropped here, as server_time and convert look for those themselves.
void handle(Selection& s, const XEvent& e) {
    switch (e.type) {
    case SelectionRequest: answer_request(s, e.xselectionrequest); break;
    case SelectionClear:
        if (e.xselectionclear.selection == s.clipboard) {
            s.owned = false;
            // Transfers already started go on, since they hold the bytes themselves.
            s.forms.clear();
        }
        break;
    case PropertyNotify:
        if (e.xproperty.window != s.window) continue_transfer(s, e.xproperty);
        break;
    default: break;
    }
}

// Reads and deletes the own window's property: its type and bytes (32-bit items as
// the 32-bit values they carry). False when it is missing or past the limit.
bool take_property(Selection& s, Atom* type, std::vector<uint8_t>* out, size_t limit) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The size first, then everything in one read.
    if (s.x.GetWindowProperty(s.d, s.window, s.property, 0, 0, False, AnyPropertyType, &actual, &format, &items,
                              &after, &data) != Success)
        return false;
    // Xlib may return a buffer even for a read of length zero.
    if (data) s.x.Free(data);
    // A missing property has no type. An empty one has a type and goes on to give true with no
    // bytes, which convert reads as the end of the parts.
    if (actual == None) return false;
    if (after > limit) {
        // Removed unread, so the limit is checked before any of the data is fetched.
        s.x.DeleteProperty(s.d, s.window, s.property);
        return false;
    }
    data = nullptr;
    // The length counts 4-byte units, rounded up: 10 bytes need 3. Reading to the end with True
    // also deletes the property, and that deletion tells a program sending in parts to write the
    // next one.
    if (s.x.GetWindowProperty(s.d, s.window, s.property, 0, static_cast<long>((after + 3) / 4), True, AnyPropertyType,
                              &actual, &format, &items, &after, &data) != Success)
        return false;
    *type = actual;
    out->clear();
    if (data && format == 8) {
        out->assign(data, data + items);
    } else if (data && format == 32) {
        // Xlib hands 32-bit items over as longs.
        const long* v = reinterpret_cast<const long*>(data);
        // Four bytes are kept of each item whatever the width of long, so three atoms become 12
        // bytes.
        for (unsigned long i = 0; i < items; i++) {
            uint32_t w = static_cast<uint32_t>(v[i]);
            out->insert(out->end(), reinterpret_cast<const uint8_t*>(&w), reinterpret_cast<const uint8_t*>(&w) + 4);
        }
    } else if (data && format == 16) {
        const short* v = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < items; i++)
            out->insert(out->end(), reinterpret_cast<const uint8_t*>(v + i), reinterpret_cast<const uint8_t*>(v + i) + 2);
    }
    if (data) s.x.Free(data);
    return true;
}

// Asks the owner for one target and waits for its answer: the bytes, whole also when
// they come in parts.
bool convert(Selection& s, Atom target, std::vector<uint8_t>* out) {
    // Clears away what an earlier, unfinished exchange may have left, so that it isn't read as
    // this answer.
    s.x.DeleteProperty(s.d, s.window, s.property);
    s.x.ConvertSelection(s.d, s.clipboard, target, s.property, s.window, CurrentTime);
    s.x.Flush(s.d);
    auto deadline = std::chrono::steady_clock::now() + ANSWER_TIME;
    XEvent e;
    bool answered = false, got = false;
    while (!answered && next_event(s, &e, deadline)) {
        // The target is compared too, so a late answer to an earlier question about another target
        // doesn't end this wait.
        if (e.type == SelectionNotify && e.xselection.requestor == s.window && e.xselection.target == target) {
            answered = true;
            // None means that the owner refused or cannot give this target.
            got = e.xselection.property != None;
        } else {
            handle(s, e);
        }
    }
    if (!got) return false;
    Atom type = None;
    if (!take_property(s, &type, out, FETCH_LIMIT)) return false;
    if (type != s.incr) return true;
    // In parts: each new value of the property is one, an empty one ends them.
    s.x.Flush(s.d);
    // What was read so far is the announced size and not data. Reading it deleted the property,
    // which started the sender.
    out->clear();
    std::vector<uint8_t> part;
    deadline = std::chrono::steady_clock::now() + ANSWER_TIME;
    while (next_event(s, &e, deadline)) {
        // Deleting the property in take_property raises an event as well; only a new value is a
        // part.
        if (e.type != PropertyNotify || e.xproperty.window != s.window || e.xproperty.atom != s.property ||
            e.xproperty.state != PropertyNewValue) {
            handle(s, e);
            continue;
        }
        // The limit shrinks by what has arrived: after 500 MiB a part may have at most 12 MiB.
        if (!take_property(s, &type, &part, FETCH_LIMIT - out->size())) return false;
        s.x.Flush(s.d);
        if (part.empty()) return true;
        out->insert(out->end(), part.begin(), part.end());
        // Each part gets the full time anew, so a large picture may take longer in all than
        // ANSWER_TIME.
        deadline = std::chrono::steady_clock::now() + ANSWER_TIME;
    }
    // The sender fell silent; `out` may hold the parts received so far and must not be used.
    return false;
}

}  // namespace

bool x11_selection_ready() {
    Selection& s = state();
    if (!s.tried) {
        // Set before the attempt, so one failure lasts for the rest of the run.
        s.tried = true;
        s.ok = open(s);
    }
    return s.ok;
}

void x11_selection_offer(std::vector<SelectionForm> forms) {
    if (!x11_selection_ready()) return;
    Selection& s = state();
    s.forms = std::move(forms);
    s.owned_since = server_time(s);
    s.x.SetSelectionOwner(s.d, s.clipboard, s.window, s.owned_since);
    // The server ignores a claim whose time is older than the last change of owner, and reports no
    // error, so the outcome has to be asked for.
    s.owned = s.x.GetSelectionOwner(s.d, s.clipboard) == s.window;
    if (!s.owned) s.forms.clear();
    s.x.Flush(s.d);
}

bool x11_selection_owned() {
    if (!x11_selection_ready()) return false;
    Selection& s = state();
    // The server is asked as well, because another program may have taken the selection while the
    // event saying so still waits in the queue.
    return s.owned && s.x.GetSelectionOwner(s.d, s.clipboard) == s.window;
}

unsigned long x11_selection_owner() {
    if (!x11_selection_ready()) return 0;
    Selection& s = state();
    return s.x.GetSelectionOwner(s.d, s.clipboard);
}

bool x11_selection_fetch(const std::vector<std::string>& types, unsigned long skip, SelectionForm* out) {
    if (!x11_selection_ready()) return false;
    Selection& s = state();
    ::Window owner = s.x.GetSelectionOwner(s.d, s.clipboard);
    // A `skip` of 0 excludes no window.
    if (owner == None || (skip != 0 && owner == skip)) return false;
    if (owner == s.window) {
        if (!s.owned) return false;
        for (const std::string& t : types)
            for (const SelectionForm& f : s.forms)
                if (f.type == t) {
                    *out = f;
                    return true;
                }
        return false;
    }
    // What the owner offers, when it says; else each type is asked for in turn.
    std::vector<uint8_t> list;
    std::vector<Atom> offered;
    // Each atom takes four bytes here, as take_property packs them; a remainder of fewer than four
    // is ignored.
    if (convert(s, s.targets, &list))
        for (size_t i = 0; i + 4 <= list.size(); i += 4) {
            uint32_t a;
            std::memcpy(&a, list.data() + i, 4);
            offered.push_back(a);
        }
    for (const std::string& t : types) {
        Atom a = s.x.InternAtom(s.d, t.c_str(), False);
        // An empty list means that the owner did not say what it has, so no type is passed over.
        if (!offered.empty() && std::find(offered.begin(), offered.end(), a) == offered.end()) continue;
        // A new buffer for each try keeps the parts of a failed answer out of the next one.
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        // An answer without bytes counts as no answer, and the next type is tried.
        if (convert(s, a, bytes.get()) && !bytes->empty()) {
            out->type = t;
            out->bytes = std::move(bytes);
            return true;
        }
    }
    return false;
}

void x11_selection_serve() {
    Selection& s = state();
    if (!s.ok) return;
    XEvent e;
    bool any = false;
    while (s.x.Pending(s.d) > 0) {
        s.x.NextEvent(s.d, &e);
        handle(s, e);
        any = true;
    }
    auto now = std::chrono::steady_clock::now();
    // Dropping a transfer also releases its share of the bytes; a requestor that takes parts
    // renews `last` and stays.
    std::erase_if(s.transfers, [now](const Transfer& t) { return now - t.last > TRANSFER_IDLE; });
    if (any) s.x.Flush(s.d);
}

}  // namespace plat
