#include "engine/code_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/control_words.h"
#include "engine/script_loader.h"
#include "tests/unit/engine_fixture.h"
#include "tests/unit/file_test_support.h"
#include "tools/lmasm/lmasm.h"

namespace {

class CodeDecoder : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        control_names_init();
    }
    // Assembles and loads a script; its decoded form.
    vm_op* decode(const std::string& text) {
        lmasm::assembly a = lmasm::assemble(text, "t.lms");
        EXPECT_TRUE(a.ok) << a.error;
        std::string path = dir / "t.lmc";
        filetest::write_file(path, std::string(a.bytes.begin(), a.bytes.end()));
        script_load_result why;
        EXPECT_TRUE(script_load(ctx, ctx, path.c_str(), false, &why));
        return vm_ops_current(ctx);
    }
    filetest::TempDir dir;
};

// The statement shapes the compiler emits most decode to one record each, covering
// every word up to the next statement; a name that is no label leaves the call alone.
TEST_F(CodeDecoder, StatementsBecomeOneRecord) {
    struct form {
        const char* statement;
        uint8_t kind;
    };
    const form forms[] = {
        {"local i = $i + 1", VMOP_RUN},           // line, operand and immediate, store
        {"global t = $t + $i", VMOP_RUN},         // two variables
        {"if $i < 10000000 goto top", VMOP_RUN},  // literal operand, condition and jump
        {"if at(1) < 2 goto top", VMOP_RUN},      // numbered slot
        {"keep at(1)", VMOP_RUN},                 // numbered slot in the line's frame
        {"x = $i", VMOP_RUN},                     // set of one variable
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.statement);
        std::string text = std::string("top:\n") + f.statement + "\nend\n";
        vm_op* ops = decode(text);
        ASSERT_NE(ops, nullptr);
        // Word 0 is the label; the statement starts at word 1 and ends before END.
        int32_t end = ctx->code_count - 1;
        EXPECT_EQ(ops[1].shape.kind, f.kind);
        EXPECT_EQ(1 + ops[1].shape.words, end);
        EXPECT_NE(ops[1].run, nullptr);
    }
    vm_op* ops = decode("x = f(at(1) - 1)\nend\nf:\nreturn\n");
    ASSERT_NE(ops, nullptr);
    bool found = false;
    for (int32_t p = 0; p < ctx->code_count; p++) found |= ops[p].shape.kind == VMOP_CALL1;
    EXPECT_TRUE(found);
}

// LUMORA_DECODE=0 leaves every word to the general way; it is read when the decoded
// form is built, not each time the form is asked for.
TEST_F(CodeDecoder, SwitchedOffWhenBuilt) {
    const char* text = "top:\nlocal i = $i + 1\nif $i < 3 goto top\nend\n";
    setenv("LUMORA_DECODE", "0", 1);
    vm_op* off = decode(text);
    unsetenv("LUMORA_DECODE");
    EXPECT_EQ(off, nullptr);
    EXPECT_EQ(vm_ops_current(ctx), nullptr);  // the same code: not built again
    vm_code_changed(ctx);
    vm_op* on = vm_ops_current(ctx);
    ASSERT_NE(on, nullptr);
    setenv("LUMORA_DECODE", "0", 1);
    EXPECT_EQ(vm_ops_current(ctx), on);
    unsetenv("LUMORA_DECODE");
}

// Whatever the words, every record stays inside the code and covers at least itself.
TEST_F(CodeDecoder, ArbitraryWordsStayInside) {
    std::mt19937 rng(12345);
    uint32_t at = string_intern_literal("at") & CELL_INDEX_MASK;
    uint32_t name = string_intern_literal("x") & CELL_INDEX_MASK;
    std::vector<code_word> words;
    for (int round = 0; round < 3000; round++) {
        words.assign(1 + rng() % 24, 0);
        for (code_word& w : words) {
            uint32_t op = rng() % 64;
            uint32_t kind = rng() % 4;
            uint32_t operand = kind == 0 ? 0 : kind == 1 ? (rng() % 2 ? at : name) : kind == 2 ? 0x800000u | (rng() & 0x7FFFFF) : rng() & 0xFFFFFF;
            w = rng() % 5 == 0 ? static_cast<code_word>(rng() % 100) : (CELL_TAG_REF | (op << 24) | operand);
        }
        ctx->code = words.data();
        ctx->code_count = static_cast<int32_t>(words.size());
        vm_code_changed(ctx);
        vm_op* ops = vm_ops_current(ctx);
        ASSERT_NE(ops, nullptr);
        for (int32_t p = 0; p < ctx->code_count; p++) {
            ASSERT_GE(ops[p].shape.words, 1) << round << " at " << p;
            ASSERT_LE(p + ops[p].shape.words, ctx->code_count) << round << " at " << p;
            ASSERT_EQ(ops[p].shape.kind == VMOP_WORD, ops[p].run == nullptr) << round << " at " << p;
        }
    }
    ctx->code = nullptr;
    ctx->code_count = 0;
    vm_code_changed(ctx);
}

}  // namespace
