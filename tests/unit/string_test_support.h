// Calling string keywords and reading their results as plain descriptions:
// "nil", "#42" for an integer, "~2.5" for a float, and a text in quotes with
// bytes outside 32..126 written as \xHH.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/engine_fixture.h"

inline std::string describe(value_cell c) {
    if (cell_is_nil(c)) return "nil";
    if (cell_is_int(c)) return "#" + std::to_string(cell_int64(c));
    if (cell_is_double(c)) {
        char text[64];
        std::snprintf(text, sizeof text, "~%g", cell_unpack_double(c));
        return text;
    }
    object_slot* s = obj_live_of_kind(c, OBJ_STRING);
    if (!s) return "?object";
    std::string out = "\"";
    for (int32_t i = 0; i < s->length; i++) {
        uint8_t b = s->data[i];
        if (b >= 32 && b < 127 && b != '\\' && b != '"') {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out + "\"";
}

class StringFixture : public EngineFixture {
protected:
    // A text of any bytes, NUL included.
    static value_cell B(const std::string& bytes) {
        return cell_ref(string_intern(bytes.data(), static_cast<int32_t>(bytes.size()), OBJ_STRING));
    }
    // Calls the keyword and returns what it left, top first, then clears the stack.
    std::vector<std::string> results(keyword_handler h, std::initializer_list<value_cell> args) {
        int32_t left = call(h, args);
        std::vector<std::string> out;
        for (int32_t i = 0; i < left; i++) out.push_back(describe(ctx->stack_top[i]));
        arg_drop(ctx, vm_depth(ctx));
        return out;
    }
    // The single result of a reducing keyword.
    std::string result(keyword_handler h, std::initializer_list<value_cell> args) {
        auto r = results(h, args);
        return r.size() == 1 ? r[0] : "results: " + std::to_string(r.size());
    }
};

using strings = std::vector<std::string>;
