// The printing dialogs in memory: the printer choice answering injected keys, and the
// status dialog of a job to a file, whose Cancel stops what the job prints.
#include "system/print/print_dialogs.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/number_text.h"
#include "engine_fixture.h"
#include "platform/print_dialog.h"
#include "present/drawn_dialog.h"
#include "system/print/print_job.h"
#include "system/print/printer.h"
#include "tests/unit/file_test_support.h"

namespace {

class PrintDialogsTest : public EngineFixture {
protected:
    static void SetUpTestSuite() { setenv("CUPS_SERVER", "127.0.0.1:1", 1); }
    void TearDown() override {
        drawn_dialog_inject_keys("");
        plat::print_dialog_inject(nullptr);
        EngineFixture::TearDown();
    }
    int64_t top_int() {
        int64_t v = cell_to_int(ctx, ctx->stack_top[0]);
        vm_pop(ctx);
        return v;
    }
    filetest::TempDir dir;
};

TEST_F(PrintDialogsTest, PrinterChoiceAnswersTheKeys) {
    const std::vector<plat::PrinterDestination> dests = {{"alpha", false}, {"beta", true}, {"gamma", false}};
    struct {
        const char* keys;
        int chosen;
    } cases[] = {
        {"return", 1},             // the default destination starts selected
        {"down return", 2},        // the list has the focus
        {"up up click:1", 0},      // OK takes the selection
        {"down click:2", -1},      // Cancel
        {"escape", -1},
        {"close", -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.keys);
        drawn_dialog_inject_keys(c.keys);
        EXPECT_EQ(print_select_dialog(ctx, dests), c.chosen);
        EXPECT_FALSE(drawn_dialog_keys_pending());
    }
    // Without key words the injected answer stands, by queue name.
    plat::print_dialog_inject("gamma");
    EXPECT_EQ(print_select_dialog(ctx, dests), 2);
    plat::print_dialog_inject("");
    EXPECT_EQ(print_select_dialog(ctx, dests), -1);
}

TEST_F(PrintDialogsTest, StatusDialogCancelsTheJob) {
    std::string out = dir / "job.pdf";
    EXPECT_EQ(call(kw_var_printfilename, {S(out.c_str())}), 0);
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "printed");
        std::filesystem::remove(out);
        ASSERT_EQ(call(kw_printstart, {S("Report")}), 1);
        EXPECT_EQ(top_int(), 0);
        EXPECT_TRUE(print_status_open_now());
        ASSERT_EQ(call(kw_printstartpage, {}), 1);
        EXPECT_EQ(top_int(), 0);
        if (cancel) drawn_dialog_inject_keys("click:2");
        ASSERT_EQ(call(kw_printendpage, {}), 1);
        // A cancelled job prints no page, its end fails, and it leaves no file.
        EXPECT_EQ(top_int(), cancel ? 16 : 0);
        EXPECT_EQ(print_status_open_now(), !cancel);
        ASSERT_EQ(call(kw_printend, {}), 1);
        EXPECT_EQ(top_int(), cancel ? 17 : 0);
        EXPECT_FALSE(print_status_open_now());
        EXPECT_EQ(std::filesystem::exists(out), !cancel);
    }
}

}  // namespace
