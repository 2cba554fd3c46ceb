// Fuzz target: valid programs that call keywords with extreme arguments. Each input
// is read as a list of calls (a keyword from the table below, then up to six
// arguments from the table of extremes); the calls are assembled after a fixed
// prologue that makes images of every depth, empty and very long images, buffers,
// texts and stale handles, and the program is run as `lumora` runs a script, with a
// bounded number of yields, a bounded running time and a small heap ceiling.
//
// With KEYWORD_FUZZ_SEEDS=DIR set the target writes its seed inputs (the
// reproducers of known faults, from the table at the end) into DIR and exits;
// with KEYWORD_FUZZ_PRINT set it shows each program it runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clock.h"
#include "engine/control_words.h"
#include "engine/files/qz_archive.h"
#include "engine/heap.h"
#include "engine/instance.h"
#include "engine/object_table.h"
#include "engine/startup.h"
#include "engine/subsystems.h"
#include "engine/yield.h"
#include "keywords/keyword_table.h"
#include "tools/lmasm/lmasm.h"

namespace {

// The keywords the programs call: the image, drawing, window and file families
// and what they lean on. Keywords that end the process, wait for the user, start
// programs or reach outside the working folder are left out.
const char* const KEYWORDS[] = {
    "imagealpha", "imagealphaget", "imagealphaset", "imageantirotate", "imageantiwarp", "imagecalcset",
    "imagecalcsource", "imageconvert", "imagecopy", "imagedelay", "imagedensity", "imageflipx", "imageflipy",
    "imageflood", "imagefree", "imageget", "imageload", "imagemaskget", "imagemaskset", "imagenew",
    "imagepanorama", "imageposition", "imageprocess", "imageput", "imagerotate", "imagesave", "imagesavegif",
    "imagesavejpeg", "imagesavepng", "imagesavetiff", "imageset", "imagesize", "imagetile", "imagetran",
    "imageunsharp", "imagewarp", "drawantibox", "drawantiboxround", "drawanticircle", "drawanticirclefilled",
    "drawantiline", "drawantipolygon", "drawantipolygonfilled", "drawantirect", "drawantirectround", "drawbox",
    "drawboxround", "drawcircle", "drawcirclefilled", "drawclear", "drawdensity", "drawfilter", "drawflood",
    "drawgradient", "drawinside", "drawline", "drawmove", "drawoverlap", "drawoverlaps", "drawpixel",
    "drawpolygon", "drawpolygonfilled", "drawrect", "drawrectround", "drawregion", "color", "colorget",
    "colorhsb", "paletteoptimize", "windowsize", "windowscaled", "windowposition", "windowupdate",
    "windowbackground", "windowstyle", "windowshowstyle", "windowtitle", "var_windowsizex", "var_windowsizey",
    "var_windowscaled", "var_windowbitdepth", "var_drawmaxx", "var_drawmaxy", "var_drawfilter", "var_drawtint",
    "var_drawand", "var_drawor", "var_drawxor", "var_drawoffx", "var_drawoffy", "var_imagecompressed",
    "var_imagedither", "var_imagetranenabled", "var_imagefastscale", "var_filegzip", "fileopen", "filecreate",
    "fileappend", "fileclose", "fileread", "filewrite", "filereadbyte", "filereadline", "filewriteline",
    "fileseek", "filesize", "fileget", "fileput", "filesend", "filecopy", "filedelete", "filerename",
    "fileexists", "filegetarray", "fileputarray", "filegetvariables", "fileputvariables", "filezip", "iniget",
    "iniset", "regnew", "regset", "regget", "regdelete", "memnew", "memfree", "memresize", "memclear",
    "memload", "memsave", "memgetbyte", "memsetbyte", "memgetlong", "memsetlong", "memgetstring",
    "memsetbytes", "memscanbyte", "memaddadr", "ele_x1", "ele_y2", "ele_han", "strrepeat", "strlen",
};

// The arguments: numbers at the edges of every width the code converts to, tiny
// and huge floats, empty and long texts, nil, images of every depth, an empty and
// two very long images, a buffer, an array, stale handles and the names of files,
// devices, options and images.
const char* const ARGS[] = {
    "0", "-1", "1", "2", "7", "8", "16", "24", "32", "-32", "64", "100", "255", "256", "32767", "32768", "65535",
    "65536", "(1073741823 + 1073741823 + 1)", "(-1073741824 + -1073741824)", "1000000000", "-1000000000",
    "1.0e-300", "1.0e300", "-1.0e300", "0.5", "\"\"", "$big", "null_call()", "$i1", "$i4", "$i8", "$i16",
    "$i24", "$i32", "$ia", "$iz", "$iwide", "$itall", "\"ifree\"", "$fclosed", "$stale", "$m", "$arr", "red",
    "\"i24\"", "\"i8\"", "\"f.bmp\"", "\"f.jpg\"", "\"f.png\"", "\"f.gif\"", "\"f.tiff\"", "\"f.txt\"",
    "\"f.ini\"", "\"cut.gz\"", "\"mem:m\"", "\"m\"", "sec", "key", "CURRENT_USER", "\"Software\\\\Fuzz\"",
    "\"xdg/lumora/CURRENT_USER.reg\"", "edge", "angle", "sphere", "dither", "center", "right", "\"*\"",
    "\"x+.bmp\"", "$longname",
};

constexpr size_t CALLS_MAX = 12;
constexpr size_t ARGS_MAX = 6;

// The prologue every program starts with; the names it makes are the ones ARGS reads.
const char PROLOGUE[] =
    "var_windowsizex 64\n"
    "var_windowsizey 48\n"
    "imagenew \"i1\", 3, 2, 1\n"
    "imagenew \"i4\", 3, 2, 4\n"
    "imagenew \"i8\", 5, 4, 8\n"
    "imagenew \"i16\", 4, 3, 16\n"
    "imagenew \"i24\", 6, 5, 24, 255, 0, 0\n"
    "imagenew \"i32\", 6, 5, 32, 0, 255, 0\n"
    "imagenew \"ia\", 4, 4, -32, 0x00FF00\n"
    "imagenew \"iz\", 0, 0, 24\n"
    "imagenew \"iwide\", 40000, 1, 24\n"
    "imagenew \"itall\", 1, 40000, 24\n"
    "imagenew \"ifree\", 2, 2, 24\n"
    "imagefree \"ifree\"\n"
    "memnew \"m\", 16\n"
    "memnew \"gone\", 8\n"
    "stale = memaddadr($gone, 4)\n"
    "memfree \"gone\"\n"
    "fclosed = fileopen(\"f.txt\")\n"
    "fileclose $fclosed\n"
    "big = strrepeat(102400, \"x\")\n"
    "longname = strcat(strrepeat(1100, \"x\"), \"+.bmp\")\n"
    "arr = array(1, 2, 3)\n";

std::vector<int> g_keywords;  // indices into KEYWORDS of the keywords that are built
bool g_print = false;         // KEYWORD_FUZZ_PRINT: each program goes to standard error

int keyword_index(std::string_view name) {
    for (size_t i = 0; i < g_keywords.size(); i++)
        if (name == KEYWORDS[g_keywords[i]]) return static_cast<int>(i);
    return -1;
}
int arg_index(std::string_view text) {
    for (size_t i = 0; i < std::size(ARGS); i++)
        if (text == ARGS[i]) return static_cast<int>(i);
    return -1;
}

// The program of an input: two bytes choose the keyword, one the argument count,
// one each argument.
std::string program_text(const uint8_t* data, size_t size) {
    std::string text = PROLOGUE;
    size_t at = 0;
    for (size_t call = 0; call < CALLS_MAX && at + 3 <= size && !g_keywords.empty(); call++) {
        size_t k = (static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8) % g_keywords.size();
        size_t count = data[at + 2] % (ARGS_MAX + 1);
        at += 3;
        text += KEYWORDS[g_keywords[k]];
        for (size_t a = 0; a < count && at < size; a++, at++) {
            text += a ? ", " : " ";
            text += ARGS[data[at] % std::size(ARGS)];
        }
        text += '\n';
    }
    return text;
}

constexpr int YIELDS_MAX = 64;
int yields_left = 0;

void count_yield(script_context* ctx, bool) {
    if (--yields_left > 0) return;
    stop_code_set(ctx, STOP_QUIET);
    window_request_attention();
}

// A program that waits as its keywords say (a frame delay of minutes, a timer) is
// stopped after RUN_SECONDS as a user would stop it, so the fuzzer moves on; a keyword
// that ignores the stop still runs into libFuzzer's own timeout.
constexpr uint64_t RUN_SECONDS = 10;
std::mutex running_lock;
script_context* running = nullptr;  // under running_lock
uint64_t running_since = 0;         // clock_now() when the program started, under running_lock

void note_context(script_context* ctx) {
    std::lock_guard<std::mutex> hold(running_lock);
    running = ctx;
    running_since = clock_now();
}

void forget_context(script_context* ctx) {
    std::lock_guard<std::mutex> hold(running_lock);
    if (running == ctx) running = nullptr;
}

void watch_running_time() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::lock_guard<std::mutex> hold(running_lock);
        if (running && clock_now() - running_since > clock_from_ms(RUN_SECONDS * 1000)) {
            stop_code_set(running, STOP_QUIET);
            window_request_attention();
        }
    }
}

void write_bytes(const char* path, const std::string& bytes) {
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// A gzip file of 100,000 bytes cut short in its middle.
std::string cut_gzip() {
    std::string content(100000, 'z');
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    std::string gz(deflateBound(&zs, content.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(content.data());
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(gz.data());
    zs.avail_out = static_cast<uInt>(gz.size());
    deflate(&zs, Z_FINISH);
    gz.resize(zs.total_out / 2);
    deflateEnd(&zs);
    return gz;
}

// The files the programs find in their folder: a text, a gzip file cut short, and a
// registry store that has the key the programs name.
void make_files() {
    static const std::string gz = cut_gzip();
    write_bytes("f.txt", "one line\nanother line\n");
    write_bytes("cut.gz", gz);
    ::mkdir("xdg", 0700);
    ::mkdir("xdg/lumora", 0700);
    write_bytes("xdg/lumora/CURRENT_USER.reg",
                "; lumora registry 1\n; CURRENT_USER\n\n[\"Software\"]\n\n[\"Software\"\\\"Fuzz\"]\n\"key\"=sz:\"1\"\n");
}

// Puts the folder back as make_files left it: what the last program wrote (saved
// images, files named by numbers, a changed f.txt, the registry's stores and the
// copies of damaged ones) goes, so each input runs against the same files and the
// folder, which every case-blind name lookup reads, stays small.
void restore_files() {
    std::error_code ignored;
    std::filesystem::remove_all("xdg", ignored);
    if (DIR* d = ::opendir(".")) {
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != ".." && n != "xdg") names.emplace_back(n);
        }
        ::closedir(d);
        for (const std::string& n : names) std::remove(n.c_str());
    }
    make_files();
}

struct seed_call {
    const char* keyword;
    std::vector<const char*> args;
};
struct seed {
    const char* name;
    std::vector<seed_call> calls;
};

// The reproducers of the faults found in these keywords, as inputs.
const std::vector<seed>& seeds() {
    static const std::vector<seed> all = {
        {"window_depth", {{"windowsize", {"100", "100", "7"}}, {"drawclear", {}}, {"windowsize", {"100", "100", "2"}},
                          {"drawrect", {"0", "0", "7", "7"}}, {"windowsize", {"100", "100", "64"}}, {"drawclear", {}}}},
        {"window_size", {{"var_windowsizex", {"32768"}}, {"var_windowsizey", {"1"}}, {"drawclear", {"red"}}}},
        {"gradient_seed", {{"var_windowsizex", {"100"}}, {"var_windowsizey", {"100"}}, {"drawgradient", {"7", "-1"}},
                           {"drawgradient", {"1", "100"}}, {"drawgradient", {"7", "-1000000000"}},
                           {"drawregion", {"7", "7", "64", "64"}}, {"drawgradient", {"1", "1", "red"}}}},
        {"window_lost", {{"drawclear", {"red"}}, {"windowupdate", {}}, {"drawclear", {}}}},
        {"window_scaled", {{"drawclear", {}}, {"windowscaled", {"32767", "32767"}}, {"drawclear", {"red"}}}},
        {"calc_cycle", {{"imagecalcsource", {"$i24", "$i32"}}, {"imagecalcsource", {"$i32", "$i24"}},
                        {"imagecalcsource", {"$i8", "$i8"}}}},
        {"ini_writers", {{"iniset", {"\"f.ini\"", "sec", "key", "1"}}, {"iniset", {"\"f.ini\"", "sec", "red", "2"}},
                         {"iniget", {"\"f.ini\"", "sec", "key"}}}},
        {"whole_file_writers", {{"imagesave", {"\"i24\""}}, {"imagesavejpeg", {"\"i24\""}}, {"imagesavepng", {"\"i24\""}},
                                {"imagesavegif", {"\"i24\""}}, {"imagesavetiff", {"\"i24\""}},
                                {"memsave", {"\"f.txt\"", "\"m\""}}}},
        {"pixel_ceiling", {{"imagenew", {"\"i8\"", "32767", "32767", "24"}}, {"imageunsharp", {"$i24", "1000000000"}},
                           {"windowsize", {"32767", "32767"}}}},
        {"thin_polygon", {{"drawpolygon", {"1000000000", "1000000000", "-1000000000", "1000000000", "1000000000",
                                           "-1000000000"}}}},
        {"wide_clip", {{"imageset", {"$iwide"}}, {"drawclear", {"red"}}, {"drawrect", {"0", "0", "32768", "1"}},
                       {"var_drawmaxx", {}}, {"drawpixel", {"32768", "0"}}}},
        {"registry_line", {{"regnew", {"CURRENT_USER", "\"Software\\\\Fuzz\""}},
                           {"regset", {"CURRENT_USER", "\"Software\\\\Fuzz\"", "key", "1"}},
                           {"filesend", {"\"xdg/lumora/CURRENT_USER.reg\"", "$big"}},
                           {"regget", {"CURRENT_USER", "\"Software\\\\Fuzz\"", "key"}}}},
        {"gzip_cut", {{"var_filegzip", {"1"}}, {"fileget", {"\"cut.gz\""}}, {"memload", {"\"cut.gz\"", "\"m\""}}}},
        {"long_name", {{"imageput", {"0", "0", "$longname"}}}},
        // The value's text is the root word: looking the root up must not free it.
        {"regset_root_word", {{"regset", {"CURRENT_USER", "\"Software\\\\Fuzz\"", "key", "CURRENT_USER"}}}},
    };
    return all;
}

void write_seeds(const char* dir) {
    ::mkdir(dir, 0700);
    for (const seed& s : seeds()) {
        std::string bytes;
        for (const seed_call& c : s.calls) {
            int k = keyword_index(c.keyword);
            if (k < 0) continue;  // not built
            bytes += static_cast<char>(k & 255);
            bytes += static_cast<char>(k >> 8);
            bytes += static_cast<char>(c.args.size());
            for (const char* a : c.args) {
                int i = arg_index(a);
                if (i < 0) {
                    std::fprintf(stderr, "keyword_fuzz: seed %s: %s is not an argument of the table\n", s.name, a);
                    std::exit(1);
                }
                bytes += static_cast<char>(i);
            }
        }
        write_bytes((std::string(dir) + "/" + s.name).c_str(), bytes);
    }
}

bool set_up() {
    ::setenv("LUMORA_VIDEO", "headless", 1);
    // Network names fail at once through a closed local proxy instead of waiting on a
    // name lookup.
    for (const char* v : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy"}) ::setenv(v, "http://127.0.0.1:9", 1);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) {
        std::string xdg = std::string(cwd) + "/xdg";
        ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    }
    clock_init();
    subsystems_register();
    yield_hooks_add({count_yield, nullptr, nullptr});
    context_hooks_add({note_context, nullptr, forget_context});
    std::thread(watch_running_time).detach();
    // A small ceiling by default; LUMORA_MEMORY_LIMIT can set a smaller one, so that
    // fewer inputs spend their time on pixel work of the largest images.
    const char* limit = std::getenv("LUMORA_MEMORY_LIMIT");
    const int64_t asked = limit ? heap_limit_parse(limit) : 0;
    heap_limit_set(asked > 0 ? std::min(asked, int64_t{256} << 20) : int64_t{256} << 20);
    for (size_t i = 0; i < std::size(KEYWORDS); i++) {
        int at = keyword_position(KEYWORDS[i]);
        if (at >= 0 && keyword_table[at].handler != keyword_unbuilt) g_keywords.push_back(static_cast<int>(i));
    }
    make_files();
    g_print = std::getenv("KEYWORD_FUZZ_PRINT") != nullptr;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_up();
    if (const char* dir = std::getenv("KEYWORD_FUZZ_SEEDS")) {
        write_seeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = program_text(data, size);
    lmasm::assembly a = lmasm::assemble(text, "fuzz.lms");
    if (!a.ok) {
        // The generator makes only valid programs: a refusal is its own fault.
        std::fprintf(stderr, "keyword_fuzz: %s\n%s", a.error.c_str(), text.c_str());
        __builtin_trap();
    }
    if (g_print) std::fprintf(stderr, "%s", text.c_str());
    const char* path = "fuzz-input.lmc";
    write_bytes(path, std::string(a.bytes.begin(), a.bytes.end()));
    yields_left = YIELDS_MAX;
    obj_table_init();
    control_names_init();
    script_load_result why = SCRIPT_LOADED;
    script_context* ctx = script_run_file(0, path, 0, 0, 10, false, &why);
    qz_unmount_all();
    script_context_release(&ctx);
    obj_table_free_all();
    restore_files();
    return 0;
}
