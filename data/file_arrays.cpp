/*
 * Moves script arrays and variables to and from text files, quoting with the start and end texts
 * held in two system variables. The readers load the whole file into a string and walk it by
 * index; the writers build lines in a text_sink, which hands them in blocks to a whole-file
 * writer. The readers turn a doubled end text back into one, undoing what append_quoted does.
 * Arguments stay on the stack while they are in use and are dropped before results are pushed.
 */
#include "data/file_arrays.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_keywords.h"
#include "data/file_paths.h"
#include "data/string_common.h"
#include "engine/array.h"
#include "engine/array_keywords.h"
#include "engine/files/file_device.h"
#include "engine/keyword_protocol.h"
#include "engine/number_text.h"
#include "engine/variables.h"

namespace {

// The quoting texts: var_filestringstart or var_filestringend, turned into text
// and stored back when it holds another value.
std::string delimiter(script_context* ctx, int id) {
    value_cell* c = &ctx->sysvars[id];
    // A nil variable stands for the double quote; an empty string is kept and means that there is
    // no such delimiter.
    if (cell_is_nil(*c)) return "\"";
    if (!obj_live_of_kind(*c, OBJ_STRING)) cell_store(c, cell_to_string(ctx, *c));
    int32_t len = 0;
    const uint8_t* b = obj_bytes(*c, &len);
    // A copy, so that later conversions that change the variable cannot alter the delimiter in the
    // middle of a file.
    return b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len)) : std::string();
}

// An empty delimiter has to be ruled out first: find reports an empty text at position 0, and
// every field would then be quoted.
bool contains(std::string_view text, const std::string& d) { return !d.empty() && text.find(d) != text.npos; }

// Appends the text quoted: S, the text with every E doubled, E.
void append_quoted(std::string* out, std::string_view text, const std::string& s, const std::string& e) {
    *out += s;
    // An empty E cannot be doubled, and searching for it would hit the same place for ever.
    if (e.empty()) {
        *out += text;
    } else {
        // With the double quote as S and E, a"b has its hit at 1: a" is copied, one more "
        // follows, then b, which gives "a""b".
        size_t at = 0;
        for (size_t hit; (hit = text.find(e, at)) != text.npos; at = hit + e.size()) {
            out->append(text.substr(at, hit + e.size() - at));
            *out += e;
        }
        out->append(text.substr(at));
    }
    *out += e;
}

// A value's text up to its first zero byte, through a string made for it.
std::string value_text(script_context* ctx, value_cell v) {
    value_cell s = cell_to_string(ctx, v);
    int32_t len = 0;
    const uint8_t* b = obj_bytes(s, &len);
    std::string text;
    if (b && len > 0) {
        const void* nul = std::memchr(b, 0, static_cast<size_t>(len));
        // Bytes a b 0 c give a length of 2.
        size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - b) : static_cast<size_t>(len);
        text.assign(reinterpret_cast<const char*>(b), n);
    }
    // Only after the copy above, because b points into this string.
    cell_release(s);
    return text;
}

// Buffers output for a whole-file writer and counts the bytes written.
struct text_sink {
    // Not owned. The user of the sink must flush it before finishing the file, or the last lines
    // stay in the buffer.
    whole_file* file;
    std::string buffer;
    int64_t total = 0;
    void flush() {
        // Adds what the writer accepted, not what was offered.
        if (!buffer.empty()) total += whole_file_write(file, buffer.data(), static_cast<uint32_t>(buffer.size()));
        buffer.clear();
    }
    void maybe_flush() {
        // Asked only between records or lines, so the buffer can pass 65536 by the length of the
        // last one.
        if (buffer.size() >= 65536) flush();
    }
};

// Worker of both array writers: pushes the number of bytes written, or 0 when the file could not
// be finished. Every argument after the name is a list of records, and their lines follow one
// another in the same file.
void write_csv(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t total = 0;
    char name[FILE_NAME_MAX];
    whole_file w;
    if (n >= 1 && arg_file_name(ctx, &ctx->stack_top[0], name) && whole_file_create(ctx, name, &w)) {
        std::string s = delimiter(ctx, SV_filestringstart), e = delimiter(ctx, SV_filestringend);
        text_sink out{&w, {}, 0};
        for (int32_t i = 1; i < n; i++) {
            array_object* list = array_resolve(ctx, ctx->stack_top[i]);
            if (!list) continue;
            value_cell list_cell = cell_ref(list->self);
            for (int32_t r = 0;; r++) {
                array_object* l = array_of(list_cell);  // looked up again: conversions may run script-visible code
                if (!l || r >= l->count) break;
                array_object* record = array_of(l->entries[r].value);
                // An entry that is not itself an array gives no line at all, while an empty record
                // gives an empty one.
                if (!record) continue;
                value_cell record_cell = l->entries[r].value;
                for (int32_t f = 0;; f++) {
                    // Looked up for each field for the same reason as the list; a record that has
                    // gone or become shorter ends the loop.
                    array_object* rec = array_of(record_cell);
                    if (!rec || f >= rec->count) break;
                    value_cell v = rec->entries[f].value;
                    // A nil value adds no text but keeps its place: 1, nil, 3 is written as 1,,3.
                    if (!cell_is_nil(v)) {
                        std::string text = value_text(ctx, v);
                        // Line ends are quoted too: unquoted, they would split the record.
                        if (contains(text, s) || contains(text, e) || text.find_first_of(",\r\n") != text.npos)
                            append_quoted(&out.buffer, text, s, e);
                        else
                            out.buffer += text;
                    }
                    // value_text may have changed the record, so the count that decides on the
                    // comma is read again. The comma goes only between fields, never after the
                    // last.
                    rec = array_of(record_cell);
                    if (rec && f + 1 < rec->count) out.buffer += ',';
                }
                out.buffer += "\r\n";
                out.maybe_flush();
            }
        }
        out.flush();
        // The bytes counted so far do not matter when finishing fails: the result is then 0.
        total = whole_file_finish(&w) ? out.total : 0;
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, total);
}

// The whole file, read until it ends (its size is not trusted); false when it does
// not open or is larger than a string can be.
bool read_whole(script_context* ctx, const char* name, std::string* data) {
    value_cell h = file_open_read(ctx, name);
    if (handle_is_null(h)) return false;
    constexpr uint32_t CHUNK = 24576;
    constexpr size_t MOST = INT32_MAX - 16;
    bool fits = true;
    for (;;) {
        size_t at = data->size();
        // Tested before the buffer grows, so the data never passes MOST and its length fits the
        // int32_t lengths of strings.
        if (at + CHUNK > MOST) {
            fits = false;
            break;
        }
        data->resize(at + CHUNK);
        uint32_t got = file_read(h, data->data() + at, CHUNK);
        // Cuts the buffer back to what was read. A file of 30000 bytes gives 24576 and then 5424,
        // and the short second read ends the loop; an exact multiple of CHUNK takes one more read,
        // of 0 bytes.
        data->resize(at + got);
        if (got < CHUNK) break;
    }
    file_close(h);
    return fits;
}

// Appends a field to the record: under the next key, or in the named form under
// the header's value at the same position. A field that finds no memory stops the
// script rather than leave the record without it.
void add_field(script_context* ctx, value_cell* record, value_cell header, int32_t position, const char* text,
               size_t length) {
    value_cell v = normalized_cell(ctx, text, static_cast<int64_t>(length));
    bool stored = true;
    if (array_object* h = array_of(header)) {
        // Fields beyond the header's last one are passed over: with two header fields, a third
        // field in a later record is not stored. The header itself is read while header is still
        // nil, so its fields are appended.
        if (position < h->count) stored = array_set(record, h->entries[position].value, v);
    } else {
        stored = !cell_is_nil(array_append(record, v));
    }
    if (!stored) error_out_of_memory(ctx);
    cell_release(v);
}

// An empty delimiter never matches; a match of no length would leave the scanners standing still.
// The position may equal the size but not pass it, which holds because callers look past a
// delimiter only after it has matched.
bool starts(const std::string& data, size_t at, const std::string& d) {
    return !d.empty() && data.compare(at, d.size(), d) == 0;
}

}  // namespace

// Scans one character at a time with a flag for being inside quotes. A field ends at a comma, a
// line end or the end of the data outside quotes, and only then is it added to the record. Without
// a readable file the pushed list has no records.
void file_read_csv_array(script_context* ctx, bool named) {
    int32_t n = arg_unframe(ctx);
    value_cell result = array_new();
    char name[FILE_NAME_MAX];
    std::string data;
    if (n < 1 || !arg_file_name(ctx, &ctx->stack_top[0], name) || !read_whole(ctx, name, &data)) {
        arg_drop(ctx, n);
        vm_push(ctx, result);
        return;
    }
    std::string s = delimiter(ctx, SV_filestringstart), e = delimiter(ctx, SV_filestringend);
    // The data ends at its first zero byte; line ends at its end are dropped.
    size_t end = data.find('\0');
    if (end == data.npos) end = data.size();
    while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n')) end--;
    data.resize(end);

    value_cell record = NIL_CELL;  // the current record, one reference held
    value_cell header = NIL_CELL;  // the named form's first record
    int32_t position = 0;
    bool quoted = false;
    std::string field;
    size_t i = 0;
    // The end of the data ends a field like a comma does, so an empty file gives one record with
    // one empty field.
    for (;;) {
        bool at_end = i >= data.size();
        char c = at_end ? '\0' : data[i];
        // Inside quotes commas and line ends are plain characters. Data that ends before the
        // closing text skips this branch, and the field is kept as it stands.
        if (!at_end && quoted) {
            if (starts(data, i, e)) {
                // The doubled end text must be tried before the single one closes the quotes:
                // "a""b" gives a"b.
                if (starts(data, i + e.size(), e)) {
                    field += e;
                    i += 2 * e.size();
                } else {
                    quoted = false;
                    i += e.size();
                }
            } else {
                field += c;
                i++;
            }
            continue;
        }
        if (!at_end && c != ',' && c != '\r' && c != '\n') {
            // The start text counts anywhere in a field, not only at its beginning: a"b,c"d is the
            // single field ab,cd.
            if (starts(data, i, s)) {
                quoted = true;
                i += s.size();
            } else {
                field += c;
                i++;
            }
            continue;
        }
        // The field ends.
        if (cell_is_nil(record)) {
            // A record is made when its first field ends, so an empty line between two others
            // becomes a record with one empty field. It joins the result at once, and its fields
            // follow through record.
            record = array_new();
            if (cell_is_nil(record) || cell_is_nil(array_append(&result, record))) error_out_of_memory(ctx);
            position = 0;
        }
        add_field(ctx, &record, header, position++, field.data(), field.size());
        field.clear();
        // A stopped script leaves the loop here too, so that the releases below still run.
        if (at_end || ctx->stop_code != 0) break;
        if (c == '\r' || c == '\n') {
            // The first record stays in the result as well. Header takes a reference of its own,
            // since record gives up its reference just below.
            if (named && cell_is_nil(header)) {
                header = record;
                cell_addref(header);
            }
            cell_store(&record, NIL_CELL);
            // CR LF is one line end: this steps over the CR and the increment below over the LF.
            // Otherwise the LF would add an empty record.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') i++;
        }
        i++;
    }
    cell_release(record);
    cell_release(header);
    arg_drop(ctx, n);
    vm_push(ctx, result);
}

void kw_filegetarray(script_context* ctx) { file_read_csv_array(ctx, false); }
void kw_filegetarraynamed(script_context* ctx) { file_read_csv_array(ctx, true); }
void kw_fileputarray(script_context* ctx) { write_csv(ctx); }
// Needs no code for the header, because the named reader leaves that record first in the list and
// it is written like the others.
void kw_fileputarraynamed(script_context* ctx) { write_csv(ctx); }

void kw_fileputvariables(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    int64_t total = 0;
    char name[FILE_NAME_MAX];
    whole_file w;
    if (n >= 1 && arg_file_name(ctx, &ctx->stack_top[0], name) && whole_file_create(ctx, name, &w)) {
        std::string s = delimiter(ctx, SV_filestringstart), e = delimiter(ctx, SV_filestringend);
        text_sink out{&w, {}, 0};
        for (int32_t i = 1; i < n; i++) {
            value_cell* var = variable_find(ctx, ctx->stack_top[i]);
            if (!var) continue;
            // A reference is held during the conversion, which may run script code that assigns to
            // the variable; var is not used after this.
            value_cell value = *var;
            cell_addref(value);
            int32_t len = 0;
            const uint8_t* b = obj_bytes(ctx->stack_top[i], &len);
            std::string label = b ? std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(len))
                                  : value_text(ctx, ctx->stack_top[i]);
            // Nil is written as an empty text. Blanks force quotes below because the reader ends
            // an unquoted value at the first blank: the text a b is written as "a b".
            std::string text = cell_is_nil(value) ? std::string() : value_text(ctx, value);
            cell_release(value);
            out.buffer += label;
            out.buffer += " = ";
            // An empty value is written quoted so that it reads back as empty.
            if (text.empty() || contains(text, s) || contains(text, e) || text.find_first_of(" \t\r\n") != text.npos)
                append_quoted(&out.buffer, text, s, e);
            else
                out.buffer += text;
            out.buffer += "\r\n";
            out.maybe_flush();
        }
        out.flush();
        total = whole_file_finish(&w) ? out.total : 0;
    }
    arg_drop(ctx, n);
    vm_push_int(ctx, total);
}

// Pushes a name and a value for each variable in the file, and nothing at all when the argument
// count is not one or the file cannot be read.
void kw_filegetvariables(script_context* ctx) {
    int32_t n = arg_unframe(ctx);
    char name[FILE_NAME_MAX];
    std::string data;
    if (n != 1 || !arg_file_name(ctx, &ctx->stack_top[0], name) || !read_whole(ctx, name, &data)) {
        arg_drop(ctx, n);
        return;
    }
    arg_drop(ctx, n);
    std::string s = delimiter(ctx, SV_filestringstart), e = delimiter(ctx, SV_filestringend);
    struct pair {
        std::string name, value;
    };
    std::vector<pair> pairs;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0, size = data.size();
    // Each round reads a name, an equals sign and a value. The first place that does not fit this
    // form ends the reading, and the pairs found so far are kept.
    for (;;) {
        while (i < size && blank(data[i])) i++;
        size_t start = i;
        while (i < size && (std::isalnum(static_cast<unsigned char>(data[i])) || data[i] == '_')) i++;
        // The end of the data also stops here, as no name character was found. A name may hold
        // digits but not begin with one.
        if (i == start || (data[start] >= '0' && data[start] <= '9')) break;
        std::string key = data.substr(start, i - start);
        // Only A to Z are changed, whatever the locale: Total_1 becomes total_1.
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        while (i < size && blank(data[i])) i++;
        if (i >= size || data[i] != '=') break;
        i++;
        while (i < size && blank(data[i])) i++;
        if (i >= size) break;
        std::string value;
        if (starts(data, i, s)) {
            i += s.size();
            for (;;) {
                // Data that ends inside the quotes ends the value, which keeps what was read.
                if (i >= size) break;
                if (starts(data, i, e)) {
                    if (starts(data, i + e.size(), e)) {
                        value += e;
                        i += 2 * e.size();
                        continue;
                    }
                    i += e.size();
                    break;
                }
                value += data[i++];
            }
        } else {
            // Without the start text in front, the value runs to the next blank, and quotes within
            // it are plain characters.
            size_t from = i;
            while (i < size && !blank(data[i])) i++;
            value = data.substr(from, i - from);
        }
        pairs.push_back({std::move(key), std::move(value)});
    }
    // From the top down: first name, first value, second name, ...
    for (size_t k = pairs.size(); k-- > 0;) {
        // The pairs go on the stack last one first, each value before its name: for a and b the
        // order is b's value, b, a's value, a.
        value_cell v = text_cell(ctx, pairs[k].value.data(), static_cast<int64_t>(pairs[k].value.size()));
        cell_number_from_string(ctx, &v);
        vm_push(ctx, v);
        vm_push(ctx, text_cell(ctx, pairs[k].name.data(), static_cast<int64_t>(pairs[k].name.size())));
    }
}
