// The image libraries missing: this test binary run again with names that do not
// exist; their files then read as files that cannot be read, and saving fails.
#include <filesystem>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/files/file_device.h"
#include "engine_fixture.h"
#include "graphics/codec_jpeg.h"
#include "graphics/codec_png.h"
#include "graphics/codec_tiff.h"
#include "graphics/image_files.h"
#include "graphics/image_object.h"
#include "platform/codec_libraries.h"

namespace {

// One test body plays two roles, and an environment variable decides which. The first run starts
// the same executable as a child with that variable set and judges it by its exit status and
// printed summary. The child checks that the three loaders give null, that loading a picture
// yields no image and no stop code, and that each writer reports failure.
class CodecLibrariesTest : public EngineFixture {};

TEST_F(CodecLibrariesTest, MissingLibrariesReadAsUnreadableFiles) {
    const char* test_name = "CodecLibrariesTest.MissingLibrariesReadAsUnreadableFiles";
    if (std::getenv("LUMORA_TEST_SONAME_SUFFIX")) {
        EXPECT_EQ(plat::jpeg_api_load(), nullptr);
        EXPECT_EQ(plat::png_api_load(), nullptr);
        EXPECT_EQ(plat::tiff_api_load(), nullptr);
        for (const char* name : {"base.jpg", "pal.png", "rgb.tif"}) {
            std::string path = std::string(LUMORA_FIXTURES) + "/images/" + name;
            value_cell c = image_load_file(ctx, true, path.c_str());
            EXPECT_EQ(image_of_cell(c), nullptr) << name;
            EXPECT_EQ(ctx->stop_code, 0) << name;
            cell_release(c);
        }
        uint32_t h = image_create(ctx, 4, 4, 32, 0, nullptr, nullptr, nullptr, nullptr);
        std::string out = "/tmp/lumora_codec_libraries_test_" + std::to_string(::getpid());
        value_cell f = file_create(ctx, out.c_str());
        // The JPEG writer reports failure as a number, 10000 plus libjpeg's message code, while
        // the PNG and TIFF writers return false.
        EXPECT_EQ(codec_jpeg_write(f, image_of(h), 90), 10000 + JERR_FILE_WRITE);
        EXPECT_FALSE(codec_png_write(f, image_of(h)));
        EXPECT_FALSE(codec_tiff_write(f, image_of(h)));
        file_close(f);
        std::remove(out.c_str());
        cell_release(cell_ref(h));
        // Without this return the child would go on to start a child of its own, and so on without
        // end.
        return;
    }
    // The link is resolved here because inside the shell that popen starts it would name the
    // shell.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command =
        "LUMORA_TEST_SONAME_SUFFIX=.missing '" + exe + "' --gtest_filter=" + test_name + " 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, child)) > 0) output.append(chunk, got);
    EXPECT_EQ(pclose(child), 0) << output;
    // googletest also exits with 0 when a filter matches nothing, so the summary line is what
    // proves the test ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
