// Unit tests of the script assembler (tools/lmasm): literal encodings, the
// compiled-script format, the compile of statements and error reporting.
#include "tools/lmasm/lmasm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using lmasm::assemble;
using lmasm::assembly;
using lmasm::instruction;

// Bit 23 marks an immediate and the low 23 bits hold it in two's complement: 7 gives 0x800007 and
// -1 gives 0xFFFFFF. Nothing is checked here, so a value outside -4194304 to 4194303 would lose
// its high bits.
constexpr uint32_t imm(int32_t v) { return 0x800000u | (static_cast<uint32_t>(v) & 0x7FFFFFu); }
// Operand 0 means no operand, so op(5) is 0x45000000. Names count from 1, which keeps the two
// apart, and op(0) without an operand would be END.
constexpr uint32_t op(unsigned opcode, uint32_t operand = 0) { return instruction(opcode, operand); }

// A failed assembly is recorded and still returned, so the caller's own checks run as well. The
// default name is the one that warnings show and that statements put in the name table.
assembly ok(std::string_view text, std::string_view name = "t.lms") {
    assembly a = assemble(text, name);
    EXPECT_TRUE(a.ok) << a.error;
    return a;
}

// Reads little-endian. Each byte is widened before its shift because a plain byte would become a
// signed int, and a value over 127 shifted by 24 would run into the sign bit. The caller must
// leave four bytes from `at`.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// ---------------------------------------------------------------------------
// A small model of the interpreter's stack discipline, enough to
// check the frame structure of compiled statements: every keyword call is recorded with
// its arguments top first (the first argument on top), operator opcodes with their
// operands in push order (source order).
// ---------------------------------------------------------------------------
struct Sim {
    // A frame marker, whose text is empty, or a value kept as its printed form. Results are texts
    // too, so a nested call shows up whole inside the call that used it.
    struct Cell {
        bool marker = false;
        std::string v;
    };
    // The back of the vector is the top of the stack.
    std::vector<Cell> stack;
    // In order of execution, so the call of an argument stands before the call that takes it.
    std::vector<std::string> calls;
    // Empty while all is well. Once set, `run` stops before the next word, and the stack is left
    // as it was then.
    std::string failure;

    // An underflow gives "?" and sets `failure` so that the current word can finish without
    // reading an empty vector. A marker met here is still removed, but counts as a failure because
    // it means that a frame was not closed.
    std::string pop() {
        if (stack.empty()) { failure = "underflow"; return "?"; }
        Cell c = stack.back();
        stack.pop_back();
        if (c.marker) failure = "popped a marker as a value";
        return c.v;
    }
    // Arguments above the innermost marker, top first; removes them and the marker.
    std::vector<std::string> unframe() {
        // The first argument is pushed last, so collecting from the top down puts it at index 0.
        // Without a marker the values are gone from the stack, and they are still returned next to
        // the failure.
        std::vector<std::string> args;
        while (!stack.empty() && !stack.back().marker) {
            args.push_back(stack.back().v);
            stack.pop_back();
        }
        if (stack.empty()) { failure = "no frame marker"; return args; }
        stack.pop_back();
        return args;
    }
    static std::string join(const std::vector<std::string>& v) {
        std::string r;
        for (size_t i = 0; i < v.size(); ++i) r += (i ? "," : "") + v[i];
        return r;
    }
    void marker() { stack.push_back({true, ""}); }
    void push(std::string v) { stack.push_back({false, std::move(v)}); }

    // Runs to END; keywords push one result each ("name(args)"), at pushes "$x".
    void run(const assembly& a) {
        // Name operands are 1-based indexes into the name table. One out of range prints as "?",
        // which then shows in the recorded call.
        auto name = [&](uint32_t i) { return i >= 1 && i <= a.names.size() ? a.names[i - 1] : std::string("?"); };
        for (uint32_t w : a.words) {
            if (!failure.empty()) return;
            // The top two bits select the kind of word: 0 and 3 are integers, 2 a compact float, 1
            // an instruction.
            uint32_t tag = w >> 30;
            // Integers from -2^30 to 2^30-1 have two equal top bits, so the word is the value
            // itself: 0xFFFFFFFF is -1 and 0x3FFFFFFF is 1073741823.
            if (tag == 0 || tag == 3) { push(std::to_string(int32_t(w))); continue; }
            if (tag == 2) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%g", lmasm::compact_float_value(w));
                push(buf);
                continue;
            }
            // Six bits of opcode and 24 of operand: 0x4C800002 is opcode 12 with operand 0x800002,
            // the immediate 2.
            unsigned opc = (w >> 24) & 63, operand = w & 0xFFFFFF;
            if (opc == 0) {
                // The first END finishes the run, so words after an explicit `end` are not
                // modelled.
                if (operand == 0) return;
                push(name(operand));
                continue;
            }
            // These come before the general operand handling because their operand is packed
            // bytes. In 0xFF0007 bit 23 is set, and it would otherwise be pushed as an immediate.
            // The lowest byte goes last and ends on top.
            if (opc == 62 || opc == 63) {
                if (opc == 63) push(std::to_string((operand >> 16) & 255));
                push(std::to_string((operand >> 8) & 255));
                push(std::to_string(operand & 255));
                continue;
            }
            // An operand is pushed before the opcode acts, which is what makes folding a push into
            // the next word equivalent. The shift by 9 drops the flag and brings bit 22 to the
            // sign position: 0xFFFFFF becomes -1 and 0x800005 becomes 5.
            if (operand & 0x800000) push(std::to_string(int32_t(operand << 9) >> 9));
            else if (operand) push(name(operand));
            switch (opc) {
                case 1: pop(); break;
                // The line number lies on top of the source file name, and both go. The `_tail`
                // variants then open their markers on the cleaned stack.
                case 2: pop(); pop(); break;
                case 12: pop(); pop(); marker(); break;
                case 13: pop(); pop(); marker(); marker(); break;
                case 5: marker(); break;
                case 11: marker(); marker(); break;
                case 3:
                case 6: {
                    // The keyword name is above its arguments, so it is popped before the frame is
                    // taken.
                    std::string kw = pop();
                    auto args = unframe();
                    std::string r = kw + "(" + join(args) + ")";
                    calls.push_back(r);
                    push(r);
                    // `_call_pop` drops the result together with the outer marker beneath it. That
                    // is why a statement whose result is unused opens two frames.
                    if (opc == 6) unframe();
                    break;
                }
                case 4: unframe(); break;
                // Jumps are not followed: the target, and for a condition its value, is popped and
                // the next word runs. Each word is thus run at most once, and loops in a script
                // cannot hang the model.
                case 7: pop(); break;
                case 8:
                case 9: pop(); pop(); break;
                case 10: break;
                case 17: push("nil"); break;
                case 18: {
                    auto args = unframe();
                    calls.push_back("at(" + join(args) + ")");
                    // One value comes back for each name. Going through them from the bottom up
                    // keeps their order, with the first one on top again.
                    for (auto it = args.rbegin(); it != args.rend(); ++it) push("$" + *it);
                    break;
                }
                case 20:
                case 21:
                case 22: {
                    // The assignments take their frame and push nothing, so such a statement needs
                    // neither an outer frame nor a pop. The variable name was pushed last and
                    // prints first: set_call(x,5).
                    auto args = unframe();
                    calls.push_back(std::string(lmasm::opcode_name(opc)) + "(" + join(args) + ")");
                    break;
                }
                default: {
                    // Opcodes 14 to 16 and 46 to 61 have no case above and end here as failures.
                    if (opc < 17 || opc > 45) { failure = "opcode " + std::to_string(opc); return; }
                    auto args = unframe();  // top first
                    // Operators get their operands in source order, so the last one is on top and
                    // the list is turned round before printing: 10 - 3 reads subtract_call(10,3).
                    std::vector<std::string> src(args.rbegin(), args.rend());
                    std::string r = std::string(lmasm::opcode_name(opc)) + "(" + join(src) + ")";
                    calls.push_back(r);
                    push(r);
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Literal encodings
// ---------------------------------------------------------------------------

TEST(LmasmLiterals, CompactFloats) {
    // Below the tag come a sign bit, six exponent bits with a bias of 31 and 23 fraction bits. 1.0
    // has exponent field 31, and -2.5 is -1.25 * 2^1 with field 32 and fraction 0x200000.
    EXPECT_EQ(lmasm::compact_float(1.0), 0x8F800000u);
    EXPECT_EQ(lmasm::compact_float(0.5), 0x8F000000u);
    EXPECT_EQ(lmasm::compact_float(-2.5), 0xB0200000u);
    EXPECT_FALSE(lmasm::compact_float(0.0).has_value());   // no compact zero
    EXPECT_FALSE(lmasm::compact_float(-0.0).has_value());
    EXPECT_FALSE(lmasm::compact_float(0.1).has_value());   // not exact in single precision
    // Exponent fields 0 to 63 stand for 2^-31 to 2^32, so 2^-32 is just too small.
    EXPECT_TRUE(lmasm::compact_float(std::ldexp(1.0, -31)).has_value());
    EXPECT_FALSE(lmasm::compact_float(std::ldexp(1.0, -32)).has_value());
    // The largest value has all 23 fraction bits set at exponent 32, where one step is 2^9. 2^33
    // itself would need field 64.
    EXPECT_TRUE(lmasm::compact_float(std::ldexp(1.0, 33) - std::ldexp(1.0, 9)).has_value());
    EXPECT_FALSE(lmasm::compact_float(std::ldexp(1.0, 33)).has_value());
    // Each value must have a compact form, because the optional is read without a check. The
    // comparison is exact since nothing is rounded.
    for (double x : {1.0, 0.5, -2.5, 3.75, 1e5, -1024.125, std::ldexp(1.0, -31)})
        EXPECT_EQ(lmasm::compact_float_value(*lmasm::compact_float(x)), x);
}

TEST(LmasmLiterals, IntegersAndImmediates) {
    EXPECT_EQ(lmasm::integer_word(1073741823), 0x3FFFFFFFu);
    EXPECT_EQ(lmasm::integer_word(-1073741824), 0xC0000000u);
    // One past either end changes the tag: 1073741824 is 0x40000000, the END word, and -1073741825
    // is 0xBFFFFFFF, which reads as a compact float.
    EXPECT_FALSE(lmasm::integer_word(1073741824).has_value());
    EXPECT_FALSE(lmasm::integer_word(-1073741825).has_value());
    EXPECT_EQ(lmasm::immediate(-1), 0xFFFFFFu);
    EXPECT_EQ(lmasm::immediate(-4194304), 0xC00000u);
    EXPECT_EQ(lmasm::immediate(4194303), 0xBFFFFFu);
    // Zero keeps the immediate flag, which tells it from a missing operand.
    EXPECT_EQ(lmasm::immediate(0), 0x800000u);
    EXPECT_FALSE(lmasm::immediate(4194304).has_value());
    EXPECT_FALSE(lmasm::immediate(-4194305).has_value());
}

TEST(LmasmLiterals, PushedLiteralWords) {
    // Each literal takes a single word without an opcode. The integer 0 is the word 0, distinct
    // from END.
    assembly a = ok(".fold off\npush 1.0, 0.5, -2.5, 1073741823, -1073741824, 0, -1, 0x10\n");
    EXPECT_EQ(a.words, (std::vector<uint32_t>{0x8F800000, 0x8F000000, 0xB0200000, 0x3FFFFFFF, 0xC0000000, 0,
                                              0xFFFFFFFF, 16, lmasm::END_WORD}));
}

TEST(LmasmLiterals, RawImmediates) {
    // `_tail 0` pushes a zero before its marker and `_tail` alone pushes nothing, hence 0x45800000
    // against 0x45000000.
    assembly a = ok("_tail -1\n_tail 4194303\n_tail -4194304\n_tail 0\n_tail\n_tail 60\n");
    EXPECT_EQ(a.words, (std::vector<uint32_t>{0x45FFFFFF, 0x45BFFFFF, 0x45C00000, 0x45800000, 0x45000000,
                                              0x4580003C, lmasm::END_WORD}));
}

TEST(LmasmLiterals, BytePushes) {
    assembly a = ok("push2bytes 1, 2\npush3bytes 255 0 7\n");
    EXPECT_EQ(a.words, (std::vector<uint32_t>{0x7E000102, 0x7FFF0007, lmasm::END_WORD}));
    Sim s;
    s.run(a);
    ASSERT_EQ(s.stack.size(), 5u);
    EXPECT_EQ(s.stack[0].v, "1");
    EXPECT_EQ(s.stack[1].v, "2");
    EXPECT_EQ(s.stack[4].v, "7");  // bits 7-0 on top
}

TEST(LmasmLiterals, FloatsWithoutCompactFormBecomeTextsTheRuntimeReads) {
    // A frame of their own and positive (negate for negative values) of the text.
    assembly a = ok(".fold off\npush 0.1, -0.1, 0.0, 3000000000, -3000000000\n");
    // The operand sits in the call word even with folding off, since the literal is compiled that
    // way as a whole. Opcode 27 is positive_call and 26 is negate_call.
    std::vector<uint32_t> want = {op(5), op(27, 1), op(5), op(26, 1), op(5), op(27, 2),
                                  op(5), op(27, 3), op(5), op(27, 4), lmasm::END_WORD};
    EXPECT_EQ(a.words, want);
    // A float's sign goes into the opcode, so 0.1 and -0.1 share name 1. An integer too wide for a
    // word keeps its sign in the text, so 3000000000 and -3000000000 take names 3 and 4.
    EXPECT_EQ(a.names, (std::vector<std::string>{"0.1", "0.0", "3000000000", "-3000000000"}));
    // Exponent texts must be readable by the runtime (no '+', a decimal point).
    EXPECT_TRUE(ok("push 1.5e-3\n").ok);
    // 1e-3 has neither a compact form nor a decimal point, so it is refused, and the error carries
    // the line of the literal.
    assembly b = assemble("consolewrite 1\npush 1e-3\n", "t.lms");
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.error_line, 2);
}

// ---------------------------------------------------------------------------
// File format and the worked examples of compiled statements
// ---------------------------------------------------------------------------

TEST(LmasmFormat, Part105DrawclearExample) {
    // Names 1, 6 and 7 are "drawclear", "red" and the source file; the statement is on line 2.
    assembly a = ok(".names drawclear, a, b, c, d, red, demo.lms\n"
                    "keep drawclear red\n",
                    "demo.lms");
    // `.names` filled the table beforehand, so the statement finds its names there and adds none.
    // `keep` ends in a plain `_call` with a single frame, as the result is to stay.
    ASSERT_EQ(a.words.size(), 5u);
    EXPECT_EQ(a.words[0], 0x40000007u);
    EXPECT_EQ(a.words[1], 0x4C800002u);
    EXPECT_EQ(a.words[2], 0x40000006u);
    EXPECT_EQ(a.words[3], 0x43000001u);
    EXPECT_EQ(a.words[4], lmasm::END_WORD);

    const std::vector<uint8_t>& b = a.bytes;
    ASSERT_GE(b.size(), 20u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "LMSCRIPT");
    // The parts are a 20-byte header, four bytes a word, two bytes a name length and the texts: 20
    // + 20 + 14 + 24 = 78 bytes. Offset 8 holds that total.
    const size_t n = 5, k = 7, name_bytes = 9 + 1 + 1 + 1 + 1 + 3 + 8;
    EXPECT_EQ(u32_at(b, 8), 20 + 4 * n + 2 * k + name_bytes);
    EXPECT_EQ(b.size(), 20 + 4 * n + 2 * k + name_bytes);
    EXPECT_EQ(u32_at(b, 12), n);
    EXPECT_EQ(u32_at(b, 16), k);
    EXPECT_EQ(u32_at(b, 20), 0x40000007u);
    EXPECT_EQ(u32_at(b, 24), 0x4C800002u);
    EXPECT_EQ(u32_at(b, 36), lmasm::END_WORD);
    // The 16-bit lengths follow the words, so name i has its length at lens + 2 * (i - 1): "red",
    // the sixth, at lens + 10. The texts come after them without separators, and the lengths alone
    // divide them.
    size_t lens = 20 + 4 * n;
    EXPECT_EQ(b[lens], 9);      // "drawclear"
    EXPECT_EQ(b[lens + 1], 0);
    EXPECT_EQ(b[lens + 10], 3);  // "red"
    EXPECT_EQ(b[lens + 12], 8);  // "demo.lms"
    EXPECT_EQ(std::string(b.begin() + lens + 2 * k, b.end()), "drawclearabcdreddemo.lms");
}

TEST(LmasmFormat, Part106ImagepanoramaExample) {
    assembly a = ok(".line 7\n"
                    "imagepanorama center, center, kitchen, 512, 400, $ang, $tilt, 60\n",
                    "demo.lms");
    // Arguments are compiled last to first, so `tilt` enters the table before `ang`, and the
    // keyword comes last.
    ASSERT_EQ(a.names, (std::vector<std::string>{"demo.lms", "tilt", "ang", "kitchen", "center", "imagepanorama"}));
    // The 60 folds into the `_tail` after it, which pushes it and then opens the frame of `at
    // tilt`. 400 and 512 stay words of their own because no instruction able to take them follows
    // directly.
    std::vector<uint32_t> want = {
        op(0, 1),        // the source file name
        op(12, imm(7)),  // _line _tail 7: M0
        op(5),           // M1, the keyword's frame
        op(5, imm(60)),  // push 60, then M2
        op(18, 2),       // at tilt
        op(5),           // M3
        op(18, 3),       // at ang
        400, 512,
        op(0, 4), op(0, 5), op(0, 5),
        op(6, 6),  // _call _pop imagepanorama
        lmasm::END_WORD,
    };
    EXPECT_EQ(a.words, want);

    Sim s;
    s.run(a);
    EXPECT_EQ(s.failure, "");
    EXPECT_TRUE(s.stack.empty());
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[0], "at(tilt)");
    EXPECT_EQ(s.calls[1], "at(ang)");
    EXPECT_EQ(s.calls[2], "imagepanorama(center,center,kitchen,512,400,$ang,$tilt,60)");
}

TEST(LmasmFormat, NamesAreDeduplicatedInFirstUseOrder) {
    // A bare word and a quoted text with the same characters share one entry.
    assembly a = ok("consolewrite b, a, b\nconsolewrite \"a\"\n", "x.lms");
    EXPECT_EQ(a.names, (std::vector<std::string>{"x.lms", "b", "a", "consolewrite"}));
}

TEST(LmasmFormat, EncodeBuildsFilesFromParts) {
    // The size field is 34: 20 for the header, 8 for two words, 4 for two lengths and 2 for "ab".
    // An empty name still has a length entry.
    std::vector<uint8_t> b = lmasm::encode({0x12345678, lmasm::END_WORD}, {"ab", ""});
    std::vector<uint8_t> want = {'L', 'M', 'S', 'C', 'R', 'I', 'P', 'T', 34, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                                 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0x40, 2, 0, 0, 0, 'a', 'b'};
    EXPECT_EQ(b, want);
    // No END is added at this level: empty input gives the bare header.
    EXPECT_EQ(lmasm::encode({}, {}).size(), 20u);
}

TEST(LmasmFormat, SourceNameDirective) {
    assembly a = ok(".file \"main.lms\"\nconsolewrite 1\n", "other.lms");
    EXPECT_EQ(a.names[0], "main.lms");
    EXPECT_EQ(a.words[0], op(0, 1));
}

// ---------------------------------------------------------------------------
// END handling
// ---------------------------------------------------------------------------

TEST(LmasmEnd, AppendedUnlessTheTextEndsWithOne) {
    EXPECT_EQ(ok("").words, (std::vector<uint32_t>{lmasm::END_WORD}));
    EXPECT_EQ(ok("; only a comment\n").words, (std::vector<uint32_t>{lmasm::END_WORD}));
    EXPECT_EQ(ok("push 5\nend\n").words, (std::vector<uint32_t>{5, lmasm::END_WORD}));
    // Words after an explicit END, then the automatic END.
    assembly a = ok("end\nskipped:\n");
    // The label after `end` makes the text end in another word, so a second END is appended.
    EXPECT_EQ(a.words, (std::vector<uint32_t>{lmasm::END_WORD, op(1, 1), lmasm::END_WORD}));
    // No END at all.
    EXPECT_EQ(ok(".noend\npush 5\n").words, (std::vector<uint32_t>{5}));
}

// ---------------------------------------------------------------------------
// Opcode names
// ---------------------------------------------------------------------------

TEST(LmasmOpcodes, MnemonicsMapToTheOpcodes) {
    // The position in this table is the opcode less one, so the order matters: `_label` is 1 and
    // `shiftright_call` is 45.
    const char* names[] = {"_label", "_line", "_call", "_pop", "_tail", "_call_pop", "_goto", "_if", "_ifnot",
                           "_return", "_tail_tail", "_line_tail", "_line_tail_tail", "_idlegoto", "_idleif",
                           "_idleifnot", "null_call", "at_call", "array_call", "set_call", "local_call",
                           "global_call", "strcat_call", "not_call", "lognot_call", "negate_call",
                           "positive_call", "add_call", "subtract_call", "multiply_call", "divide_call",
                           "modulus_call", "equal_call", "notequal_call", "lessthan_call", "greaterthan_call",
                           "equallessthan_call", "equalgreaterthan_call", "and_call", "or_call", "xor_call",
                           "logand_call", "logor_call", "shiftleft_call", "shiftright_call"};
    for (int i = 0; i < 45; ++i) {
        EXPECT_EQ(lmasm::opcode_of(names[i]), i + 1) << names[i];
        EXPECT_EQ(lmasm::opcode_name(i + 1), names[i]);
    }
    EXPECT_EQ(lmasm::opcode_of("end"), 0);
    EXPECT_EQ(lmasm::opcode_of("push2bytes"), 62);
    EXPECT_EQ(lmasm::opcode_of("PUSH3BYTES"), 63);
    EXPECT_EQ(lmasm::opcode_of("_LINE_TAIL"), 12);
    // Unknown words give -1, because 0 is the opcode of `end`.
    EXPECT_EQ(lmasm::opcode_of("consolewrite"), -1);
}

TEST(LmasmOpcodes, RawInstructionsWithOperands) {
    // `.op` takes its operand as raw bits, so the immediate flag has to be written out: 0x800002
    // equals `_line_tail 2`. `.word` emits 32 bits as given, with -2 wrapping to 0xFFFFFFFE. No
    // file name is added, as there is no statement.
    assembly a = ok("_call foo\n_call \"hello world\"\n_goto foo\n_line_tail 2\n.op 46\n.op 12 0x800002\n"
                    ".word 0xDEADBEEF, -2\n");
    EXPECT_EQ(a.words, (std::vector<uint32_t>{op(3, 1), op(3, 2), op(7, 1), 0x4C800002, op(46), 0x4C800002,
                                              0xDEADBEEF, 0xFFFFFFFE, lmasm::END_WORD}));
    EXPECT_EQ(a.names, (std::vector<std::string>{"foo", "hello world"}));
}

TEST(LmasmOpcodes, DebuggerSpellingWithBlanks) {
    // Mnemonics parted by a blank on one line make one opcode: `_tail _tail` is the single word of
    // opcode 11.
    assembly a = ok("_CALL _POP foo\n_LINE _TAIL _TAIL 3\nAT _CALL x\n_tail _tail\n");
    EXPECT_EQ(a.words, (std::vector<uint32_t>{op(6, 1), op(13, imm(3)), op(18, 2), op(11), lmasm::END_WORD}));
}

TEST(LmasmOpcodes, FoldingAPushIntoTheNextInstruction) {
    EXPECT_EQ(ok("push 5\n_tail\npush x\n_call\n").words,
              (std::vector<uint32_t>{op(5, imm(5)), op(3, 1), lmasm::END_WORD}));
    // Not into a label word, not a name into a _line word, not beyond the immediate range.
    EXPECT_EQ(ok("push x\n_label\npush y\n_line\npush 5000000\n_tail\n").words,
              (std::vector<uint32_t>{op(0, 1), op(1), op(0, 2), op(2), 5000000, op(5), lmasm::END_WORD}));
    EXPECT_EQ(ok(".fold off\npush 5\n_tail\n").words, (std::vector<uint32_t>{5, op(5), lmasm::END_WORD}));
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

TEST(LmasmStatements, KeywordCallWithUnusedResult) {
    assembly a = ok("\nconsolewrite \"hello\", $x\n", "s.lms");
    EXPECT_EQ(a.names, (std::vector<std::string>{"s.lms", "x", "hello", "consolewrite"}));
    EXPECT_EQ(a.words, (std::vector<uint32_t>{op(0, 1), op(12, imm(2)), op(5), op(5), op(18, 2), op(0, 3),
                                              op(6, 4), lmasm::END_WORD}));
    Sim s;
    s.run(a);
    EXPECT_EQ(s.failure, "");
    EXPECT_TRUE(s.stack.empty());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"at(x)", "consolewrite(hello,$x)"}));
}

TEST(LmasmStatements, NestedCallsEachInAFrameOfTheirOwn) {
    assembly a = ok("consolewrite add(1, 2), \"x\", strlen(strupper($s)), random()\n");
    Sim s;
    s.run(a);
    EXPECT_EQ(s.failure, "");
    EXPECT_TRUE(s.stack.empty());
    // The last argument is evaluated first, so random() runs before add(1,2), and a nested call
    // runs before its caller.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"random()", "at(s)", "strupper($s)", "strlen(strupper($s))",
                                                 "add(1,2)",
                                                 "consolewrite(add(1,2),x,strlen(strupper($s)),random())"}));
    // The same with the statement's arguments in parentheses.
    assembly b = ok("consolewrite(add(1, 2), \"x\", strlen(strupper($s)), random())\n");
    EXPECT_EQ(a.words, b.words);
}

TEST(LmasmStatements, KeepLeavesTheResult) {
    assembly a = ok("keep strlen \"abc\"\n");
    EXPECT_EQ(a.words, (std::vector<uint32_t>{op(0, 1), op(12, imm(1)), op(0, 2), op(3, 3), lmasm::END_WORD}));
    Sim s;
    s.run(a);
    ASSERT_EQ(s.stack.size(), 1u);
    EXPECT_EQ(s.stack[0].v, "strlen(abc)");
}

TEST(LmasmStatements, OperatorsPushTheirOperandsInSourceOrder) {
    assembly a = ok("keep 10 - 3 - 2\nkeep ($a + 1) * $b\nkeep strcat_call(\"a\", $x, 5)\nkeep -$x\n");
    Sim s;
    s.run(a);
    EXPECT_EQ(s.failure, "");
    ASSERT_EQ(s.stack.size(), 4u);
    // A chain of one operator becomes one call with all operands, not nested pairs. Parentheses
    // start a nested call, as in the next result.
    EXPECT_EQ(s.stack[0].v, "subtract_call(10,3,2)");
    EXPECT_EQ(s.stack[1].v, "multiply_call(add_call($a,1),$b)");
    EXPECT_EQ(s.stack[2].v, "strcat_call(a,$x,5)");
    EXPECT_EQ(s.stack[3].v, "negate_call($x)");
    // One operator: a frame, the operands in order, the opcode (the last operand folded in).
    assembly b = ok("keep 1 < 2\n");
    EXPECT_EQ(b.words, (std::vector<uint32_t>{op(0, 1), op(12, imm(1)), 1, op(35, imm(2)), lmasm::END_WORD}));
}

TEST(LmasmStatements, Assignment) {
    assembly a = ok("x = 5\nlocal y = $x + 1\nglobal \"z\" = add(1, 2)\n", "a.lms");
    // The value is pushed first and the name is folded into `set_call`, so one frame is enough and
    // nothing is left to pop.
    EXPECT_EQ(a.words[0], op(0, 1));
    EXPECT_EQ(a.words[1], op(12, imm(1)));
    EXPECT_EQ(a.words[2], 5u);
    EXPECT_EQ(a.words[3], op(20, 2));  // set_call x
    Sim s;
    s.run(a);
    EXPECT_EQ(s.failure, "");
    EXPECT_TRUE(s.stack.empty());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"set_call(x,5)", "at(x)", "add_call($x,1)",
                                                 "local_call(y,add_call($x,1))", "add(1,2)",
                                                 "global_call(z,add(1,2))"}));
    // `set` without '=' is the keyword statement.
    assembly b = ok("set x, 5\n");
    Sim t;
    t.run(b);
    EXPECT_EQ(t.calls, (std::vector<std::string>{"set(x,5)"}));
}

TEST(LmasmStatements, LabelsJumpsAndConditions) {
    assembly a = ok("top:\n"
                    "if $i < 3 goto top\n"
                    "ifnot vardef(i) goto top\n"
                    "if 1 goto top\n"
                    "goto top\n"
                    "return\n",
                    "j.lms");
    // A label compiles to a bare `_label` word without file and line, so `top` precedes the file
    // name in the table.
    EXPECT_EQ(a.names, (std::vector<std::string>{"top", "j.lms", "i", "vardef"}));
    // A condition that is a call or an operator starts with `_line_tail`, whose marker that call
    // consumes. `if 1`, `goto` and `return` use plain `_line`, since nothing would remove a
    // marker.
    std::vector<uint32_t> want = {
        op(1, 1),                                                     // _label top
        op(0, 2), op(12, imm(2)), op(5), op(18, 3), op(35, imm(3)), op(8, 1),  // if $i < 3 goto top
        op(0, 2), op(12, imm(3)), op(0, 3), op(3, 4), op(9, 1),       // ifnot vardef(i) goto top
        op(0, 2), op(2, imm(4)), 1, op(8, 1),                         // if 1 goto top
        op(0, 2), op(2, imm(5)), op(7, 1),                            // goto top
        op(0, 2), op(2, imm(6)), op(10),                              // return
        lmasm::END_WORD,
    };
    EXPECT_EQ(a.words, want);
    EXPECT_TRUE(a.warnings.empty());
    Sim s;
    s.run(a);
    EXPECT_EQ(s.failure, "");
    EXPECT_TRUE(s.stack.empty());

    assembly b = ok("loop: consolewrite 1\n");
    EXPECT_EQ(b.words[0], op(1, 1));
    EXPECT_EQ(b.names[0], "loop");
}

TEST(LmasmStatements, WarningsForJumpsAndLabels) {
    assembly a = ok("goto nowhere\nx:\nx:\n");
    // A repeated label is reported ahead of the missing target, although the `goto` stands on an
    // earlier line. Both are warnings, and the assembly still succeeds.
    ASSERT_EQ(a.warnings.size(), 2u);
    EXPECT_NE(a.warnings[0].find("t.lms:3:"), std::string::npos);
    EXPECT_NE(a.warnings[0].find("twice"), std::string::npos);
    EXPECT_NE(a.warnings[1].find("t.lms:1:"), std::string::npos);
    EXPECT_NE(a.warnings[1].find("nowhere"), std::string::npos);
}

TEST(LmasmStatements, LineDirectiveAndStrings) {
    assembly a = ok(".line 100\nconsolewrite \"a\\tb\\n\\x41\\\"\\\\\"\nconsolewrite 1\n");
    EXPECT_EQ(a.words[1], op(12, imm(100)));
    // After the C++ escapes the script text holds \t, \n, \x41, \" and \\, which become a tab, a
    // newline, A, a quote and a backslash.
    EXPECT_EQ(a.names[1], "a\tb\nA\"\\");
    // The first statement takes words 0 to 4 and word 5 is the file name again, so word 6 carries
    // the second line number, one above the first.
    EXPECT_EQ(a.words[6], op(12, imm(101)));
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

void expect_error(const std::string& text, int line, const std::string& fragment) {
    // The message must start its position with the file and line, and `fragment` is just a part of
    // the text, so the wording around it may change. A failed assembly must leave no bytes.
    assembly a = assemble(text, "bad.lms");
    EXPECT_FALSE(a.ok) << text;
    EXPECT_EQ(a.error_line, line) << text;
    EXPECT_NE(a.error.find("bad.lms:" + std::to_string(line) + ": "), std::string::npos) << a.error;
    EXPECT_NE(a.error.find(fragment), std::string::npos) << a.error;
    EXPECT_TRUE(a.bytes.empty());
}

TEST(LmasmErrors, ReportedWithLineNumbers) {
    // A misspelt mnemonic, here with a leading '_' and next with the ending `_call`, is refused
    // instead of becoming a keyword call.
    expect_error("consolewrite 1\n_cal x\n", 2, "unknown opcode");
    expect_error("frob_call 1\n", 1, "unknown opcode");
    expect_error("\n\n_tail 4194304\n", 3, "out of range");
    expect_error("_tail -4194305\n", 1, "out of range");
    expect_error("_tail 1.5\n", 1, "integer");
    expect_error("push2bytes 1, 256\n", 1, "out of range");
    expect_error("push3bytes 1, 2\n", 1, "byte value");
    expect_error("consolewrite \"abc\n", 1, "unterminated string");
    expect_error("consolewrite \"\\q\"\n", 1, "escape");
    // Different operators have no precedence over each other, so mixing them needs parentheses, as
    // in ($a + 1) * $b.
    expect_error("consolewrite 1 + 2 * 3\n", 1, "mixed");
    expect_error("consolewrite (1, 2)\n", 1, "','");
    expect_error("consolewrite 3d\n", 1, "bad number");
    expect_error("consolewrite 99999999999999999999\n", 1, "too large");
    expect_error("consolewrite $\n", 1, "variable name");
    expect_error("consolewrite @\n", 1, "unexpected character");
    expect_error("if 1 then x\n", 1, "goto");
    expect_error("x =\n", 1, "value");
    expect_error(".bogus\n", 1, "unknown directive");
    expect_error(".op 64\n", 1, "out of range");
    expect_error("end 5\n", 1, "no operand");
    expect_error("consolewrite null_call(1)\n", 1, "no arguments");
    // A jump opcode leaves no value, so it cannot stand in an expression.
    expect_error("keep _goto(1)\n", 1, "function");
    expect_error("consolewrite 1e-3\n", 1, "compact");
    expect_error(".line 5000000\nconsolewrite 1\n", 2, "line number");
}

}  // namespace
