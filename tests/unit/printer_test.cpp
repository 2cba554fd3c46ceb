// The printer: its settings and variables, and the status codes of the job keywords
// when there is no printer. No CUPS server answers here, so the printer is the file
// printer that stands in when the job goes to `var_printfilename`.
#include "system/print/printer.h"

#include <cstdlib>
#include <string>

#include "engine/number_text.h"
#include "engine/sysvars.h"
#include "engine_fixture.h"
#include "graphics/image_object.h"
#include "system/print/print_job.h"

namespace {

class PrinterTest : public EngineFixture {
protected:
    static void SetUpTestSuite() { setenv("CUPS_SERVER", "127.0.0.1:1", 1); }
    void SetUp() override {
        EngineFixture::SetUp();
        for (pending_setting& p : printer().pending) p = {};
    }
    std::string top_text() {
        int32_t n = 0;
        const uint8_t* b = obj_bytes(ctx->stack_top[0], &n);
        std::string s = b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(n)) : "";
        vm_pop(ctx);
        return s;
    }
    int64_t top_int() {
        int64_t v = cell_to_int(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
};

TEST_F(PrinterTest, WithoutAPrinterEveryStepReportsItsCode) {
    struct step {
        keyword_handler kw;
        int64_t status;
    };
    for (step s : {step{kw_printstart, 13}, step{kw_printstartpage, 14}, step{kw_printendpage, 16},
                   step{kw_printend, 17}}) {
        ASSERT_EQ(call(s.kw, {}), 1);
        EXPECT_EQ(top_int(), s.status);
    }
    uint32_t im = image_create(ctx, 4, 4, 32, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(call(kw_printimage, {cell_ref(im)}), 1);
    EXPECT_EQ(top_int(), 6);
    ASSERT_EQ(call(kw_var_printpixelsx, {}), 1);
    EXPECT_EQ(top_int(), 0);
    // Without a printer drawing stays on the screen image.
    EXPECT_EQ(call(kw_printset, {}), 0);
    EXPECT_TRUE(image_current_is_screen(ctx));
}

TEST_F(PrinterTest, SettingsAccumulateAndReachThePrinter) {
    EXPECT_EQ(call(kw_var_printfilename, {S("out.pdf")}), 0);
    EXPECT_EQ(call(kw_printsettings, {S("landscape"), S("nosuchword"), S("a4"), S("dpi"), I(100)}), 0);
    EXPECT_EQ(print_device_caps(ctx, 8), 1169);
    EXPECT_EQ(print_device_caps(ctx, 10), 826);
    EXPECT_EQ(print_device_caps(ctx, 88), 100);
    EXPECT_EQ(print_device_caps(ctx, 4), 296);
    ASSERT_EQ(call(kw_var_printpixelsx, {}), 1);
    EXPECT_EQ(top_int(), 1169);
    // Portrait alone keeps A4; the cached variable keeps its first value.
    EXPECT_EQ(call(kw_printsettings, {S("portrait")}), 0);
    EXPECT_EQ(print_device_caps(ctx, 8), 826);
    ASSERT_EQ(call(kw_var_printpixelsx, {}), 1);
    EXPECT_EQ(top_int(), 1169);
    // The page image follows the new shape.
    ASSERT_EQ(call(kw_printset, {}), 0);
    image_object* page = image_current_if_any(ctx);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(image_header_width(page), 826);
    EXPECT_EQ(image_header_height(page), 1169);
    EXPECT_EQ(page->text.resolution_x, 100);
    EXPECT_EQ(plat::surface_get_pixel(page->dc, 10, 10), 0xFFFFFFu);
    // The printer's own names fill the variables the script left unset.
    ASSERT_EQ(call(kw_var_printname, {}), 1);
    EXPECT_EQ(top_text(), "PDF");
    ASSERT_EQ(call(kw_var_printport, {}), 1);
    EXPECT_EQ(top_text(), "FILE:");
    print_reset_printer(ctx);
    ASSERT_EQ(call(kw_var_printpixelsx, {}), 1);
    EXPECT_EQ(top_int(), 826);
}

TEST_F(PrinterTest, TextVariablesStoreTextsAndForgetEmptyOnes) {
    EXPECT_EQ(call(kw_var_printname, {I(42)}), 0);
    ASSERT_EQ(call(kw_var_printname, {}), 1);
    EXPECT_EQ(top_text(), "42");
    EXPECT_TRUE(printer().name.given);
    EXPECT_EQ(call(kw_var_printname, {S("")}), 0);
    ASSERT_EQ(call(kw_var_printname, {}), 1);
    EXPECT_EQ(top_int(), 0);
    EXPECT_FALSE(printer().name.given);
    // A named queue that does not exist, and no file: no printer.
    EXPECT_EQ(call(kw_var_printname, {S("nosuchqueue")}), 0);
    EXPECT_EQ(print_get_dc(ctx, false), nullptr);
    EXPECT_EQ(call(kw_var_printname, {S("")}), 0);
}

}  // namespace
