// lmasm: the script assembler (text form -> compiled script).
// The text form is documented in tools/lmasm/README.md.
#include "tools/lmasm/lmasm.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace lmasm {

namespace {

// ---------------------------------------------------------------------------
// Opcode names. The debugger's names, lower-cased, with the words
// joined by one underscore: "_CALL _POP" -> "_call_pop", "AT _CALL" -> "at_call".
// ---------------------------------------------------------------------------

const char* const kOpcodeNames[64] = {
    "end",            "_label",          "_line",          "_call",
    "_pop",           "_tail",           "_call_pop",      "_goto",
    "_if",            "_ifnot",          "_return",        "_tail_tail",
    "_line_tail",     "_line_tail_tail", "_idlegoto",      "_idleif",
    "_idleifnot",     "null_call",       "at_call",        "array_call",
    "set_call",       "local_call",      "global_call",    "strcat_call",
    "not_call",       "lognot_call",     "negate_call",    "positive_call",
    "add_call",       "subtract_call",   "multiply_call",  "divide_call",
    "modulus_call",   "equal_call",      "notequal_call",  "lessthan_call",
    "greaterthan_call", "equallessthan_call", "equalgreaterthan_call", "and_call",
    "or_call",        "xor_call",        "logand_call",    "logor_call",
    "shiftleft_call", "shiftright_call", "",               "",
    "",               "",                "",               "",
    "",               "",                "",               "",
    "",               "",                "",               "",
    "",               "",                "push2bytes",     "push3bytes",
};

// The cast to unsigned char is required: tolower is undefined for negative values, which bytes
// above 127 have where char is signed.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// ---------------------------------------------------------------------------
// Tokens of one line.
// ---------------------------------------------------------------------------

enum class T { Name, String, Int, Float, Dollar, LParen, RParen, Comma, Colon, Op, Directive, End };

// A number token never carries a sign: "-5" is an Op and an Int, joined later by the parser. The
// columns let keyword_statement see whether a '(' touches the name before it.
struct Token {
    T t = T::End;
    std::string text;   // name / string bytes / operator / directive / number as written
    uint64_t u = 0;     // Int: magnitude
    double f = 0;       // Float: value
    size_t col = 0;     // first column
    size_t end = 0;     // column after the token
};

// Thrown by the tokenizer, the parser and the assembler alike and caught in assemble(), so the
// first error ends the run.
struct AsmError {
    int line;
    std::string msg;
};

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// A dot may stand inside a name but not begin one, because a leading dot starts a directive or a
// number.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Makes a name printable for messages. The loop variable is unsigned so that byte E9 prints as
// \xE9 and is not sign-extended.
std::string quote(std::string_view s) {
    std::string r = "'";
    for (unsigned char c : s) {
        if (c >= 32 && c < 127) {
            r += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            r += buf;
        }
    }
    return r + "'";
}

// Splits one line into tokens and closes the list with an End token, which Parser relies on when
// it looks ahead. The order of the branches matters: ".5" must be tried as a number before a dot
// can start a directive such as ".file".
std::vector<Token> tokenize(std::string_view s, int line) {
    std::vector<Token> out;
    size_t i = 0;
    auto err = [&](const std::string& m) { throw AsmError{line, m}; };
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') { ++i; continue; }
        // Starts a comment only between tokens; inside quotes these characters are consumed by the
        // string loop below.
        if (c == ';' || c == '#') break;
        Token tk;
        tk.col = i;
        if (c == '"') {
            tk.t = T::String;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char d = s[i++];
                if (d == '"') { closed = true; break; }
                if (d != '\\') { tk.text += d; continue; }
                // A backslash as the last character of the line leaves closed false, so it is
                // reported as an unterminated string.
                if (i >= s.size()) break;
                char e = s[i++];
                switch (e) {
                    case 'n': tk.text += '\n'; break;
                    case 'r': tk.text += '\r'; break;
                    case 't': tk.text += '\t'; break;
                    case '0': tk.text += '\0'; break;
                    case '\\': tk.text += '\\'; break;
                    case '"': tk.text += '"'; break;
                    case 'x': {
                        auto hex = [](char h) -> int {
                            if (h >= '0' && h <= '9') return h - '0';
                            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                            return -1;
                        };
                        // The length test comes first so that the two digits are not read past the
                        // end. Exactly two are taken: \x414 is the byte 41 followed by the
                        // character 4.
                        if (i + 2 > s.size() || hex(s[i]) < 0 || hex(s[i + 1]) < 0)
                            err("bad escape: \\x needs two hexadecimal digits");
                        tk.text += static_cast<char>(hex(s[i]) * 16 + hex(s[i + 1]));
                        i += 2;
                        break;
                    }
                    default: err(std::string("unknown escape \\") + e + " in a string");
                }
            }
            if (!closed) err("unterminated string");
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t b = i;
            bool is_float = false;
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                size_t db = i;
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
                if (i == db) err("bad number: '0x' without hexadecimal digits");
                uint64_t v = 0;
                for (size_t k = db; k < i; ++k) {
                    int d = std::isdigit(static_cast<unsigned char>(s[k])) ? s[k] - '0'
                                                                           : std::tolower(s[k]) - 'a' + 10;
                    // Tested before the multiplication, which would push the top four bits out.
                    // Sixteen F digits pass, a seventeenth fails, and leading zeros cost nothing.
                    if (v > (UINT64_MAX >> 4)) err("number too large: " + std::string(s.substr(b, i - b)));
                    v = v * 16 + static_cast<unsigned>(d);
                }
                tk.u = v;
            } else {
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                if (i < s.size() && s[i] == '.') {
                    is_float = true;
                    ++i;
                    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                }
                if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                    size_t save = i;
                    ++i;
                    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
                    size_t db = i;
                    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                    // With no digits after the 'e', i goes back to the 'e', and the check below
                    // then rejects text such as "1e" or "1e+".
                    if (i == db) i = save;  // not an exponent; caught below as a bad number
                    else is_float = true;
                }
            }
            // A number has to end before anything that could continue a name, so "12ab" and
            // "1.2.3" are errors and not two tokens.
            if (i < s.size() && name_char(s[i]))
                err("bad number: " + std::string(s.substr(b, i - b + 1)) + "...");
            tk.text = std::string(s.substr(b, i - b));
            if (is_float) {
                tk.t = T::Float;
                const char* first = tk.text.data();
                const char* last = first + tk.text.size();
                // from_chars ignores the locale, so the decimal point is a dot on every machine.
                // The range error is tested first because it deserves its own message.
                auto [p, ec] = std::from_chars(first, last, tk.f);
                if (ec == std::errc::result_out_of_range) err("float out of range: " + tk.text);
                if (ec != std::errc() || p != last) err("bad number: " + tk.text);
            } else {
                tk.t = T::Int;
                // A hexadecimal value is already in tk.u from the scan above; only decimal digits
                // are converted here.
                if (tk.text.size() < 2 || (tk.text[1] != 'x' && tk.text[1] != 'X')) {
                    uint64_t v = 0;
                    for (char d : tk.text) {
                        uint64_t nd = static_cast<uint64_t>(d - '0');
                        // Tests whether v * 10 + nd would overflow without computing it:
                        // 18446744073709551615 is accepted, and the same number ending in 6 is
                        // not.
                        if (v > (UINT64_MAX - nd) / 10) err("number too large: " + tk.text);
                        v = v * 10 + nd;
                    }
                    tk.u = v;
                }
            }
        } else if (name_start(c)) {
            tk.t = T::Name;
            size_t b = i;
            while (i < s.size() && name_char(s[i])) ++i;
            tk.text = std::string(s.substr(b, i - b));
        } else if (c == '.' && i + 1 < s.size() && std::isalpha(static_cast<unsigned char>(s[i + 1]))) {
            tk.t = T::Directive;
            // Steps over the dot, so text holds the bare word, lower-cased: ".FILE" and ".file"
            // are the same directive.
            size_t b = ++i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            tk.text = lower(s.substr(b, i - b));
        } else {
            ++i;
            switch (c) {
                case '$': tk.t = T::Dollar; break;
                case '(': tk.t = T::LParen; break;
                case ')': tk.t = T::RParen; break;
                case ',': tk.t = T::Comma; break;
                case ':': tk.t = T::Colon; break;
                default: {
                    static const char* const two[] = {"==", "!=", "<>", "<=", ">=", "&&", "||", "<<", ">>"};
                    tk.t = T::Op;
                    tk.text = std::string(1, c);
                    if (i < s.size()) {
                        // A pair is tried before the single character, so "<=" is one operator
                        // while "< =" stays two tokens.
                        std::string p = tk.text + s[i];
                        for (const char* t2 : two)
                            if (p == t2) { tk.text = p; ++i; break; }
                    }
                    // The zero byte needs its own test because strchr also finds the terminator of
                    // its list and would let it through.
                    if (tk.text.size() == 1 && (c == '\0' || std::strchr("+-*/%<>&|^!~=", c) == nullptr))
                        err(std::string("unexpected character ") + quote(std::string(1, c)));
                }
            }
        }
        tk.end = i;
        out.push_back(std::move(tk));
    }
    Token e;
    // The End token sits just past the text and must be last in the list, since Parser stops on it
    // and does not step beyond.
    e.t = T::End;
    e.col = e.end = s.size();
    out.push_back(e);
    return out;
}

std::string describe(const Token& t) {
    switch (t.t) {
        case T::End: return "end of line";
        case T::String: return "string \"" + t.text + "\"";
        case T::Directive: return "directive ." + t.text;
        case T::LParen: return "'('";
        case T::RParen: return "')'";
        case T::Comma: return "','";
        case T::Colon: return "':'";
        case T::Dollar: return "'$'";
        default: return "'" + t.text + "'";
    }
}

// ---------------------------------------------------------------------------
// Argument expressions.
// ---------------------------------------------------------------------------

struct Expr {
    // One node of an argument expression. text keeps a float as it was written because float_text
    // may have to emit those digits; args are in source order, and reversing them is left to the
    // code that emits calls.
    enum K { Int, Float, Name, Var, Call, OpCall, Null } k = Int;
    int64_t i = 0;
    double f = 0;
    std::string text;  // name, variable, keyword, or the float as written
    int opcode = 0;    // OpCall
    std::vector<Expr> args;
};

// "!=" and "<>" map to the same opcode, which is why arg() compares opcodes as well as spellings.
const std::map<std::string, int>& binary_ops() {
    static const std::map<std::string, int> m = {
        {"+", OP_ADD},        {"-", OP_SUBTRACT},     {"*", OP_MULTIPLY},       {"/", OP_DIVIDE},
        {"%", OP_MODULUS},    {"==", OP_EQUAL},       {"!=", OP_NOTEQUAL},      {"<>", OP_NOTEQUAL},
        {"<", OP_LESSTHAN},   {">", OP_GREATERTHAN},  {"<=", OP_EQUALLESSTHAN}, {">=", OP_EQUALGREATERTHAN},
        {"&", OP_AND},        {"|", OP_OR},           {"^", OP_XOR},            {"&&", OP_LOGAND},
        {"||", OP_LOGOR},     {"<<", OP_SHIFTLEFT},   {">>", OP_SHIFTRIGHT},
    };
    return m;
}

class Parser {
public:
    // Holds a reference to the token list, not a copy, so the list has to outlive the parser;
    // Assembler::line keeps both as locals in that order.
    Parser(const std::vector<Token>& toks, int line) : t_(toks), line_(line) {}

    // Looking past the end yields the End token again, so callers may ask for peek(2) on a short
    // line. The list must not be empty.
    const Token& peek(size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
    // Returns the consumed token, which stays valid after the step as it lives in the list. At End
    // the position no longer moves.
    const Token& next() { const Token& r = peek(); if (p_ < t_.size() - 1) ++p_; return r; }
    bool at_end() const { return peek().t == T::End; }
    size_t pos() const { return p_; }
    void seek(size_t p) { p_ = p; }
    [[noreturn]] void fail(const std::string& m) const { throw AsmError{line_, m}; }
    void expect_end() const {
        if (!at_end()) fail("unexpected " + describe(peek()));
    }
    bool is_op(const char* s, size_t k = 0) const { return peek(k).t == T::Op && peek(k).text == s; }

    // A name operand: a bare name or a quoted string.
    std::string name(const char* what) {
        const Token& t = peek();
        if (t.t != T::Name && t.t != T::String) fail(std::string("expected ") + what + ", found " + describe(t));
        next();
        return t.text;
    }

    // An integer with an optional sign, as a signed 64-bit value.
    int64_t integer(const char* what) {
        bool neg = false;
        if (is_op("-")) { neg = true; next(); }
        else if (is_op("+")) next();
        const Token& t = peek();
        if (t.t != T::Int) fail(std::string("expected ") + what + ", found " + describe(t));
        next();
        return to_int(t, neg);
    }

    // A minus allows a magnitude of 2^63, which gives INT64_MIN; without one the limit is 2^63 -
    // 1. The negation is done in unsigned arithmetic, since negating INT64_MIN as a signed value
    // would overflow.
    int64_t to_int(const Token& t, bool neg) const {
        if (neg) {
            if (t.u > (uint64_t(1) << 63)) fail("number too large: -" + t.text);
            return static_cast<int64_t>(0 - t.u);
        }
        if (t.u > static_cast<uint64_t>(INT64_MAX)) fail("number too large: " + t.text);
        return static_cast<int64_t>(t.u);
    }

    // arg := term { OP term }, one operator kind per chain.
    Expr arg() {
        // There is no operator precedence. "1 + 2 + 3" becomes one add node with three operands,
        // while "1 + 2 * 3" is rejected until parentheses say which part goes first.
        Expr first = term();
        if (peek().t != T::Op || binary_ops().count(peek().text) == 0) return first;
        std::string op = peek().text;
        Expr e;
        e.k = Expr::OpCall;
        e.opcode = binary_ops().at(op);
        e.args.push_back(std::move(first));
        while (peek().t == T::Op && binary_ops().count(peek().text)) {
            // The second test lets two spellings of one opcode share a chain: "$a != $b <> $c" is
            // accepted.
            if (peek().text != op && binary_ops().at(peek().text) != e.opcode)
                fail("operators '" + op + "' and '" + peek().text + "' mixed without parentheses");
            next();
            e.args.push_back(term());
        }
        return e;
    }

    Expr term() {
        const Token& t = peek();
        if (t.t == T::Op) {
            std::string op = t.text;
            if (op == "-" || op == "+") {
                // A sign directly before a number belongs to the literal, so "-5" is a plain
                // integer and the smallest 64-bit value can be written. Before anything else, as
                // in "-$x", it becomes a negate or positive call.
                const Token& n = peek(1);
                if (n.t == T::Int) {
                    next(); next();
                    Expr e;
                    e.k = Expr::Int;
                    e.i = to_int(n, op == "-");
                    return e;
                }
                if (n.t == T::Float) {
                    next(); next();
                    Expr e;
                    e.k = Expr::Float;
                    e.f = op == "-" ? -n.f : n.f;
                    e.text = (op == "-" ? "-" : "") + n.text;
                    return e;
                }
            }
            int opc = op == "-" ? OP_NEGATE : op == "+" ? OP_POSITIVE : op == "!" ? OP_LOGNOT : op == "~" ? OP_NOT : -1;
            if (opc < 0) fail("unexpected " + describe(t));
            next();
            Expr e;
            e.k = Expr::OpCall;
            e.opcode = opc;
            // Recursing into term() lets prefixes stack, as in "!!$x", and binds them tighter than
            // a binary operator.
            e.args.push_back(term());
            return e;
        }
        return primary();
    }

    Expr primary() {
        const Token t = peek();
        switch (t.t) {
            case T::Int: {
                next();
                Expr e;
                e.k = Expr::Int;
                e.i = to_int(t, false);
                return e;
            }
            case T::Float: {
                next();
                Expr e;
                e.k = Expr::Float;
                e.f = t.f;
                e.text = t.text;
                return e;
            }
            case T::Dollar: {
                next();
                Expr e;
                e.k = Expr::Var;
                e.text = name("a variable name after '$'");
                return e;
            }
            // Parentheses leave no node of their own; they only start a new arg(), in which
            // another operator may be used.
            case T::LParen: {
                next();
                Expr e = arg();
                if (peek().t == T::Comma)
                    fail("',' inside parentheses (statement arguments are written 'keyword a, b'; a nested call is 'keyword(a, b)')");
                if (peek().t != T::RParen) fail("expected ')', found " + describe(peek()));
                next();
                return e;
            }
            case T::Name:
            case T::String: {
                next();
                // Without a '(' the name is a plain text value. With one it is a call, and a
                // quoted name is always a keyword call, so quoting reaches a keyword that shares
                // its name with an opcode.
                if (peek().t != T::LParen) {
                    Expr e;
                    e.k = Expr::Name;
                    e.text = t.text;
                    return e;
                }
                Expr e;
                if (t.t == T::Name) {
                    int op = opcode_of(t.text);
                    if (op >= 0) {
                        if (op == OP_NULL) {
                            e.k = Expr::Null;
                        } else if (op >= OP_AT && op <= OP_SHIFTRIGHT) {
                            e.k = Expr::OpCall;
                            e.opcode = op;
                        } else {
                            fail("opcode " + t.text + " cannot be used as a function (only null_call .. shiftright_call can)");
                        }
                    } else {
                        e.k = Expr::Call;
                        e.text = t.text;
                    }
                } else {
                    e.k = Expr::Call;
                    e.text = t.text;
                }
                next();  // '('
                e.args = arg_list(T::RParen);
                // arg_list returns only when it stands on the ')' and throws otherwise, so this
                // step needs no check.
                next();  // ')'
                if (e.k == Expr::Null && !e.args.empty()) fail("null_call takes no arguments");
                return e;
            }
            default: fail("expected a value, found " + describe(t));
        }
    }

    // Comma-separated arguments up to (not including) the closing token.
    std::vector<Expr> arg_list(T close) {
        // An empty list is allowed, but a comma must be followed by a value: "a," fails in arg()
        // on the closing token.
        std::vector<Expr> r;
        if (peek().t == close) return r;
        for (;;) {
            r.push_back(arg());
            if (peek().t == T::Comma) {
                next();
                continue;
            }
            if (peek().t != close)
                fail("expected ',' or " + std::string(close == T::End ? "end of line" : "')'") + ", found " +
                     describe(peek()));
            return r;
        }
    }

    // Index of the token that closes the '(' at position open, or 0.
    size_t matching_paren(size_t open) const {
        // 0 can mean "not found" because a closing token always comes after its opening one and so
        // never has index 0.
        int depth = 0;
        for (size_t k = open; k < t_.size(); ++k) {
            if (t_[k].t == T::LParen) ++depth;
            else if (t_[k].t == T::RParen && --depth == 0) return k;
        }
        return 0;
    }
    const std::vector<Token>& tokens() const { return t_; }

private:
    const std::vector<Token>& t_;
    size_t p_ = 0;
    int line_;
};

// ---------------------------------------------------------------------------
// The assembler proper.
// ---------------------------------------------------------------------------

class Assembler {
public:
    explicit Assembler(std::string_view source_name) : source_(source_name), file_(source_name) {}

    void run(std::string_view text);
    assembly result();

private:
    // Output.
    std::vector<uint32_t> words_;
    // Instructions refer to names by position counted from 1, with operand 0 meaning no operand.
    // index_ maps the text of a name to that number.
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t> index_;
    // Tells whether the last word is an integer or name push that emit_op may still fold into the
    // next instruction. Code that appends to words_ has to keep it right, or a fold would
    // overwrite an unrelated word.
    enum class Last { None, Int, Name } last_ = Last::None;
    int64_t last_int_ = 0;
    uint32_t last_name_ = 0;
    bool fold_ = true;
    bool noend_ = false;

    // State.
    std::string source_;
    std::string file_;
    int line_ = 0;          // current text line (1-based)
    long line_offset_ = 0;  // added to text lines for `_line` words (.line)
    std::vector<std::string> warnings_;
    std::map<std::string, int> labels_;                       // label name -> first line
    std::vector<std::pair<std::string, int>> jump_targets_;   // name, line

    [[noreturn]] void fail(const std::string& m) const { throw AsmError{line_, m}; }

    // Gives a name its number, adding it on first use, so equal names share one entry and the
    // numbers follow the order of first use. The length limit matches the two-byte length field
    // that encode writes.
    uint32_t name_index(const std::string& n) {
        auto it = index_.find(n);
        if (it != index_.end()) return it->second;
        if (n.size() > 0xFFFF) fail("name longer than 65535 bytes");
        if (names_.size() >= 0x7FFFFF) fail("too many names (at most 8388607)");
        names_.push_back(n);
        // Taken after the push, so the first name gets number 1 and 0 stays free.
        uint32_t idx = static_cast<uint32_t>(names_.size());
        index_.emplace(n, idx);
        return idx;
    }

    void word(uint32_t w) {
        // Clearing last_ here keeps a fold from reaching across a label or any finished
        // instruction: the push before it stays a word of its own.
        words_.push_back(w);
        last_ = Last::None;
    }
    void emit_int_word(int64_t v) {
        // Dereferences without a test, so v must fit integer_word. push() is used only when
        // call_form() has said that it does.
        words_.push_back(*integer_word(v));
        last_ = Last::Int;
        last_int_ = v;
    }
    void emit_ref(const std::string& n) {
        uint32_t idx = name_index(n);
        // Opcode 0 with a name number pushes that name; opcode 0 with operand 0 would be the end
        // word, which is why numbering from 1 matters.
        words_.push_back(instruction(0, idx));
        last_ = Last::Name;
        last_name_ = idx;
    }
    // Collects labels and jump targets for the warnings. A second definition of a label only warns
    // and the first line is kept; jumps are not judged here, since their label may come later in
    // the text.
    void note_word(int op, uint32_t operand) {
        if (!operand_is_name(operand)) return;
        if (op == OP_LABEL) {
            const std::string& n = names_[operand - 1];
            if (labels_.count(n)) warnings_.push_back(where() + "label " + quote(n) + " defined twice (first on line " +
                                                      std::to_string(labels_[n]) + ")");
            else labels_[n] = line_;
        } else if (opcode_is_jump(static_cast<uint32_t>(op))) {
            jump_targets_.emplace_back(names_[operand - 1], line_);
        }
    }
    // An instruction without operand: folds a preceding integer or name push into its
    // operand (the same effect, one word less), as the compiler does ("_tail 60").
    // END, _label and the byte pushes take no folded operand.
    void emit_op(int op) {
        if (fold_ && op >= OP_LINE && op < OP_PUSH2 && !words_.empty()) {
            if (last_ == Last::Int) {
                // An integer can fit a push word and still be too large for an operand: 5000000
                // stays a separate word in front of the instruction.
                if (auto imm = immediate(last_int_)) {
                    words_.back() = instruction(static_cast<unsigned>(op), *imm);
                    last_ = Last::None;
                    return;
                }
            } else if (last_ == Last::Name && !opcode_is_line(static_cast<uint32_t>(op))) {
                // Overwrites the push: "ref x" followed by a bare "_goto" ends as the single word
                // "_goto x". It is noted here because the jump has only now received its target.
                words_.back() = instruction(static_cast<unsigned>(op), last_name_);
                note_word(op, last_name_);
                last_ = Last::None;
                return;
            }
        }
        word(instruction(static_cast<unsigned>(op), 0));
    }
    void emit_op_name(int op, const std::string& n) {
        uint32_t idx = name_index(n);
        word(instruction(static_cast<unsigned>(op), idx));
        note_word(op, idx);
    }
    // Takes a number given in the text as the operand itself, so a value out of range is an error
    // here and not a reason to fall back to a push.
    void emit_op_imm(int op, int64_t v) {
        auto imm = immediate(v);
        if (!imm) fail("immediate " + std::to_string(v) + " out of range (-4194304 .. 4194303)");
        word(instruction(static_cast<unsigned>(op), *imm));
    }

    std::string where() const { return source_ + ":" + std::to_string(line_) + ": "; }

    // Statement head: the source file name and a `_line` (or `_line _tail`, ...) word
    // with the line number as its immediate.
    void head(bool tail) { head_op(tail ? OP_LINE_TAIL : OP_LINE); }
    void head_op(int op) {
        // The number travels as an immediate, hence the limit of 4194303. A .line offset can also
        // push it below zero, which is rejected.
        long l = static_cast<long>(line_) + line_offset_;
        if (l < 0 || l > 4194303) fail("line number " + std::to_string(l) + " out of range (0 .. 4194303)");
        emit_ref(file_);
        emit_op_imm(op, l);
    }

    // The text a non-compact float is written as (a name the runtime reads).
    std::string float_text(const Expr& e) const {
        // The sign is dropped because inner() expresses it by its choice of opcode. What is left
        // must be digits with a point and an optional exponent of one to three digits without '+':
        // 0.1 passes, 2.5e+40 does not.
        std::string m = e.text;
        if (!m.empty() && m[0] == '-') m.erase(0, 1);
        size_t k = 0, digits = 0;
        while (k < m.size() && std::isdigit(static_cast<unsigned char>(m[k]))) { ++k; ++digits; }
        bool point = k < m.size() && m[k] == '.';
        if (point) {
            ++k;
            while (k < m.size() && std::isdigit(static_cast<unsigned char>(m[k]))) { ++k; ++digits; }
        }
        bool ok = point && digits > 0;
        if (ok && k < m.size()) {
            ok = m[k] == 'e' || m[k] == 'E';
            ++k;
            if (ok && k < m.size() && m[k] == '-') ++k;
            size_t eb = k;
            while (k < m.size() && std::isdigit(static_cast<unsigned char>(m[k]))) ++k;
            ok = ok && k == m.size() && k - eb >= 1 && k - eb <= 3;
        }
        if (!ok)
            fail("float " + e.text + " has no exact compact form, and the runtime cannot read it as text; "
                 "write it with a decimal point and no '+' in the exponent (for example 1.5e-3)");
        return m;
    }

    // Decides whether a value needs a frame with a calling word or fits into one plain word.
    // value, statement_value, push and inner all depend on this one answer: push dereferences the
    // compact forms without testing them.
    static bool call_form(const Expr& e) {
        switch (e.k) {
            case Expr::Int: return !integer_word(e.i).has_value();
            case Expr::Float: return !compact_float(e.f).has_value();
            case Expr::Name:
            case Expr::Null: return false;
            default: return true;
        }
    }
    // Pushes exactly one value; a call form gets a frame of its own.
    void value(const Expr& e) {
        if (call_form(e)) {
            // This _tail can absorb a literal pushed just before it. For f($x, 3) inside an
            // expression the words are "_tail 3", "at_call x" and "_call f", after the frame of f
            // itself.
            emit_op(OP_TAIL);
            inner(e);
        } else {
            push(e);
        }
    }
    void push(const Expr& e) {
        switch (e.k) {
            case Expr::Int: emit_int_word(e.i); break;
            case Expr::Float: word(*compact_float(e.f)); break;
            case Expr::Name: emit_ref(e.text); break;
            case Expr::Null: emit_op(OP_NULL); break;
            default: fail("internal: push of a call form");
        }
    }
    // The inside of a call form's frame: operands and the calling word.
    void inner(const Expr& e) {
        switch (e.k) {
            // An integer too wide for a push word is passed as decimal text through positive_call,
            // so 5000000000 survives; to_string keeps a minus sign where there is one.
            case Expr::Int: emit_op_name(OP_POSITIVE, std::to_string(e.i)); break;
            case Expr::Float: {
                std::string t = float_text(e);
                // signbit also catches -0.0, which a comparison with zero would miss; it becomes
                // negate_call on "0.0".
                emit_op_name(std::signbit(e.f) ? OP_NEGATE : OP_POSITIVE, t);
                break;
            }
            case Expr::Var: emit_op_name(OP_AT, e.text); break;
            case Expr::Call:
                // Call arguments are pushed last to first, so the first one ends up on top.
                // Operators below push theirs in written order, which matters for subtraction,
                // division and shifts.
                for (auto it = e.args.rbegin(); it != e.args.rend(); ++it) value(*it);
                emit_op_name(OP_CALL, e.text);
                break;
            case Expr::OpCall:
                for (const Expr& a : e.args) value(a);
                // A literal as last operand is folded here: "$a + 1" ends with the single word
                // "add_call 1".
                emit_op(e.opcode);
                break;
            default: fail("internal: inner of a plain value");
        }
    }
    // A value at statement level, using the line word's frame when it needs one.
    void statement_value(const Expr& e) {
        // The line word with a tail already opens the frame that a call form needs, so inner() is
        // used directly and value()'s extra _tail is avoided.
        if (call_form(e)) {
            head(true);
            inner(e);
        } else {
            head(false);
            push(e);
        }
    }

    void line(std::string_view text);
    void directive(Parser& p);
    void item(Parser& p);
    void raw(Parser& p, int op, const std::string& mnemonic);
    void keyword_statement(Parser& p, const std::string& kw, bool keep);
};

void Assembler::run(std::string_view text) {
    size_t b = 0;
    while (b <= text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string_view::npos) e = text.size();
        // Lines count from 1. Text that ends in a newline has one more, empty line, which emits
        // nothing, and a '\r' before the newline is blank space to the tokenizer.
        ++line_;
        line(text.substr(b, e - b));
        b = e + 1;
        if (e == text.size()) break;
    }
    // Closes the script unless .noend was given or the last word is an end word already, so an
    // explicit "end" on the last line is not doubled.
    if (!noend_ && (words_.empty() || words_.back() != END_WORD)) word(END_WORD);
    // Runs after the whole text has been read, because a jump may come before its label. An
    // unknown target is a warning, not an error.
    for (const auto& [n, l] : jump_targets_)
        if (!labels_.count(n))
            warnings_.push_back(source_ + ":" + std::to_string(l) + ": jump target " + quote(n) +
                                " is not a label of this script");
}

void Assembler::line(std::string_view text) {
    std::vector<Token> toks = tokenize(text, line_);
    Parser p(toks, line_);
    if (p.at_end()) return;
    item(p);
}

// Sorts out one statement, and the order of the tests decides what a word means: a colon after it
// makes a label even of "if" or an opcode name, then come quoted names, opcodes, statement words,
// assignments and finally keyword calls.
void Assembler::item(Parser& p) {
    const Token& t0 = p.peek();
    if (t0.t == T::Directive) {
        directive(p);
        return;
    }
    // Label: NAME ':' [statement]
    if ((t0.t == T::Name || t0.t == T::String) && p.peek(1).t == T::Colon) {
        std::string n = t0.text;
        p.next();
        p.next();
        emit_op_name(OP_LABEL, n);
        // Recursing allows a statement, or another label, on the same line: "a: b: goto a".
        if (!p.at_end()) item(p);
        return;
    }
    // Quoting bypasses the opcode and statement-word tests below, so a keyword named "push" can
    // still be called or a variable of that name set.
    if (t0.t == T::String) {
        if (p.is_op("=", 1)) {
            std::string n = p.next().text;
            p.next();
            head(true);
            value(p.arg());
            p.expect_end();
            emit_op_name(OP_SET, n);
            return;
        }
        keyword_statement(p, p.next().text, false);
        return;
    }
    if (t0.t != T::Name) p.fail("expected a statement, found " + describe(t0));

    // Opcode mnemonics, also in the debugger's spelling with blanks ("_call _pop").
    {
        std::string m = lower(t0.text);
        size_t k = 1;
        // Joins words only while the longer name is an opcode too: "_line _tail _tail" grows
        // through "_line_tail" to "_line_tail_tail". A following name that does not fit is left as
        // the operand.
        while (p.peek(k).t == T::Name && !p.peek(k).text.empty() && p.peek(k).text[0] == '_' &&
               opcode_of(m + lower(p.peek(k).text)) >= 0) {
            m += lower(p.peek(k).text);
            ++k;
        }
        int op = opcode_of(m);
        if (op >= 0) {
            for (size_t j = 0; j < k; ++j) p.next();
            raw(p, op, m);
            return;
        }
        // A misspelt opcode must not turn silently into a keyword call, so an unquoted name with a
        // leading underscore that is no opcode is an error.
        if (m.size() > 1 && m[0] == '_')
            p.fail("unknown opcode '" + t0.text + "' (to call a keyword or label of that name, quote it)");
        if (m.size() > 5 && m.compare(m.size() - 5, 5, "_call") == 0 && p.peek(1).t != T::Colon)
            p.fail("unknown opcode '" + t0.text + "'");
    }

    // Taken as written, unlike opcodes: "if" is a statement word, while "IF" falls through and
    // becomes a keyword call.
    const std::string w = t0.text;
    if (w == "push") {
        p.next();
        if (p.at_end()) p.fail("push needs at least one value");
        // Emits the values alone, with no file name or line word in front, for use between raw
        // opcodes.
        for (const Expr& e : p.arg_list(T::End)) value(e);
        return;
    }
    if (w == "keep") {
        p.next();
        const Token& t1 = p.peek();
        // An opcode name after keep starts an expression, as in "keep add_call(1, 2)". Other names
        // are called as a statement whose result stays on the stack.
        bool opcall = t1.t == T::Name && opcode_of(t1.text) >= 0;
        if ((t1.t == T::Name || t1.t == T::String) && !opcall) {
            std::string kw = p.next().text;
            keyword_statement(p, kw, true);
        } else {
            Expr e = p.arg();
            p.expect_end();
            statement_value(e);
        }
        return;
    }
    if (w == "if" || w == "ifnot" || w == "idleif" || w == "idleifnot") {
        p.next();
        if (p.at_end()) p.fail(w + " needs a condition and 'goto LABEL'");
        // Stops by itself before "goto", which is a name and not an operator.
        Expr c = p.arg();
        if (!(p.peek().t == T::Name && p.peek().text == "goto"))
            p.fail("expected 'goto LABEL' after the condition, found " + describe(p.peek()));
        p.next();
        std::string target = p.name("a label name after goto");
        p.expect_end();
        // The condition value must be in place before the jump word that tests it.
        statement_value(c);
        int op = w == "if" ? OP_IF : w == "ifnot" ? OP_IFNOT : w == "idleif" ? OP_IDLEIF : OP_IDLEIFNOT;
        emit_op_name(op, target);
        return;
    }
    if (w == "goto" || w == "idlegoto") {
        p.next();
        std::string target = p.name("a label name");
        p.expect_end();
        head(false);
        emit_op_name(w == "goto" ? OP_GOTO : OP_IDLEGOTO, target);
        return;
    }
    if (w == "return") {
        p.next();
        p.expect_end();
        head(false);
        emit_op(OP_RETURN);
        return;
    }
    if (w == "line" || w == "line_tail" || w == "line_tail_tail") {
        p.next();
        p.expect_end();
        head_op(w == "line" ? OP_LINE : w == "line_tail" ? OP_LINE_TAIL : OP_LINE_TAIL_TAIL);
        return;
    }
    // Needs the '=' as third token; otherwise "local" and "global" are ordinary names, so "local =
    // 5" sets a variable called local.
    if ((w == "local" || w == "global") && (p.peek(1).t == T::Name || p.peek(1).t == T::String) && p.is_op("=", 2)) {
        p.next();
        std::string n = p.next().text;
        p.next();
        Expr v = p.arg();
        p.expect_end();
        head(true);
        value(v);
        emit_op_name(w == "local" ? OP_LOCAL : OP_GLOBAL, n);
        return;
    }
    if (p.is_op("=", 1)) {
        std::string n = p.next().text;
        p.next();
        if (p.at_end()) p.fail("expected a value after '='");
        Expr v = p.arg();
        p.expect_end();
        // The line word opens the frame, the value goes into it, and the set instruction that
        // names the variable comes last.
        head(true);
        value(v);
        emit_op_name(OP_SET, n);
        return;
    }
    keyword_statement(p, p.next().text, false);
}

void Assembler::keyword_statement(Parser& p, const std::string& kw, bool keep) {
    std::vector<Expr> args;
    // KEYWORD(a, b) with the '(' right after the name and the ')' last: the same as KEYWORD a, b.
    const Token& t = p.peek();
    // Tells "f(a, b)" from an argument that merely starts with a parenthesis. The '(' must touch
    // the name and its partner must end the line; "f (1 + 2) * 3" and "f(1) * 3" are read as one
    // argument each. Reading close + 1 is in range because the End token follows every ')'.
    size_t close = t.t == T::LParen ? p.matching_paren(p.pos()) : 0;
    if (t.t == T::LParen && p.pos() > 0 && p.tokens()[p.pos() - 1].end == t.col && close != 0 &&
        p.tokens()[close + 1].t == T::End) {
        p.next();
        args = p.arg_list(T::RParen);
        p.next();
    } else {
        args = p.arg_list(T::End);
    }
    p.expect_end();
    head(true);
    // With keep, the result of _call stays on the stack. Otherwise "f 1, 2" becomes the file name,
    // "_line_tail", "_tail", 2, 1 and "_call_pop f", which leaves no result behind.
    if (keep) {
        for (auto it = args.rbegin(); it != args.rend(); ++it) value(*it);
        emit_op_name(OP_CALL, kw);
    } else {
        emit_op(OP_TAIL);
        for (auto it = args.rbegin(); it != args.rend(); ++it) value(*it);
        emit_op_name(OP_CALL_POP, kw);
    }
}

// Needs the mnemonic besides the opcode, because "end" and "ref" are both opcode 0 and differ only
// in their operand.
void Assembler::raw(Parser& p, int op, const std::string& mnemonic) {
    if (op == OP_PUSH2 || op == OP_PUSH3) {
        int n = op == OP_PUSH2 ? 2 : 3;
        uint32_t operand = 0;
        for (int k = 0; k < n; ++k) {
            if (k > 0 && p.peek().t == T::Comma) p.next();
            int64_t v = p.integer("a byte value (0 .. 255)");
            if (v < 0 || v > 255) p.fail(mnemonic + ": byte value " + std::to_string(v) + " out of range (0 .. 255)");
            // The first byte written ends up highest: "push2bytes 1, 2" gives operand 0x000102,
            // and listing() prints the bytes back in the same order.
            operand = (operand << 8) | static_cast<uint32_t>(v);
        }
        p.expect_end();
        word(instruction(static_cast<unsigned>(op), operand));
        return;
    }
    if (mnemonic == "end") {
        if (!p.at_end()) p.fail("end takes no operand");
        word(END_WORD);
        return;
    }
    if (mnemonic == "ref") {
        std::string n = p.name("a name after ref");
        p.expect_end();
        emit_ref(n);
        return;
    }
    if (p.at_end()) {
        // Without an operand the instruction may take over the push before it, so a bare opcode
        // does not always add a word. ".fold off" prevents that.
        emit_op(op);
        return;
    }
    const Token& t = p.peek();
    if (t.t == T::Name || t.t == T::String) {
        std::string n = p.next().text;
        p.expect_end();
        emit_op_name(op, n);
        return;
    }
    // Op is let in for the sign; integer() rejects operators other than '+' and '-'.
    if (t.t == T::Int || t.t == T::Op) {
        int64_t v = p.integer("an integer immediate or a name");
        p.expect_end();
        emit_op_imm(op, v);
        return;
    }
    if (t.t == T::Float) p.fail(mnemonic + ": an immediate must be an integer");
    p.fail(mnemonic + ": expected an integer immediate or a name, found " + describe(t));
}

void Assembler::directive(Parser& p) {
    std::string d = p.next().text;
    if (d == "file") {
        file_ = p.name("a file name after .file");
        p.expect_end();
    } else if (d == "line") {
        int64_t v = p.integer("a line number after .line");
        p.expect_end();
        line_offset_ = static_cast<long>(v) - (line_ + 1);
    } else if (d == "names") {
        for (;;) {
            // Only reserves numbers in the order given and emits no word; a name already known
            // keeps its number. The comma between names is optional.
            name_index(p.name("a name"));
            if (p.peek().t == T::Comma) p.next();
            if (p.at_end()) break;
        }
    } else if (d == "fold") {
        std::string v = p.name("on or off");
        p.expect_end();
        if (v == "on") fold_ = true;
        else if (v == "off") fold_ = false;
        else p.fail(".fold takes on or off");
        // Forgets the last push, so one written before the switch is not folded after it.
        last_ = Last::None;
    } else if (d == "noend") {
        p.expect_end();
        noend_ = true;
    } else if (d == "word") {
        if (p.at_end()) p.fail(".word needs a value");
        for (;;) {
            int64_t v = p.integer("a 32-bit word");
            // Accepts the signed and the unsigned reading of a word: -1 and 0xFFFFFFFF give the
            // same bits.
            if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))
                p.fail(".word value " + std::to_string(v) + " does not fit in 32 bits");
            // Goes through word(), so even a value that looks like an integer push is not folded
            // into a later instruction.
            word(static_cast<uint32_t>(v));
            if (p.peek().t == T::Comma) p.next();
            if (p.at_end()) break;
        }
    } else if (d == "op") {
        int64_t op = p.integer("an opcode number after .op");
        if (op < 0 || op > 63) p.fail(".op: opcode " + std::to_string(op) + " out of range (0 .. 63)");
        uint32_t operand = 0;
        if (p.peek().t == T::Name || p.peek().t == T::String) {
            operand = name_index(p.next().text);
        } else if (!p.at_end()) {
            int64_t v = p.integer("an operand (0 .. 0xFFFFFF) or a name");
            if (v < 0 || v > 0xFFFFFF) p.fail(".op: operand " + std::to_string(v) + " out of range (0 .. 0xFFFFFF)");
            operand = static_cast<uint32_t>(v);
        }
        p.expect_end();
        word(instruction(static_cast<unsigned>(op), operand));
        if (op >= OP_LABEL && op < OP_PUSH2) note_word(static_cast<int>(op), operand);
    } else {
        p.fail("unknown directive ." + d);
    }
}

// Meant for after run(), which adds the end word and the jump warnings; a run that threw does not
// get here.
assembly Assembler::result() {
    assembly a;
    a.ok = true;
    a.words = words_;
    a.names = names_;
    a.warnings = warnings_;
    a.bytes = encode(words_, names_);
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public helpers.
// ---------------------------------------------------------------------------

std::optional<uint32_t> immediate(int64_t v) {
    if (v < IMMEDIATE_MIN || v > IMMEDIATE_MAX) return std::nullopt;
    return make_immediate(static_cast<int32_t>(v));
}

std::optional<uint32_t> integer_word(int64_t v) {
    // The limit is 2^30 because the top two bits of the word tell the kinds of word apart: inside
    // this range they are equal, 00 or 11. 1073741823 fits and 1073741824 does not.
    if (v < -(int64_t(1) << 30) || v >= (int64_t(1) << 30)) return std::nullopt;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// Packs a double into one word when nothing is lost, and returns nothing otherwise. For 1.5 the
// float has exponent 127 and mantissa 0x400000; 127 - 96 = 31 goes into the six exponent bits.
// Zero has no exponent in that range, so it is refused.
std::optional<uint32_t> compact_float(double x) {
    if (!std::isfinite(x) || x == 0) return std::nullopt;
    double a = std::fabs(x);
    // Has to come before the cast, as converting a double beyond the float range is undefined.
    if (a < std::ldexp(1.0, -31) || a >= std::ldexp(1.0, 33)) return std::nullopt;
    float f = static_cast<float>(x);
    // Refuses a value that float would round: 0.5 passes, 0.1 does not and is emitted as text
    // instead.
    if (static_cast<double>(f) != x) return std::nullopt;
    uint32_t b = std::bit_cast<uint32_t>(f);
    uint32_t sign = b >> 31, e = (b >> 23) & 0xFFu, m = b & 0x7FFFFFu;
    if (e < 96 || e > 159) return std::nullopt;
    return WORD_TAG_FLOAT | (sign << 29) | ((e - 96) << 23) | m;
}

// The reverse of compact_float: adds the 96 back to the exponent and rebuilds the float bits, so a
// stored 31 becomes 127 again. Only meant for words tagged as floats.
double compact_float_value(uint32_t w) {
    uint32_t sign = (w >> 29) & 1u, f = (w >> 23) & 63u, m = w & 0x7FFFFFu;
    uint32_t b = (sign << 31) | ((f + 96) << 23) | m;
    return static_cast<double>(std::bit_cast<float>(b));
}

// Ignores case and returns -1 for an unknown name. The table is built on the first call and leaves
// out the unused slots, so an empty string is not found.
int opcode_of(std::string_view mnemonic) {
    static const std::unordered_map<std::string, int> table = [] {
        std::unordered_map<std::string, int> t;
        for (int i = 0; i < 64; ++i)
            if (kOpcodeNames[i][0]) t.emplace(kOpcodeNames[i], i);
        // An extra name for opcode 0, which is also "end"; a caller that has to tell them apart
        // must look at the text.
        t.emplace("ref", 0);
        return t;
    }();
    auto it = table.find(lower(mnemonic));
    return it == table.end() ? -1 : it->second;
}

std::string_view opcode_name(unsigned opcode) { return opcode < 64 ? kOpcodeNames[opcode] : ""; }

// Writes a 20-byte header (mark, total size, word count, name count), then the words, the name
// lengths and the name bytes. The size is fixed beforehand and writes are not checked, so total
// has to count exactly what follows: one word and the name "ab" make 20 + 4 + 2 + 2 = 28 bytes.
std::vector<uint8_t> encode(const std::vector<uint32_t>& words, const std::vector<std::string>& names) {
    size_t total = 20 + 4 * words.size() + 2 * names.size();
    for (const std::string& n : names) total += n.size() & 0xFFFF;
    std::vector<uint8_t> b(total);
    size_t at = 0;
    auto u32 = [&](uint32_t v) {
        // Shifting writes the low byte first whatever the byte order of the machine.
        for (int k = 0; k < 4; ++k) b[at++] = static_cast<uint8_t>(v >> (8 * k));
    };
    for (char c : std::string_view("LMSCRIPT")) b[at++] = static_cast<uint8_t>(c);
    u32(static_cast<uint32_t>(total));
    u32(static_cast<uint32_t>(words.size()));
    u32(static_cast<uint32_t>(names.size()));
    for (uint32_t w : words) u32(w);
    for (const std::string& n : names) {
        // The same mask is used for the total, the length and the bytes; if one of them differed,
        // the file would no longer match its header. Names from the assembler are short enough for
        // it to change nothing.
        size_t len = n.size() & 0xFFFF;
        b[at++] = static_cast<uint8_t>(len);
        b[at++] = static_cast<uint8_t>(len >> 8);
    }
    for (const std::string& n : names)
        for (size_t k = 0; k < (n.size() & 0xFFFF); ++k) b[at++] = static_cast<uint8_t>(n[k]);
    return b;
}

std::string listing(const std::vector<uint32_t>& words, const std::vector<std::string>& names) {
    std::string out;
    char buf[64];
    // Uses only escapes that tokenize() reads, so a name copied from a listing can be pasted back
    // into a script.
    auto escaped = [](const std::string& n) {
        std::string r = "\"";
        for (unsigned char c : n) {
            if (c == '\n') r += "\\n";
            else if (c == '\t') r += "\\t";
            else if (c == '\r') r += "\\r";
            else if (c == '"' || c == '\\') { r += '\\'; r += static_cast<char>(c); }
            else if (c < 32 || c >= 127) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                r += hex;
            } else r += static_cast<char>(c);
        }
        return r + "\"";
    };
    // Name numbers count from 1. Zero or a number beyond the table is printed with a note and not
    // looked up, so damaged words can be listed too.
    auto name = [&](uint32_t i) -> std::string {
        if (i >= 1 && i <= names.size()) return std::to_string(i) + " " + escaped(names[i - 1]);
        return std::to_string(i) + " (no such name)";
    };
    for (size_t i = 0; i < words.size(); ++i) {
        uint32_t w = words[i];
        std::snprintf(buf, sizeof buf, "%6zu  %08X  ", i, w);
        out += buf;
        if (word_is_int_literal(w)) {
            out += "int " + std::to_string(word_int_literal(w));
        } else if (!word_is_instruction(w)) {
            // Nine significant digits are enough to tell any two float values apart.
            std::snprintf(buf, sizeof buf, "float %.9g", compact_float_value(w));
            out += buf;
        } else {
            unsigned op = word_opcode(w);
            uint32_t operand = word_operand(w);
            if (op == OP_END) {
                // Opcode 0 is "end" without an operand and a name push with one.
                out += operand == 0 ? "end" : "ref " + name(operand);
            } else if (op == OP_PUSH2 || op == OP_PUSH3) {
                out += std::string(kOpcodeNames[op]) + " ";
                if (op == OP_PUSH3) out += std::to_string(operand_byte(operand, 2)) + ", ";
                out += std::to_string(operand_byte(operand, 1)) + ", " + std::to_string(operand_byte(operand, 0));
            } else {
                // An opcode without a name is printed as ".op" with its number, the directive that
                // can write it.
                out += kOpcodeNames[op][0] ? std::string(kOpcodeNames[op]) : ".op " + std::to_string(op);
                if (operand_is_immediate(operand)) {
                    out += " " + std::to_string(operand_immediate(operand));
                } else if (operand != 0) {
                    out += " " + name(operand);
                }
            }
        }
        out += "\n";
    }
    out += "names:\n";
    for (size_t i = 0; i < names.size(); ++i) out += "  " + name(static_cast<uint32_t>(i + 1)) + "\n";
    return out;
}

// Builds a new Assembler for every call, so nothing carries over between scripts. On an error the
// result holds only the message and its line, with no words or names from the part already read.
assembly assemble(std::string_view text, std::string_view source_name) {
    Assembler a(source_name);
    try {
        a.run(text);
    } catch (const AsmError& e) {
        assembly r;
        r.ok = false;
        r.error_line = e.line;
        r.error = std::string(source_name) + ":" + std::to_string(e.line) + ": " + e.msg;
        return r;
    }
    return a.result();
}

}  // namespace lmasm
