// lmasm IN -o OUT [--list] [--name NAME]
// Assembles the text form (tools/lmasm/README.md) into a compiled script (".lmc").
// Exit status 0 on success, 1 on an assembly or file error (message on standard error).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/lmasm/lmasm.h"

namespace {

// Returns 1 so that main can hand the result straight back for bad arguments; the help option
// drops it and returns 0.
int usage() {
    std::cerr << "usage: lmasm IN.lms [-o OUT.lmc] [--list] [--name SOURCE-NAME]\n"
                 "  -o OUT     output file (default: IN with the extension .lmc)\n"
                 "  --list     also print a listing of the code words and names on standard output\n"
                 "  --name N   source-file name for _line words (default: the base name of IN)\n";
    return 1;
}

// Cuts after the last slash or backslash, so "a\b/c.lms" gives "c.lms"; a path with neither comes
// back whole.
std::string base_name(const std::string& path) {
    size_t s = path.find_last_of("/\\");
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string default_output(const std::string& in) {
    size_t s = in.find_last_of("/\\");
    size_t dot = in.find_last_of('.');
    // A dot before the last separator belongs to a directory, not an extension: "v1.2/intro"
    // becomes "v1.2/intro.lmc", not "v1.lmc".
    if (dot == std::string::npos || (s != std::string::npos && dot < s)) return in + ".lmc";
    return in.substr(0, dot) + ".lmc";
}

}  // namespace

int main(int argc, char** argv) {
    std::string in, out, name;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // As the last argument, -o or --name has no value, fails this test and falls through to
        // the usage error below.
        if (a == "-o" && i + 1 < argc) out = argv[++i];
        else if (a == "--name" && i + 1 < argc) name = argv[++i];
        else if (a == "--list") list = true;
        else if (a == "-h" || a == "--help") { usage(); return 0; }
        else if (!a.empty() && a[0] == '-' && a != "-") return usage();
        else if (in.empty()) in = a;
        else return usage();
    }
    if (in.empty()) return usage();
    if (out.empty()) out = default_output(in);
    if (name.empty()) name = base_name(in);

    std::string text;
    if (in == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream f(in, std::ios::binary);
        if (!f) {
            std::cerr << "lmasm: cannot read " << in << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        std::ostringstream ss;
        // An empty file sets failbit on ss, but str() still yields an empty text.
        ss << f.rdbuf();
        text = ss.str();
    }

    lmasm::assembly a = lmasm::assemble(text, name);
    // Printed before the ok test, so warnings show even when assembly fails.
    for (const std::string& w : a.warnings) std::cerr << "lmasm: warning: " << w << "\n";
    if (!a.ok) {
        std::cerr << "lmasm: " << a.error << "\n";
        return 1;
    }
    // Opened only after assembly succeeds, since trunc would otherwise wipe an earlier output on a
    // source error.
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    if (!o) {
        std::cerr << "lmasm: cannot write " << out << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    o.write(reinterpret_cast<const char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
    // Closing flushes the buffered bytes, so the test below also catches late write errors such as
    // a full disk.
    o.close();
    if (!o) {
        std::cerr << "lmasm: cannot write " << out << "\n";
        return 1;
    }
    if (list) std::cout << lmasm::listing(a.words, a.names);
    return 0;
}
