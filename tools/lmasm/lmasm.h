// lmasm: the script assembler. Turns the text form described in tools/lmasm/README.md
// into a compiled script (".lmc", magic "LMSCRIPT"). Standalone: it does not
// use the runtime library, only the code-word layout of engine/opcodes.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/opcodes.h"

namespace lmasm {

struct assembly {
    bool ok = false;
    std::vector<uint8_t> bytes;          // the whole compiled-script file (empty when !ok)
    std::string error;                   // "SOURCE:LINE: message" when !ok
    int error_line = 0;                  // text line of the error (0 when none)
    std::vector<uint32_t> words;         // code words as stored in the file (name operands 1-based)
    std::vector<std::string> names;      // name table in file order: names[0] is name 1
    std::vector<std::string> warnings;   // "SOURCE:LINE: message" (assembly still succeeds)
};

// Assembles the text. source_name is the default source-file name emitted for `_line`
// (the `.file` directive changes it) and the prefix of error and warning messages.
assembly assemble(std::string_view text, std::string_view source_name);

// Builds the file bytes  from code words and names exactly as given, with no
// checks and no END added: header "LMSCRIPT", L, N, K, the words, the 16-bit name lengths
// (cut to 16 bits) and the name bytes. Tests use it to build malformed files.
std::vector<uint8_t> encode(const std::vector<uint32_t>& words, const std::vector<std::string>& names);

// ---- Code word helpers ----

inline constexpr uint32_t END_WORD = make_instruction(OP_END, 0);

// An instruction word: tag 01, opcode (0..63) in bits 29-24, operand (24 bits) in bits 23-0.
constexpr uint32_t instruction(unsigned opcode, uint32_t operand) { return make_instruction(opcode, operand); }
// The operand field of a 23-bit immediate (bit 23 set), or nothing when v is out of
// range (-4,194,304 .. 4,194,303).
std::optional<uint32_t> immediate(int64_t v);
// An integer literal word (-2^30 .. 2^30-1), or nothing when out of range.
std::optional<uint32_t> integer_word(int64_t v);
// The compact float literal word that holds x exactly, or nothing (zero, NaN, infinities,
// values that are not a single-precision number, magnitudes outside 2^-31 .. below 2^33).
std::optional<uint32_t> compact_float(double x);
// Decodes a compact float literal word (tag 10).
double compact_float_value(uint32_t word);

// Opcode of an assembler mnemonic ("_call", "_line_tail", "at_call", "push2bytes", ...),
// compared without regard to case; -1 when it is none. "end" and "ref" are opcode 0.
int opcode_of(std::string_view mnemonic);
// The assembler mnemonic of an opcode ("end" for 0; "" for the opcodes without a name).
std::string_view opcode_name(unsigned opcode);

// A readable listing of code words and names, one word a line (for `lmasm --list`).
std::string listing(const std::vector<uint32_t>& words, const std::vector<std::string>& names);

}  // namespace lmasm
