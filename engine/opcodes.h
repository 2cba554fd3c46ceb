// The code-word format of compiled scripts.
#pragma once
#include <cstdint>

// Operator numbers; they are the opcodes of the operator instructions.
enum operator_opcode : int32_t {
    OP_ADD = 28,
    OP_SUBTRACT = 29,
    OP_MULTIPLY = 30,
    OP_DIVIDE = 31,
    OP_MODULUS = 32,
    OP_EQUAL = 33,
    OP_NOTEQUAL = 34,
    OP_LESSTHAN = 35,
    OP_GREATERTHAN = 36,
    OP_EQUALLESSTHAN = 37,
    OP_EQUALGREATERTHAN = 38,
    OP_AND = 39,
    OP_OR = 40,
    OP_XOR = 41,
    OP_LOGAND = 42,
    OP_LOGOR = 43,
    OP_SHIFTLEFT = 44,
    OP_SHIFTRIGHT = 45,
};

inline constexpr bool opcode_is_operator(int32_t opcode) {
    return opcode >= OP_ADD && opcode <= OP_SHIFTRIGHT;
}
