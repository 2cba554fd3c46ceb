// lmbind: writes a copy of a program with a QZ archive bound in as its "QZ" resource.
//   lmbind PROGRAM ARCHIVE -o OUT
#include <cstdio>
#include <cstring>

#include "engine/files/resource_bind.h"

int main(int argc, char** argv) {
    const char* program = nullptr;
    const char* archive = nullptr;
    const char* out = nullptr;
    bool extra = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (!program)
            program = argv[i];
        else if (!archive)
            archive = argv[i];
        else
            extra = true;
    }
    if (extra || !program || !archive || !out) {
        std::fprintf(stderr, "usage: lmbind PROGRAM ARCHIVE -o OUT\n");
        return 2;
    }
    if (const char* why = resource_bind(program, archive, out)) {
        std::fprintf(stderr, "lmbind: %s\n", why);
        return 1;
    }
    return 0;
}
