#include "engine/code_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/control_words.h"
#include "engine/interpreter.h"
#include "engine/variables.h"
#include "engine/script_loader.h"
#include "engine/yield.h"
#include "platform/clock.h"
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

// What a script left that scripts or the object table can tell: every global's key
// and value (objects by slot index, with their kind and references), the slots'
// free list and count.
std::string table_state(script_context* ctx) {
    std::string out;
    if (value_cell* g = scope_cell(ctx, 0); g && array_of(*g)) {
        array_object* a = array_of(*g);
        for (int32_t i = 0; i < a->count; i++) {
            value_cell k = a->entries[i].key, v = a->entries[i].value;
            int32_t len = 0;
            const uint8_t* name = obj_bytes(k, &len);
            out += name ? std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(len)) : "?";
            if (object_slot* s = obj_live_cell(v))
                out += "=#" + std::to_string(cell_index(v)) + "/" + std::to_string(s->kind) + "/" +
                       std::to_string(s->references);
            else
                out += "=" + std::to_string(v.hi) + ":" + std::to_string(v.lo);
            out += " ";
        }
    }
    out += "| free " + std::to_string(g_objects.free_head) + " highest " + std::to_string(g_objects.highest) +
           " live " + std::to_string(g_objects.live_count);
    return out;
}

// Deep recursion that makes, frees and keeps objects at many depths, passes objects
// that die with their call, changes the call names, calls with more arguments than a
// record holds and inserts into its scope: the objects' slots, references and the
// free list come out the same with the scopes kept as call records (decoded) and as
// ARRAYs made at every call.
TEST_F(CodeDecoder, CallRecordsLeaveTheTableAsArrayScopes) {
    const char* text = R"(global keep0 = array(0)
down 300
global after1 = array(1)
carry array(5), 40
global after2 = array(2)
plain 6000
global after3 = array(3)
names 30
global after4 = array(4)
goto done
down:
  if (at(1) % 50) != 0 goto deeper
  global strcat("d", at(1)), array(at(1))
  t = strcat("t", at(1))
deeper:
  if at(1) == 0 goto bottom
  down at(1) - 1, array(at(1))
  return
bottom:
  local kept = array("bottom")
  global bottom = $kept
  return
carry:
  if at(2) == 0 goto carried
  carry array(at(2)), at(2) - 1
  if (at(2) % 10) != 0 goto carry_back
  global strcat("c", at(2)), array(0)
carry_back:
  return
carried:
  global carried = at(1)
  return
plain:
  if at(1) == 0 goto flat
  plain at(1) - 1
  return
flat:
  global flat = array(at(0))
  wide 1, 2, 3, 4, 5, 6, 7
  return
wide:
  global wide = at(0)
  return
names:
  if at(1) == 15 goto change
  if at(1) == 0 goto named
  names at(1) - 1
  return
change:
  set "_retsp", at("_retsp") + 1000
  names at(1) - 1
  global changed = at("_retsp")
  return
named:
  global named = at(0)
  return
done:
)";
    std::string state[2];
    for (int decoded = 0; decoded < 2; decoded++) {
        SCOPED_TRACE(decoded);
        if (!decoded) setenv("LUMORA_DECODE", "0", 1);
        vm_op* ops = decode(text);
        unsetenv("LUMORA_DECODE");
        EXPECT_EQ(ops != nullptr, decoded != 0);
        vm_run(ctx);
        EXPECT_EQ(ctx->stop_code, 0);
        EXPECT_EQ(ctx->call_record_count, 0);
        state[decoded] = table_state(ctx);
        // A fresh table and context for the other way.
        script_context_release(&ctx);
        obj_table_free_all();
        obj_table_init();
        ctx = script_context_new(0, 0, 0, 10);
        g_context = ctx;
        control_names_init();
    }
    EXPECT_NE(state[0].find("changed="), std::string::npos) << state[0];
    EXPECT_NE(state[0].find("wide=0:7"), std::string::npos) << state[0];
    EXPECT_EQ(state[0], state[1]);
}

// Decoded records look at the attention flag between pumps too: a stop another
// thread asks for ends a loop of them long before a pump made only every two
// thousand million words would.
TEST_F(CodeDecoder, OtherThreadsAreHeardBetweenRarePumps) {
    ASSERT_NE(decode(R"(var_sysmessageskip 2000000000
local i = 0
again:
  local i = $i + 1
  if $i < 500000000 goto again
)"),
              nullptr);
    std::thread stopper([this] {
        plat::sleep_ms(20);
        stop_code_set(ctx, 1);
    });
    vm_run(ctx);
    stopper.join();
    EXPECT_EQ(ctx->stop_code, 1);
    EXPECT_LT(ctx->step_count, 1000000000u);
    window_yield_counter = 0;
}

}  // namespace
