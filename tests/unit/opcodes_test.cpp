/*
 * Checks how a 32-bit program word is classified and taken apart. A table pairs each word with the
 * answers expected for its kind, and for instructions also the opcode and any immediate operand;
 * one loop puts every row through the same checks. Single checks after the loop cover decoding an
 * integer literal, picking bytes out of an operand and the tests for particular opcodes. No engine
 * context is needed, as the helpers take only a word, an operand or an opcode.
 */
#include "engine/opcodes.h"

#include <gtest/gtest.h>

namespace {

// The fields of words at the edges of their ranges, and which operands are names.
TEST(Opcodes, WordFields) {
    struct {
        uint32_t word;
        bool instruction, int_literal, name;
        uint32_t opcode;
        int32_t immediate;  // when the operand has one
    } cases[] = {
        {make_instruction(OP_IF, 7), true, false, true, OP_IF, 0},
        {make_instruction(OP_LINE, make_immediate(IMMEDIATE_MAX)), true, false, false, OP_LINE, IMMEDIATE_MAX},
        {make_instruction(OP_ADD, make_immediate(IMMEDIATE_MIN)), true, false, false, OP_ADD, IMMEDIATE_MIN},
        {make_instruction(OP_TAIL, make_immediate(-1)), true, false, false, OP_TAIL, -1},
        {make_instruction(OP_END, 0), true, false, false, OP_END, 0},
        {make_instruction(OP_END, 3), true, false, true, OP_END, 0},         // a name push
        {make_instruction(OP_PUSH3, 0x010203), true, false, false, OP_PUSH3, 0},  // bytes, not a name
        {make_instruction(OP_PUSH2, 0x000102), true, false, false, OP_PUSH2, 0},
        {0x3FFFFFFFu, false, true, false, 0, 0},  // the largest integer literal
        {0xC0000000u, false, true, false, 0, 0},  // the smallest
        {0x80000001u, false, false, false, 0, 0},  // a compact float
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(word_is_instruction(c.word), c.instruction);
        EXPECT_EQ(word_is_int_literal(c.word), c.int_literal);
        EXPECT_EQ(word_has_name(c.word), c.name);
        // Literal rows carry a filler 0 as opcode, so their checks end here.
        if (!c.instruction) continue;
        EXPECT_EQ(word_opcode(c.word), c.opcode);
        if (word_has_immediate(c.word)) {
            EXPECT_EQ(word_immediate(c.word), c.immediate);
        }
    }
    // Read as a two's-complement int32 the word already is its value: 0xC0000000 is 2^32 - 2^30,
    // hence -2^30.
    EXPECT_EQ(word_int_literal(0xC0000000u), -(1 << 30));
    // Byte 0 is the lowest: index 2 of 0x010203 gives 0x01.
    EXPECT_EQ(operand_byte(0x010203, 2), 1);
    EXPECT_EQ(operand_byte(0x010203, 0), 3);
    EXPECT_TRUE(word_is_end(make_instruction(OP_END, 0)));
    EXPECT_FALSE(word_is_end(make_instruction(OP_END, 1)));
    EXPECT_EQ(opcode_line_tails(OP_LINE_TAIL_TAIL), 2);
    EXPECT_TRUE(word_is_line(make_instruction(OP_LINE_TAIL, 0)));
    EXPECT_FALSE(word_is_line(make_instruction(OP_TAIL, 0)));
    EXPECT_TRUE(opcode_is_operator(OP_SHIFTRIGHT) && !opcode_is_operator(OP_POSITIVE) && !opcode_is_operator(46));
}

}  // namespace
