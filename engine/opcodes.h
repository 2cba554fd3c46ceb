// Code words: the 32-bit words of a compiled script, their opcodes and their fields.
// Bits 31-30 are the tag: 00 and 11 an integer literal (the word read as a signed
// 32-bit number), 10 a compact float, 01 an instruction with its opcode in bits 29-24
// and a 24-bit operand in bits 23-0. An operand with bit 23 set is a signed 23-bit
// immediate; any other operand but 0 names an object (a name-table number in the
// file, the name's object index once the program is linked).
#pragma once
#include <cstdint>

enum vm_opcode : uint8_t {
    OP_END = 0,               // operand 0: the end of the run; else push a reference to the named object
    OP_LABEL = 1,             // _label: pop the label name again (a label does nothing when run)
    OP_LINE = 2,              // _line: pop the line and the source file name and make them current
    OP_CALL = 3,              // _call: pop a name (or an array) and call that label or keyword
    OP_POP = 4,               // _pop: drop the cells above the innermost frame marker, and the marker
    OP_TAIL = 5,              // _tail: push a frame marker
    OP_CALL_POP = 6,          // _call, then _pop: a call whose results are dropped
    OP_GOTO = 7,              // _goto: jump to the label popped
    OP_IF = 8,                // _if: pop a label and a condition; jump when the condition is not 0
    OP_IFNOT = 9,             // _ifnot: the same, jumping when the condition is 0
    OP_RETURN = 10,           // _return: leave the script routine, back to the word after its call
    OP_TAIL_TAIL = 11,        // _tail _tail: push two frame markers
    OP_LINE_TAIL = 12,        // _line, then push one frame marker
    OP_LINE_TAIL_TAIL = 13,   // _line, then push two frame markers
    OP_IDLEGOTO = 14,         // _idlegoto: pump messages once, then _goto
    OP_IDLEIF = 15,           // _idleif: _if that pumps messages once before it jumps
    OP_IDLEIFNOT = 16,        // _idleifnot: _ifnot that pumps messages once before it jumps
    OP_NULL = 17,             // null_call: push nil
    OP_AT = 18,               // at_call: the at keyword on the frame (the variables' values)
    OP_ARRAY = 19,            // array_call: the array keyword (an ARRAY of the frame's values)
    OP_SET = 20,              // set_call: the set keyword (assign name, value pairs)
    OP_LOCAL = 21,            // local_call: the local keyword (assign in the current level)
    OP_GLOBAL = 22,           // global_call: the global keyword (assign in level 0)
    OP_STRCAT = 23,           // strcat_call: the strcat keyword (join texts)
    OP_NOT = 24,              // not_call: the not keyword (bitwise complement)
    OP_LOGNOT = 25,           // lognot_call: the lognot keyword (1 for 0, else 0)
    OP_NEGATE = 26,           // negate_call: the negate keyword (minus the value)
    OP_POSITIVE = 27,         // positive_call: the positive keyword (the value as a number)
    OP_ADD = 28,              // add_call: the operator routine folds the frame with +
    OP_SUBTRACT = 29,         // subtract_call: -
    OP_MULTIPLY = 30,         // multiply_call: *
    OP_DIVIDE = 31,           // divide_call: / (0 for a zero operand)
    OP_MODULUS = 32,          // modulus_call: remainder (0 for a zero divisor)
    OP_EQUAL = 33,            // equal_call: 1 when equal, else 0
    OP_NOTEQUAL = 34,         // notequal_call: 1 when not equal
    OP_LESSTHAN = 35,         // lessthan_call: <
    OP_GREATERTHAN = 36,      // greaterthan_call: >
    OP_EQUALLESSTHAN = 37,    // equallessthan_call: <=
    OP_EQUALGREATERTHAN = 38, // equalgreaterthan_call: >=
    OP_AND = 39,              // and_call: bitwise and
    OP_OR = 40,               // or_call: bitwise or
    OP_XOR = 41,              // xor_call: bitwise exclusive or
    OP_LOGAND = 42,           // logand_call: 1 when both are not 0
    OP_LOGOR = 43,            // logor_call: 1 when either is not 0
    OP_SHIFTLEFT = 44,        // shiftleft_call: <<
    OP_SHIFTRIGHT = 45,       // shiftright_call: >>
    // 46 to 61 are no opcodes: running one raises BADCOMMANDTOKEN.
    OP_PUSH2 = 62,            // push2bytes: push the operand's bytes 1 and 0 as integers
    OP_PUSH3 = 63,            // push3bytes: push the operand's bytes 2, 1 and 0 as integers
};

inline constexpr uint32_t WORD_TAG_MASK = 0xC0000000u;
inline constexpr uint32_t WORD_TAG_INSTRUCTION = 0x40000000u;
inline constexpr uint32_t WORD_TAG_FLOAT = 0x80000000u;
inline constexpr uint32_t WORD_TAG_NEGATIVE = 0xC0000000u;  // a negative integer literal
inline constexpr uint32_t OPERAND_MASK = 0x00FFFFFFu;
inline constexpr uint32_t OPERAND_IMMEDIATE = 0x00800000u;
inline constexpr int32_t IMMEDIATE_MIN = -4194304;
inline constexpr int32_t IMMEDIATE_MAX = 4194303;

// ---- words ----

inline constexpr bool word_is_instruction(uint32_t w) { return (w & WORD_TAG_MASK) == WORD_TAG_INSTRUCTION; }
// An integer literal (tags 00 and 11); its value is the word as a signed number.
inline constexpr bool word_is_int_literal(uint32_t w) {
    uint32_t tag = w & WORD_TAG_MASK;
    return tag == 0 || tag == WORD_TAG_NEGATIVE;
}
inline constexpr int32_t word_int_literal(uint32_t w) { return static_cast<int32_t>(w); }
inline constexpr uint32_t word_opcode(uint32_t w) { return (w >> 24) & 0x3Fu; }
inline constexpr uint32_t word_operand(uint32_t w) { return w & OPERAND_MASK; }
inline constexpr uint32_t make_instruction(uint32_t opcode, uint32_t operand) {
    return WORD_TAG_INSTRUCTION | ((opcode & 0x3Fu) << 24) | (operand & OPERAND_MASK);
}
// The instruction with this opcode, whatever its operand.
inline constexpr bool word_is_op(uint32_t w, uint32_t opcode) {
    return word_is_instruction(w) && word_opcode(w) == opcode;
}
inline constexpr bool word_is_end(uint32_t w) { return w == make_instruction(OP_END, 0); }

// ---- operands ----

inline constexpr bool operand_is_immediate(uint32_t operand) { return (operand & OPERAND_IMMEDIATE) != 0; }
// The signed 23-bit immediate of an operand (bit 22 is its sign).
inline constexpr int32_t operand_immediate(uint32_t operand) {
    return static_cast<int32_t>(operand << 9) >> 9;
}
// The operand of an immediate v (IMMEDIATE_MIN .. IMMEDIATE_MAX).
inline constexpr uint32_t make_immediate(int32_t v) {
    return OPERAND_IMMEDIATE | (static_cast<uint32_t>(v) & (OPERAND_IMMEDIATE - 1));
}
// An operand that names an object: neither 0 nor an immediate.
inline constexpr bool operand_is_name(uint32_t operand) { return operand != 0 && !operand_is_immediate(operand); }
// Byte k (0 the lowest) of a push2bytes / push3bytes operand.
inline constexpr int32_t operand_byte(uint32_t operand, int k) {
    return static_cast<int32_t>((operand >> (8 * k)) & 0xFFu);
}

inline constexpr bool word_has_immediate(uint32_t w) {
    return word_is_instruction(w) && operand_is_immediate(word_operand(w));
}
inline constexpr int32_t word_immediate(uint32_t w) { return operand_immediate(word_operand(w)); }
// Whether an instruction's operand is a name: any opcode but the byte pushes.
inline constexpr bool word_has_name(uint32_t w) {
    uint32_t op = word_opcode(w);
    return word_is_instruction(w) && op != OP_PUSH2 && op != OP_PUSH3 && operand_is_name(word_operand(w));
}
// The instruction with this opcode and a name operand.
inline constexpr bool word_is_named(uint32_t w, uint32_t opcode) {
    return word_is_op(w, opcode) && operand_is_name(word_operand(w));
}
// The instruction with this opcode and operand 0.
inline constexpr bool word_is_plain(uint32_t w, uint32_t opcode) { return w == make_instruction(opcode, 0); }

// ---- opcodes ----

inline constexpr bool opcode_is_operator(uint32_t op) { return op >= OP_ADD && op <= OP_SHIFTRIGHT; }
// _line, _line _tail and _line _tail _tail.
inline constexpr bool opcode_is_line(uint32_t op) {
    return op == OP_LINE || op == OP_LINE_TAIL || op == OP_LINE_TAIL_TAIL;
}
// The frame markers a source-line opcode pushes after the line.
inline constexpr int opcode_line_tails(uint32_t op) { return op == OP_LINE ? 0 : op == OP_LINE_TAIL ? 1 : 2; }
inline constexpr bool opcode_is_jump(uint32_t op) {
    return op == OP_GOTO || op == OP_IF || op == OP_IFNOT || op == OP_IDLEGOTO || op == OP_IDLEIF ||
           op == OP_IDLEIFNOT;
}
// Opcodes 46 to 61, which have no meaning.
inline constexpr bool opcode_is_unused(uint32_t op) { return op > OP_SHIFTRIGHT && op < OP_PUSH2; }
inline constexpr bool word_is_line(uint32_t w) { return word_is_instruction(w) && opcode_is_line(word_opcode(w)); }
inline constexpr bool word_is_operator(uint32_t w) {
    return word_is_instruction(w) && opcode_is_operator(word_opcode(w));
}
