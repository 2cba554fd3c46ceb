/*
 * Feeds compiled script images from memory to script_check and fixes which result each kind of
 * damage gives. Images come from the assembler, from a good image with bytes changed, or are laid
 * out by hand. The header is 20 bytes: the magic, then L (the file size) at 8, N (the code words)
 * at 12 and K (the names) at 16, low byte first. Code follows at 20, then the names, each after a
 * two-byte length.
 */
#include "engine/script_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/lmasm/lmasm.h"

namespace {

std::vector<uint8_t> build(const std::vector<uint32_t>& words, const std::vector<std::string>& names) {
    return lmasm::encode(words, names);
}

script_load_result check(const std::vector<uint8_t>& b) {
    return script_check(b.data(), static_cast<int64_t>(b.size()));
}

TEST(ScriptFormat, AcceptsWhatTheAssemblerWrites) {
    lmasm::assembly a = lmasm::assemble("consolewrite \"hi\", 1\nx = 2\n", "t.lms");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(check(a.bytes), SCRIPT_LOADED);
}

TEST(ScriptFormat, RefusesMalformedFiles) {
    // The line word is accepted here because it follows a name reference; the cases below put it
    // first or after a literal.
    const uint32_t ref1 = lmasm::instruction(0, 1), line = lmasm::instruction(2, 0x800001);
    std::vector<uint8_t> good = build({ref1, line, lmasm::END_WORD}, {"f.lms"});
    ASSERT_EQ(check(good), SCRIPT_LOADED);

    // 12 bytes hold the magic and L but not N and K, and a cut header counts as not compiled, not
    // as malformed.
    std::vector<uint8_t> short_header(good.begin(), good.begin() + 12);
    EXPECT_EQ(check(short_header), SCRIPT_NOT_COMPILED);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] = 'X';
    EXPECT_EQ(check(bad_magic), SCRIPT_NOT_COMPILED);

    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"file shorter than L", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"name operand above K", build({lmasm::instruction(3, 2), lmasm::END_WORD}, {"a"})},
        {"line word first", build({line, lmasm::END_WORD}, {"a"})},
        {"line word after a literal", build({5, line, lmasm::END_WORD}, {"a"})},
        {"N beyond the file", [&] {
             auto b = good;
             // N becomes 255 words, or 1,020 bytes of code, where the file has three words.
             b[12] = 0xFF;
             return b;
         }()},
        {"K beyond the file", [&] {
             auto b = good;
             // Sets the high byte of K, turning 1 into 0x7F000001.
             b[19] = 0x7F;
             return b;
         }()},
        {"name lengths disagree with L", [&] {
             auto b = good;
             // The three code words take 12 bytes, so the names start at 32; "f.lms" has length 5,
             // not 9.
             b[20 + 12] = 9;  // the first name's length
             return b;
         }()},
        {"L disagrees with the size", [&] {
             auto b = good;
             // With the first case this shows that L must equal the size exactly, neither more nor
             // less.
             b.push_back(0);
             return b;
         }()},
    };
    for (auto& c : cases) EXPECT_EQ(check(c.bytes), SCRIPT_MALFORMED) << c.what;

    // Line words after the first END are not checked: the label pass never reads them.
    EXPECT_EQ(check(build({lmasm::END_WORD, line}, {"a"})), SCRIPT_LOADED);
}

TEST(ScriptFormat, RefusesMoreNamesThanAnOperandReaches) {
    // K empty names after an empty code area: the most an operand reaches, and one more.
    for (int64_t k : {SCRIPT_NAMES_MAX, SCRIPT_NAMES_MAX + 1}) {
        // Zero bytes already spell N = 0 and a zero length for each name, so only the magic, L and
        // K need filling in.
        std::vector<uint8_t> b(20 + 2 * static_cast<size_t>(k));
        std::memcpy(b.data(), "LMSCRIPT", 8);
        for (int i = 0; i < 4; i++) {
            b[8 + i] = static_cast<uint8_t>(b.size() >> (8 * i));
            b[16 + i] = static_cast<uint8_t>(k >> (8 * i));
        }
        EXPECT_EQ(check(b), k > SCRIPT_NAMES_MAX ? SCRIPT_TOO_MANY_NAMES : SCRIPT_LOADED) << k;
    }
}

}  // namespace
