// An engine fixture with one scratch file for the image codec tests: bytes written to
// it, read back through the image readers, and its bytes after a writer ran.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/files/file_device.h"
#include "engine_fixture.h"
#include "graphics/image_files.h"

using bytes = std::vector<uint8_t>;

class ImageFileFixture : public EngineFixture {
protected:
    std::string path = "/tmp/lumora_image_test_" + std::to_string(::getpid());
    void TearDown() override {
        std::remove(path.c_str());
        EngineFixture::TearDown();
    }
    void put(const bytes& b) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    // Reads a file by its name with the reader its first bytes call for.
    value_cell read_path(const char* name) {
        value_cell fh = file_open_read(ctx, name);
        value_cell r = image_read_open_file(ctx, fh);
        file_close(fh);
        return r;
    }
    value_cell read(const bytes& b) {
        put(b);
        return read_path(path.c_str());
    }
    bytes file_bytes() {
        FILE* f = std::fopen(path.c_str(), "rb");
        bytes b;
        if (!f) return b;
        for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
        std::fclose(f);
        return b;
    }
};
