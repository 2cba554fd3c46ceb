/*
 * Lists printers, reports one printer's page, resolution and format facts, and submits finished
 * files as jobs, through CUPS calls looked up at run time. The public functions first ask cups()
 * for the shared function table, which is filled once and given out only when complete; without it
 * they return an empty list or false. Queries then fetch the destinations afresh into a DestList,
 * whose array backs the pointers used until the function returns. Text passes through the codepage
 * conversion on its way in and out, and an instance travels as a "/instance" suffix on the queue
 * name.
 */
#include "platform/cups_printers.h"

#include <cups/cups.h>

#include <cstring>
#include <mutex>

#include "platform/library_symbols.h"
#include "platform/text_codepage.h"

namespace plat {

namespace {

struct CupsApi {
    int (*GetDests2)(http_t*, cups_dest_t**);
    cups_dest_t* (*GetDest)(const char*, const char*, int, cups_dest_t*);
    void (*FreeDests)(int, cups_dest_t*);
    const char* (*GetOption)(const char*, int, cups_option_t*);
    int (*AddOption)(const char*, const char*, int, cups_option_t**);
    void (*FreeOptions)(int, cups_option_t*);
    cups_dinfo_t* (*CopyDestInfo)(http_t*, cups_dest_t*);
    void (*FreeDestInfo)(cups_dinfo_t*);
    int (*GetDestMediaByName)(http_t*, cups_dest_t*, cups_dinfo_t*, const char*, unsigned, cups_size_t*);
    int (*GetDestMediaDefault)(http_t*, cups_dest_t*, cups_dinfo_t*, unsigned, cups_size_t*);
    ipp_attribute_t* (*FindDestDefault)(http_t*, cups_dest_t*, cups_dinfo_t*, const char*);
    ipp_attribute_t* (*FindDestSupported)(http_t*, cups_dest_t*, cups_dinfo_t*, const char*);
    int (*PrintFile2)(http_t*, const char*, const char*, const char*, int, cups_option_t*);
    int (*ippGetResolution)(ipp_attribute_t*, int, int*, ipp_res_t*);
    int (*ippContainsString)(ipp_attribute_t*, const char*);
};

CupsApi api;
bool loaded = false;

// Each lookup stands left of "&& ok", so it runs even after an earlier one failed, and one failure
// is enough to make the result false.
bool load_all() {
    void* lib = library_open("libcups.so.2");
    if (!lib) return false;
    bool ok = true;
    ok = library_take(lib, "cupsGetDests2", &api.GetDests2) && ok;
    ok = library_take(lib, "cupsGetDest", &api.GetDest) && ok;
    ok = library_take(lib, "cupsFreeDests", &api.FreeDests) && ok;
    ok = library_take(lib, "cupsGetOption", &api.GetOption) && ok;
    ok = library_take(lib, "cupsAddOption", &api.AddOption) && ok;
    ok = library_take(lib, "cupsFreeOptions", &api.FreeOptions) && ok;
    ok = library_take(lib, "cupsCopyDestInfo", &api.CopyDestInfo) && ok;
    ok = library_take(lib, "cupsFreeDestInfo", &api.FreeDestInfo) && ok;
    ok = library_take(lib, "cupsGetDestMediaByName", &api.GetDestMediaByName) && ok;
    ok = library_take(lib, "cupsGetDestMediaDefault", &api.GetDestMediaDefault) && ok;
    ok = library_take(lib, "cupsFindDestDefault", &api.FindDestDefault) && ok;
    ok = library_take(lib, "cupsFindDestSupported", &api.FindDestSupported) && ok;
    ok = library_take(lib, "cupsPrintFile2", &api.PrintFile2) && ok;
    ok = library_take(lib, "ippGetResolution", &api.ippGetResolution) && ok;
    ok = library_take(lib, "ippContainsString", &api.ippContainsString) && ok;
    return ok;
}

// The first caller loads the library and concurrent callers wait in call_once. A failed load is
// remembered too and not tried again.
const CupsApi* cups() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = load_all(); });
    return loaded ? &api : nullptr;
}

// The destinations, freed when it goes.
struct DestList {
    const CupsApi* c;
    cups_dest_t* dests = nullptr;
    int count = 0;
    explicit DestList(const CupsApi* api) : c(api) { count = c->GetDests2(CUPS_HTTP_DEFAULT, &dests); }
    // The array must go back with the count it came with. Copying is deleted below because two
    // copies would free the same array.
    ~DestList() {
        if (dests) c->FreeDests(count, dests);
    }
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
};

// Queue "office" with instance "draft" gives "office/draft", the form printer_facts splits again.
std::string dest_name(const cups_dest_t* d) {
    std::string s = d->name ? d->name : "";
    if (d->instance) s += std::string("/") + d->instance;
    return utf8_to_cp1252(s);
}

// A URI with its user information (a name, perhaps a password) left out.
std::string uri_without_user(const char* uri) {
    std::string s = uri ? uri : "";
    size_t scheme = s.find("://");
    if (scheme == std::string::npos) return s;
    size_t host = scheme + 3;
    size_t end = s.find('/', host);
    size_t at = s.rfind('@', end == std::string::npos ? s.size() : end);
    if (at != std::string::npos && at >= host) s.erase(host, at + 1 - host);
    return s;
}

// The request's page settings as job options.
int add_request_options(const CupsApi* c, const PrinterRequest& r, int n, cups_option_t** options) {
    // AddOption may move the array and returns the new count, so n and *options must be carried
    // from call to call together. Empty fields add nothing, which leaves the choice to the queue.
    if (!r.media.empty()) n = c->AddOption("media", r.media.c_str(), n, options);
    if (!r.sides.empty()) n = c->AddOption("sides", r.sides.c_str(), n, options);
    if (!r.color_mode.empty()) n = c->AddOption("print-color-mode", r.color_mode.c_str(), n, options);
    if (!r.media_source.empty()) n = c->AddOption("media-source", r.media_source.c_str(), n, options);
    if (!r.quality.empty()) n = c->AddOption("print-quality", r.quality.c_str(), n, options);
    if (r.dpi > 0) n = c->AddOption("printer-resolution", (std::to_string(r.dpi) + "dpi").c_str(), n, options);
    return n;
}

}  // namespace

std::vector<PrinterDestination> printer_destinations() {
    std::vector<PrinterDestination> out;
    const CupsApi* c = cups();
    if (!c) return out;
    DestList list(c);
    for (int i = 0; i < list.count; i++) out.push_back({dest_name(&list.dests[i]), list.dests[i].is_default != 0});
    return out;
}

// Starts from fallback values and overwrites them with whatever the printer reports. *out is
// written only when the result is true.
bool printer_facts(const char* name, const PrinterRequest& request, PrinterFacts* out) {
    const CupsApi* c = cups();
    if (!c || !out) return false;
    DestList list(c);
    if (list.count <= 0) return false;
    std::string queue = name ? cp1252_to_utf8(name) : "", instance;
    // "office/draft" becomes queue "office" and instance "draft". The instance has to be copied
    // out before the resize cuts it off.
    if (size_t slash = queue.find('/'); slash != std::string::npos) {
        instance = queue.substr(slash + 1);
        queue.resize(slash);
    }
    // The result points into list.dests, so it is valid only as long as list is. Null for the name
    // picks the default destination.
    cups_dest_t* d = name ? c->GetDest(queue.c_str(), instance.empty() ? nullptr : instance.c_str(), list.count,
                                       list.dests)
                          : c->GetDest(nullptr, nullptr, list.count, list.dests);
    if (!d) return false;
    PrinterFacts f{};
    f.name = dest_name(d);
    const char* model = c->GetOption("printer-make-and-model", d->num_options, d->options);
    f.driver = model && *model ? utf8_to_cp1252(model) : "CUPS";
    const char* uri = c->GetOption("device-uri", d->num_options, d->options);
    f.port = uri && *uri ? utf8_to_cp1252(uri_without_user(uri)) : "cups";
    // These stand when the printer gives no details: 300 dpi and A4, 210 by 297 mm in hundredths.
    // The margins and the PostScript flag are already zero and false from the initialiser.
    f.res_x = f.res_y = 300;
    f.page_width = 21000, f.page_length = 29700;
    f.color = true;

    cups_dinfo_t* info = c->CopyDestInfo(CUPS_HTTP_DEFAULT, d);
    if (info) {
        cups_size_t size{};
        bool found = !request.media.empty() &&
                     c->GetDestMediaByName(CUPS_HTTP_DEFAULT, d, info, request.media.c_str(), CUPS_MEDIA_FLAGS_DEFAULT,
                                           &size);
        // An unknown or missing media name falls back to the printer's default size.
        if (!found) found = c->GetDestMediaDefault(CUPS_HTTP_DEFAULT, d, info, CUPS_MEDIA_FLAGS_DEFAULT, &size);
        // CUPS measures media in hundredths of millimetres as well, so the numbers are copied
        // unconverted.
        if (found && size.width > 0 && size.length > 0) {
            f.page_width = size.width, f.page_length = size.length;
            f.margin_left = size.left, f.margin_right = size.right;
            f.margin_top = size.top, f.margin_bottom = size.bottom;
        }
        if (ipp_attribute_t* a = c->FindDestDefault(CUPS_HTTP_DEFAULT, d, info, "printer-resolution")) {
            int y = 0;
            ipp_res_t units = IPP_RES_PER_INCH;
            int x = c->ippGetResolution(a, 0, &y, &units);
            // Dots per centimetre become dots per inch in whole numbers, rounded down: 118 gives
            // 29972 / 100 = 299.
            if (units == IPP_RES_PER_CM) x = x * 254 / 100, y = y * 254 / 100;
            // Both axes must lie within 1 to 9600, or the 300 dpi fallback stays for both.
            if (x > 0 && y > 0 && x <= 9600 && y <= 9600) f.res_x = x, f.res_y = y;
        }
        if (ipp_attribute_t* a = c->FindDestSupported(CUPS_HTTP_DEFAULT, d, info, "document-format"))
            f.postscript = !c->ippContainsString(a, "application/pdf") &&
                           c->ippContainsString(a, "application/postscript");
        // A printer that does not report its colour modes keeps the fallback, true.
        if (ipp_attribute_t* a = c->FindDestSupported(CUPS_HTTP_DEFAULT, d, info, "print-color-mode"))
            f.color = c->ippContainsString(a, "color");
        // The attributes found above belong to info, so it is freed only after their last use.
        c->FreeDestInfo(info);
    }
    // A usable requested resolution wins over the printer's own, for both axes; one outside 1 to
    // 9600 is ignored.
    if (request.dpi > 0 && request.dpi <= 9600) f.res_x = f.res_y = request.dpi;
    // The page is turned a quarter clockwise: the left margin becomes the top one, the top one the
    // right one, and so on round. A4 becomes 29700 by 21000. The copy p is needed because the
    // fields are overwritten while they are still being read.
    if (request.landscape) {
        PrinterFacts p = f;
        f.page_width = p.page_length, f.page_length = p.page_width;
        f.margin_left = p.margin_bottom, f.margin_top = p.margin_left;
        f.margin_right = p.margin_top, f.margin_bottom = p.margin_right;
    }
    *out = f;
    return true;
}

bool printer_submit(const char* queue, const char* path, const char* title, const char* format,
                    const PrinterRequest& request) {
    const CupsApi* c = cups();
    if (!c || !queue || !path) return false;
    cups_option_t* options = nullptr;
    int n = 0;
    // Without a format, CUPS works out the file's type itself.
    if (format && *format) n = c->AddOption("document-format", format, n, &options);
    n = add_request_options(c, request, n, &options);
    std::string name = cp1252_to_utf8(queue);
    // Jobs go to the queue itself, so "office/draft" is cut to "office".
    if (size_t slash = name.find('/'); slash != std::string::npos) name.resize(slash);
    std::string job_title = cp1252_to_utf8(title ? title : "");
    int job = c->PrintFile2(CUPS_HTTP_DEFAULT, name.c_str(), path, job_title.c_str(), n, options);
    // The options are freed after the call that reads them, whether or not it succeeded. The job
    // number is 0 on failure.
    c->FreeOptions(n, options);
    return job > 0;
}

}  // namespace plat
