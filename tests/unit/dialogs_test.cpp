// Message boxes and file dialogs headless: the answers, the arguments read by
// position, the flag words and the multi-file answer lines.
#include <string>

#include "engine/number_text.h"
#include "engine/variables.h"
#include "engine_fixture.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "present/drawn_dialog.h"
#include "system/dialogs.h"

namespace {

// Runs the message box, input box and file dialog keywords with no screen, using answers and
// keystrokes injected beforehand. Each keyword goes through the fixture's call and must leave one
// result on the script stack, which is turned into text for comparison and then popped. The
// injected answer is state outside the script context, so it has to be set before the keyword that
// should receive it. Dialog result ids are also checked directly against their names.
std::string text_of(value_cell c) {
    int32_t len = 0;
    const uint8_t* b = obj_bytes(c, &len);
    return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)) : std::string();
}

class Dialogs : public EngineFixture {
protected:
    // An integer answer gets a # in front, so the number 0 reads "#0" and can't be mistaken for
    // the text "0". The pop restores the stack depth, which lets one test make many calls in a
    // row.
    std::string answer_of(keyword_handler h, std::initializer_list<value_cell> args) {
        EXPECT_EQ(call(h, args), 1);
        std::string s = cell_is_int(ctx->stack_top[0]) ? "#" + std::to_string(cell_int64(ctx->stack_top[0]))
                                                       : text_of(ctx->stack_top[0]);
        vm_pop(ctx);
        return s;
    }
    void TearDown() override {
        // The injected file answer isn't part of the fixture's context, so it is cleared here to
        // keep it from reaching a later test.
        plat::file_dialog_inject(std::nullopt);
        EngineFixture::TearDown();
    }
};

TEST_F(Dialogs, MessageBoxAnswersWithItsDefaultOrTheInjectedButton) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(answer_of(kw_messagebox, {S("Save?"), S("Editor"), S("yesno"), S("iconquestion")}), "yes");
    // The third of yes, no and cancel is made the default, so the headless answer changes from yes
    // to cancel.
    EXPECT_EQ(answer_of(kw_messagebox, {S("Save?"), S("Editor"), S("yesnocancel"), S("defbutton3")}), "cancel");
    EXPECT_EQ(answer_of(kw_messagebox, {S("plain")}), "ok");
    // An unknown word is passed over here and the words after it still count; the file dialog
    // below stops instead.
    EXPECT_EQ(answer_of(kw_messagebox, {S("x"), S("c"), S("nosuchword"), S("retrycancel")}), "retry");
    // Ids follow the table in ResultNames: 7 is "no", while 0 has no name and comes back as a
    // number.
    plat::message_box_inject(7);
    EXPECT_EQ(answer_of(kw_messagebox, {S("Save?"), S("Editor"), S("yesno")}), "no");
    plat::message_box_inject(0);
    EXPECT_EQ(answer_of(kw_messagebox, {S("failed")}), "#0");
    // Each box writes one "title: text" line, with "Error" standing in for a missing title.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Editor: Save?\nEditor: Save?\nError: plain\nc: x\nEditor: Save?\nError: failed\n");
}

// The input box edits the variable it names: OK stores the edited text, Cancel (or
// Escape) leaves the variable as its text; no arguments show nothing.
TEST_F(Dialogs, InputBoxEditsTheNamedVariable) {
    auto value = [&](const char* name) { return text_of(*variable_find_or_create(ctx, S(name))); };
    // The variable starts as an integer; its text "42" is what the box edits, and the typed 7
    // lands at the end, giving "427".
    cell_store(variable_find_or_create(ctx, S("answer")), I(42));
    drawn_dialog_inject_keys("text:7 return");
    EXPECT_EQ(answer_of(kw_inputbox, {S("answer"), S("Your number?"), S("Quiz")}), "ok");
    EXPECT_EQ(value("answer"), "427");
    drawn_dialog_inject_keys("text:x escape");
    EXPECT_EQ(answer_of(kw_inputbox, {S("answer"), S("Again?")}), "cancel");
    EXPECT_EQ(value("answer"), "427");
    drawn_dialog_inject_keys("text:new click:2");
    EXPECT_EQ(answer_of(kw_inputbox, {S("fresh")}), "cancel");
    drawn_dialog_inject_keys("text:new");
    // When the injected keys run out the box answers with its default button, OK.
    EXPECT_EQ(answer_of(kw_inputbox, {S("fresh")}), "ok");
    // Typing adds to the existing text, so "newnew" here would mean the cancelled box had stored
    // its text.
    EXPECT_EQ(value("fresh"), "new");
    EXPECT_EQ(answer_of(kw_inputbox, {}), "#0");
}

TEST_F(Dialogs, FileDialogCancelsHeadlessAndTakesAnInjectedAnswer) {
    // A starting value of 9 shows that a cancelled dialog leaves the filter index alone.
    cell_store(&ctx->sysvars[SV_fileindexopen], cell_from_int32(9));
    EXPECT_EQ(answer_of(kw_fileopendialog, {}), "CANCEL");
    expect_int(ctx->sysvars[SV_fileindexopen], 9);
    plat::file_dialog_inject(plat::FileDialogAnswer{{"/data/a.txt"}, 2});
    EXPECT_EQ(answer_of(kw_fileopendialog, {S("Pick"), S("Text files~*.txt~All~*.*~"), I(2)}), "/data/a.txt");
    expect_int(ctx->sysvars[SV_fileindexopen], 2);
    // Several files come back as the folder first, then bare names, each line ending in CR LF.
    plat::file_dialog_inject(plat::FileDialogAnswer{{"/data/a.txt", "/data/b.txt"}, 1});
    EXPECT_EQ(answer_of(kw_fileopendialog, {S("Pick"), S("*.txt"), S(""), S("allowmultiselect"), S("explorer")}),
              "/data\r\na.txt\r\nb.txt\r\n");
    // With a single file the path stays whole, but multi-select still adds the line ending.
    plat::file_dialog_inject(plat::FileDialogAnswer{{"/data/a.txt"}, 1});
    EXPECT_EQ(answer_of(kw_filesavedialog, {S("Save"), S("*.txt"), S(""), S("allowmultiselect"), S("explorer")}),
              "/data/a.txt\r\n");
    expect_int(ctx->sysvars[SV_fileindexsave], 1);
}

TEST_F(Dialogs, UnknownFlagWordStopsWithoutADialog) {
    // If the dialog were reached the answer would be "/x"; getting the start name back shows it
    // wasn't.
    plat::file_dialog_inject(plat::FileDialogAnswer{{"/x"}, 1});
    EXPECT_EQ(answer_of(kw_fileopendialog, {S("T"), S("*.*"), S("start.txt"), S("bogusflag")}), "start.txt");
    EXPECT_NE(ctx->stop_code.load(), 0);
}

TEST(DialogWords, ResultNames) {
    // There is no fixture here, so the object table must exist before the context and be freed
    // after it.
    obj_table_init();
    script_context* ctx = script_context_new(0, 0, 0, 10);
    const char* words[] = {"#0", "ok", "cancel", "abort", "retry", "ignore", "yes", "no", "#8"};
    for (int id = 0; id <= 8; id++) {
        // Ids 0 and 8 lie just outside the named range 1 to 7 and come back as plain numbers.
        value_cell c = dialog_result_name(ctx, id);
        std::string got = cell_is_int(c) ? "#" + std::to_string(cell_int64(c)) : text_of(c);
        EXPECT_EQ(got, words[id]);
        cell_release(c);
    }
    script_context_release(&ctx);
    obj_table_free_all();
}

}  // namespace
