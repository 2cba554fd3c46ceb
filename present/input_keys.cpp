/*
 * Translates keys between virtual-key numbers, key codes and readable names. The virtual-key
 * functions turn a pressed key into a code without modifier bits. Writing a name splits a code
 * into modifiers and a character or scan code; reading one strips the prefixes, then takes a
 * single character or searches the name table. The canonical form chains the two, so writer and
 * reader must agree on spelling.
 */
#include "present/input_keys.h"

#include <cstring>

namespace {

// A key's code alone and under each single modifier. -1 means the combination has no code of its
// own, and the modifier bit is added to plain: "shift-left" is 512 + 331 = 843.
struct key_name {
    const char* name;
    int32_t plain, shift, ctrl, alt;
};

const key_name key_names[] = {
    {"backsp", 8, -1, 127, -1}, {"del", 339, -1, 403, 419},  {"down", 336, -1, -1, -1},
    {"end", 335, -1, 373, -1},  {"enter", 13, 13, 10, -1},   {"esc", 27, -1, -1, -1},
    {"f1", 315, 340, 350, 360}, {"f2", 316, 341, 351, 361},  {"f3", 317, 342, 352, 362},
    {"f4", 318, 343, 353, 363}, {"f5", 319, 344, 354, 364},  {"f6", 320, 345, 355, 365},
    {"f7", 321, 346, 356, 366}, {"f8", 322, 347, 357, 367},  {"f9", 323, 348, 358, 368},
    {"f10", 324, 349, 359, 369}, {"f11", 389, 391, 393, 395}, {"f12", 390, 392, 394, 396},
    {"home", 327, -1, 375, -1}, {"ins", 338, -1, 402, 418},  {"left", 331, -1, 371, -1},
    {"pgdn", 337, -1, 374, -1}, {"pgup", 329, -1, 388, -1},  {"return", 13, -1, 10, -1},
    {"right", 333, -1, 372, -1}, {"space", 32, -1, -1, -1},   {"tab", 9, 271, -1, -1},
    {"up", 328, -1, -1, -1},
};

// Scan codes of the letter keys by row: Q to P from 16, A to L from 30, Z to M from 44.
const char row_q[] = "qwertyuiop", row_a[] = "asdfghjkl", row_z[] = "zxcvbnm";

int32_t letter_scan_code(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // strchr also finds the terminating zero, so without the test of c a zero character would
    // count as scan code 26.
    if (const char* p = std::strchr(row_q, c); p && c) return 16 + static_cast<int32_t>(p - row_q);
    if (const char* p = std::strchr(row_a, c); p && c) return 30 + static_cast<int32_t>(p - row_a);
    if (const char* p = std::strchr(row_z, c); p && c) return 44 + static_cast<int32_t>(p - row_z);
    return 0;
}

char scan_code_letter(int32_t b) {
    if (b >= 16 && b <= 25) return row_q[b - 16];
    if (b >= 30 && b <= 38) return row_a[b - 30];
    if (b >= 44 && b <= 50) return row_z[b - 44];
    return 0;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text being written, each prefix at most once.
struct name_writer {
    char* out;
    int32_t n = 0;
    bool shift = false, ctrl = false, alt = false;
    void put(const char* text) {
        // Stops at 31 characters to leave the last byte of a 32-byte buffer for the zero.
        for (; *text && n < 31; text++) out[n++] = *text;
        out[n] = 0;
    }
    void put_char(char c) {
        char t[2] = {c, 0};
        put(t);
    }
    // The flag matters when a modifier is both a bit and part of the scan code: 512 + 340 gives
    // "shift-f1", not "shift-shift-f1".
    void prefix(bool& done, const char* text) {
        if (done) return;
        done = true;
        put(text);
    }
    void add_shift() { prefix(shift, "shift-"); }
    void add_ctrl() { prefix(ctrl, "ctrl-"); }
    void add_alt() { prefix(alt, "alt-"); }
};

// Null slots are scan codes without a name; for them only prefixes are written.
const char* const extended_names[] = {
    // scan codes 71 to 83
    "home", "up", "pgup", nullptr, "left", nullptr, "right", nullptr, "end", "down", "pgdn", "ins", "del"};

void write_extended(name_writer& w, int32_t b) {
    // Function keys with a modifier are moved back onto F1 to F10 at 59 to 68: code 340 has b =
    // 84, which becomes 59 and so "f1".
    if (b >= 84 && b <= 93) {
        w.add_shift();
        b -= 25;
    } else if (b >= 94 && b <= 103) {
        w.add_ctrl();
        b -= 35;
    } else if (b >= 104 && b <= 113) {
        w.add_alt();
        b -= 45;
    }
    char fname[4] = {'f', 0, 0, 0};
    if (b == 15) {
        w.add_shift();
        w.put("tab");
    } else if (char letter = scan_code_letter(b)) {
        w.add_alt();
        w.put_char(letter);
    } else if (b >= 59 && b <= 68) {
        int32_t f = b - 58;
        fname[1] = static_cast<char>(f == 10 ? '1' : '0' + f);
        if (f == 10) fname[2] = '0';
        w.put(fname);
    } else if (b >= 71 && b <= 83 && extended_names[b - 71]) {
        w.put(extended_names[b - 71]);
    } else if (b == 133 || b == 134) {
        w.put(b == 133 ? "f11" : "f12");
    } else if (b >= 115 && b <= 119) {
        static const char* const names[] = {"left", "right", "end", "pgdn", "home"};
        w.add_ctrl();
        w.put(names[b - 115]);
    } else if (b == 132) {
        w.add_ctrl();
        w.put("pgup");
    } else if (b >= 135 && b <= 140) {
        if (b <= 136) w.add_shift();
        else if (b <= 138) w.add_ctrl();
        else w.add_alt();
        w.put((b - 135) % 2 == 0 ? "f11" : "f12");
    } else if (b == 146 || b == 147) {
        w.add_ctrl();
        w.put(b == 146 ? "ins" : "del");
    } else if (b == 162 || b == 163) {
        w.add_alt();
        w.put(b == 162 ? "ins" : "del");
    }
}

bool prefix_at(const char* s, const char* prefix) {
    // A text shorter than the prefix fails at its zero, so nothing past the end is read. Only the
    // text is folded to lower case.
    for (; *prefix; s++, prefix++) {
        char c = *s;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

}  // namespace

int32_t name_table_find(const char* const* table, int32_t count, const char* text) {
    if (!table || !text) return 0;
    for (int32_t i = 1; i <= count; i++)
        if (table[i] && std::strcmp(table[i], text) == 0) return i;
    return 0;
}

int32_t input_key_oem(int32_t vk) {
    switch (vk) {
    case 186: return ';';
    case 187: return '=';
    case 188: return ',';
    case 189: return '-';
    case 190: return '.';
    case 191: return '/';
    case 192: return '`';
    case 219: return '[';
    case 222: return '\'';
    default: return 0;
    }
}

int32_t input_key_numpad(int32_t vk) {
    if (vk >= 0x60 && vk <= 0x69) return '0' + (vk - 0x60);
    switch (vk) {
    case 0x6A: return '*';
    case 0x6B: return '+';
    case 0x6D: return '-';
    case 0x6E: return '.';
    case 0x6F: return '/';
    default: return 0;
    }
}

int32_t input_key_from_virtual(int32_t vk, bool alt, bool ctrl, bool shift) {
    // Digits and OEM punctuation get a code here only with Ctrl or Alt down; otherwise they fall
    // through to 0.
    if (ctrl || alt) {
        if (vk >= 0x30 && vk <= 0x39) return vk;
        if (int32_t c = input_key_oem(vk)) return c;
    }
    if (shift || ctrl || alt) {
        if (int32_t c = input_key_numpad(vk)) return c;
        if (alt) {
            if (vk >= 0x41 && vk <= 0x5A) return vk;
            if (vk == 0x20) return 32;
            if (vk == 220) return '\\';
            if (vk == 221) return ']';
        }
    }
    switch (vk) {
    case 8: case 9: case 13: case 27: return vk;
    case 0x21: return 329;  // PgUp
    case 0x22: return 337;  // PgDn
    case 0x23: return 335;  // End
    case 0x24: return 327;  // Home
    case 0x25: return 331;  // Left
    case 0x26: return 328;  // Up
    case 0x27: return 333;  // Right
    case 0x28: return 336;  // Down
    case 0x2D: return 338;  // Ins
    case 0x2E: return 339;  // Del
    case 0x7A: return 389;  // F11
    case 0x7B: return 390;  // F12
    default:
        // F11 and F12 have their own cases because this run would give them 325 and 326.
        if (vk >= 0x70 && vk <= 0x79) return 315 + (vk - 0x70);  // F1 to F10
        return 0;
    }
}

int32_t input_key_to_name(int32_t code, char* buffer) {
    name_writer w{buffer};
    buffer[0] = 0;
    if (code == 0) return 0;
    if (code & KEY_SHIFT_BIT) w.add_shift();
    if (code & KEY_CTRL_BIT) w.add_ctrl();
    if (code & KEY_ALT_BIT) w.add_alt();
    // k keeps nine bits, so that extended keys from 256 stay apart from characters; b is the scan
    // code once 256 is dropped.
    int32_t k = code & 0x1FF, b = code & 0xFF;
    if (k >= 33 && k <= 255 && k != 127) {
        w.put_char(static_cast<char>(k));
    } else if (k >= 256) {
        write_extended(w, b);
    } else {
        switch (k) {
        case 9: w.put("tab"); break;
        case 13: w.put("return"); break;
        case 10: w.add_ctrl(); w.put("return"); break;
        case 27: w.put("esc"); break;
        case 32: w.put("space"); break;
        case 8: w.put("backsp"); break;
        case 127: w.add_ctrl(); w.put("backsp"); break;
        default:
            w.add_ctrl();
            // Control characters 1 to 26 become lower-case letters, so 3 is "ctrl-c"; others move
            // up by 64, so 28 is "ctrl-\".
            w.put_char(static_cast<char>(k >= 1 && k <= 26 ? k + 96 : k + 64));
            break;
        }
    }
    return w.n;
}

int32_t input_key_from_name(const char* name) {
    if (!name) return 0;
    int32_t bits = 0;
    for (;;) {
        if (prefix_at(name, "alt-")) {
            bits |= KEY_ALT_BIT;
            name += 4;
        } else if (prefix_at(name, "ctrl-")) {
            bits |= KEY_CTRL_BIT;
            name += 5;
        } else if (prefix_at(name, "shift-")) {
            bits |= KEY_SHIFT_BIT;
            name += 6;
        } else {
            break;
        }
    }
    size_t rest = std::strlen(name);
    if (rest <= 1) {
        char c = name[0];
        if (rest == 1 && is_letter(c)) {
            // A lone modifier on a letter folds into a code of its own: "shift-a" is 65, "ctrl-a"
            // 1 and "alt-a" 256 + 30 = 286.
            if (bits == KEY_SHIFT_BIT) return c >= 'a' ? c - 32 : c;
            if (bits == KEY_CTRL_BIT) return (c | 0x20) - 'a' + 1;
            if (bits == KEY_ALT_BIT) return 256 + letter_scan_code(c);
        }
        // Other combinations keep their bits: "ctrl-alt-a" is 1024 + 2048 + 97 = 3169. An empty
        // text gives the bits alone, thus 0 without a prefix. The unsigned cast keeps characters
        // above 127 from turning negative.
        return bits + static_cast<unsigned char>(c);
    }
    for (const key_name& k : key_names) {
        if (std::strcmp(k.name, name) != 0) continue;
        // Several modifiers together match no column and fall back to plain plus bits, as does a
        // bare name, whose bits are 0.
        int32_t column = bits == KEY_SHIFT_BIT ? k.shift : bits == KEY_CTRL_BIT ? k.ctrl : bits == KEY_ALT_BIT ? k.alt : -1;
        return column != -1 ? column : bits + k.plain;
    }
    return 0;
}

// Equivalent codes meet in one value: 512 + 97 is written "shift-a" and read back as 65, and 512 +
// 315 becomes "shift-f1" and then 340.
int32_t input_key_canonical(int32_t code) {
    if (code == 0) return 0;
    char name[32];
    input_key_to_name(code, name);
    return input_key_from_name(name);
}
