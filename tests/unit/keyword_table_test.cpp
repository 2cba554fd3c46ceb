// The keyword table: size, names, table order, the shared no-op
// handlers, and the system-variable identifiers that follow the `var_` keywords.
#include "keywords/keyword_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sysvar_ids.h"

namespace {

// The groups of the table, in table order: the first name of
// each group and the number of names in it.
struct group {
    // Looked up with keyword_position, so it must be spelled exactly as in the table.
    const char* first;
    // Also fixes where the next group must start, since the starts are running sums of these
    // counts.
    int count;
};
// The counts add up to the whole table: _call starts at 0, abs at 12, animcreate at 66. Adding a
// keyword means raising its group's count here as well as the total of 973 asserted below.
const group groups[] = {
    {"_call", 12},  // control words
    {"abs", 54},  // operators, math, variables and values
    {"animcreate", 4},  // anim
    {"appexec", 4},  // app
    {"array", 5},  // array
    {"clipboardclear", 5},  // clipboard
    {"color", 7},  // color
    {"common", 20},  // single-word keywords
    {"databegin", 5},  // data
    {"dbcompact", 25},  // db
    {"desktopget", 5},  // desktop
    {"dirchange", 5},  // dir
    {"dllload", 3},  // dll
    {"drawantibox", 34},  // draw
    {"driveeject", 10},  // drive
    {"ele_active", 54},  // element properties
    {"email", 2},  // email
    {"fileappend", 46},  // file
    {"font", 12},  // font
    {"qzclose", 5},  // qz
    {"paloraboutbox", 2},  // palor
    {"hotdisable", 4},  // hot
    {"imagealpha", 51},  // image
    {"iniget", 3},  // ini
    {"inputactive", 9},  // input
    {"keyflush", 2},  // key
    {"layerabove", 42},  // layer
    {"memaddadr", 33},  // mem
    {"mousecursor", 11},  // mouse
    {"palette", 11},  // palette
    {"printdesktop", 11},  // print
    {"regdelete", 7},  // reg
    {"screensaver", 7},  // scr
    {"scriptcall", 3},  // script
    {"soundbeep", 13},  // sound
    {"str", 54},  // str
    {"sysdisableclose", 4},  // sys
    {"text", 6},  // text
    {"timedatetodays", 8},  // time
    {"tocentimeters", 6},  // to
    {"var_lumora", 318},  // system variables
    {"vardef", 11},  // var
    {"video", 3},  // video
    {"whendisable", 5},  // when
    {"winbuftoddb", 16},  // win
    {"windowbackground", 14},  // window
    {"withpop", 2},  // with
};

// The names The table binds to keyword_noop (167) and keyword_noop_void (5).
const char* const noop_names[] = {
    "animcreate", "animload", "animplay", "databegin", "dataend", "datalist", "datalistvar",
    "dataskip", "dbcompact", "dbfieldname", "dbfieldnumber", "dbfieldread", "dbfieldwrite",
    "dbflush", "dbindexfromfield", "dbindexload", "dbindexmake", "dbindexmerge", "dbindexsave",
    "dbindextofield", "dbindexuse", "dbload", "dbrecordadd", "dbrecorddelete",
    "dbrecorddeleted", "dbrecordnext", "dbrecordprev", "dbrecordread", "dbrecordundelete",
    "dbsearch", "dbsort", "debugsavevars", "desktopgetclient", "desktopgetwindow",
    "desktopresize", "deviceserial", "drawclipx", "drawclipy", "drawoffset", "drawscanarea",
    "drawscanareanot", "driveeject", "driveexists", "drivefreespace", "drivelock", "driveready",
    "driveset", "drivetype", "driveunlock", "drivevolume", "ele_active", "ele_animframes",
    "ele_animspeed", "ele_dbcachedepth", "ele_dbcachereads", "ele_dbcacherecords",
    "ele_dbcachesize", "ele_dbfields", "ele_dbrecord", "ele_dbrecordlen", "ele_dbrecords",
    "ele_dbrecordtrue", "ele_elapsed", "ele_han", "ele_imageheadadr", "ele_imagepaletteadr",
    "ele_layeranim", "ele_layeranimframe", "ele_layerdepth", "ele_layerimage", "ele_layershow",
    "ele_layertext", "ele_layertextline", "ele_layertextoffx", "ele_layertextoffy", "ele_rate",
    "ele_soundbits", "ele_soundchannels", "ele_soundrate", "ele_soundsamples", "ele_videorate",
    "ele_x1", "ele_x2", "ele_y1", "ele_y2", "email", "emailhost", "fileend", "filemove",
    "fontcharget", "fontcharput", "qzmerge", "paloricon", "qzseek", "imagefadeedge",
    "imagefloat", "imagefloatend", "imagefly", "imagegetbysize", "imagegetclip",
    "imagegetclipbysize", "imagenewclip", "imagesaveclip", "inputcursorcolor",
    "inputcursorsize", "memcompact", "memcopy", "meminsert", "memremove", "memunlock",
    "mouseplay", "mouserecord", "mouseregion", "mp3password", "netconnect", "palette",
    "paletteadd", "palettebest", "palettecompare", "palettecycle", "palettegetrgb",
    "paletteputrgb", "paletteredraw", "paletteremove", "palettespread", "printmessages",
    "scrgetpassword", "scriptcall", "scriptmerge", "scrmessages", "scrsetpassword", "serial",
    "soundbeep", "soundsave", "strdata", "streval", "strhtmlstrip", "strlineinsert",
    "strlinereplace", "strskipblank", "strskiplines", "strskiptext", "sysdisableclose",
    "sysreboot", "sysrestart", "textfit", "until", "varelements", "vargrouprestore",
    "vargroupsave", "varlist", "varsavestate", "varshift", "video", "videoload", "waitmessage",
    "whentrigger", "winbuftoddb", "winbuftodib", "winddbtobuf", "winddbtodib", "windde",
    "windibtobuf", "windibtoddb", "windowshape", "winpalettetype", "winsendmessage",
};
// Kept apart from noop_names because these must have the other handler, keyword_noop_void. A
// keyword that gets a handler of its own has to leave its list, and the expected total in
// SharedNoopHandlers has to drop with it.
const char* const noop_void_names[] = {
    "filecrypt", "filereadline", "layerdialog", "layerset", "layerwindow",
};

TEST(KeywordTable, HasAllNamesWithValidSpelling) {
    // The constant and the real array length are both pinned at compile time, so the loops bounded
    // by keyword_count cover the table exactly.
    static_assert(keyword_count == 973);
    static_assert(std::size(keyword_table) == 973);
    for (int i = 0; i < keyword_count; ++i) {
        const char* name = keyword_table[i].name;
        // Must stop the test here, because building a string_view from a null pointer is
        // undefined.
        ASSERT_NE(name, nullptr) << i;
        std::string_view s(name);
        EXPECT_FALSE(s.empty()) << i;
        // Capitals are refused here, which fits the exact-case lookup: "ABS" is expected to be
        // unknown in KnownPositions.
        for (char c : s)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
                << "position " << i << " name " << s;
        EXPECT_NE(keyword_table[i].handler, nullptr) << s;
    }
}

TEST(KeywordTable, NamesAreDistinct) {
    std::set<std::string_view> seen;
    // insert reports false in second when the name is already in the set, so the message names the
    // repeated keyword itself, not just a wrong total. The views point into the table and copy
    // nothing.
    for (const auto& e : keyword_table) EXPECT_TRUE(seen.insert(e.name).second) << e.name;
    EXPECT_EQ(seen.size(), 973u);
}

// Pins both ends of the table and a few group borders, then checks that the lookup is the inverse
// of the table index.
TEST(KeywordTable, KnownPositions) {
    EXPECT_STREQ(keyword_table[0].name, "_call");
    EXPECT_STREQ(keyword_table[11].name, "_tail");
    EXPECT_STREQ(keyword_table[12].name, "abs");
    EXPECT_STREQ(keyword_table[keyword_count - 1].name, "withpush");
    EXPECT_EQ(keyword_position("_call"), 0);
    EXPECT_EQ(keyword_position("abs"), 12);
    EXPECT_EQ(keyword_position("withpush"), keyword_count - 1);
    // The system variables lie directly between topoints and vardef, so a keyword slipped in at
    // either border fails here.
    EXPECT_EQ(keyword_position("var_lumora"), keyword_position("topoints") + 1);
    EXPECT_EQ(keyword_position("vardef"), keyword_position("var_winytoporigin") + 1);
    // The table is not alphabetical: the qz names follow the font names. Sorting it would break
    // these positions and the group order.
    EXPECT_EQ(keyword_position("qzclose"), keyword_position("fontstyle") + 1);
    // An unknown name, an empty one and one in the wrong case all give -1, which callers must
    // check before using the result as an index.
    EXPECT_EQ(keyword_position("nosuchkeyword"), -1);
    EXPECT_EQ(keyword_position(""), -1);
    EXPECT_EQ(keyword_position("ABS"), -1);
    // Holds for every entry because names are distinct; a repeated name could be found at one of
    // its positions only.
    for (int i = 0; i < keyword_count; ++i) EXPECT_EQ(keyword_position(keyword_table[i].name), i);
}

TEST(KeywordTable, GroupsInTableOrder) {
    int position = 0;
    for (const auto& g : groups) {
        // position is the sum of the counts so far. A wrong count therefore shows up at the first
        // name of the following group, not at the group that is wrong, and every later group then
        // fails too.
        EXPECT_EQ(keyword_position(g.first), position) << g.first;
        position += g.count;
    }
    // The last group has no follower to expose a wrong count, so the total covers it.
    EXPECT_EQ(position, keyword_count);
    EXPECT_EQ(std::size(groups), 47u);
}

TEST(KeywordTable, SystemVariablesFormOneGroup) {
    int first = keyword_position("var_lumora");
    // Without a valid start the positions compared below would mean nothing.
    ASSERT_GE(first, 0);
    int count = 0;
    for (int i = 0; i < keyword_count; ++i) {
        if (std::string_view(keyword_table[i].name).starts_with("var_")) {
            // The n-th var_ name must stand n places after the first, so one placed elsewhere in
            // the table fails. With var_lumora at 604, the third name must be at 606. The
            // underscore in the prefix keeps vardef and its neighbours out.
            EXPECT_EQ(i, first + count) << keyword_table[i].name;
            ++count;
        }
    }
    EXPECT_EQ(count, 318);
}

TEST(KeywordTable, SharedNoopHandlers) {
    // Counted over the names a lookup finds, as registration keeps the later
    // handler of a repeated name.
    int noop = 0, noop_void = 0;
    for (int i = 0; i < keyword_count; ++i) {
        // Skips an entry whose name the lookup finds at another position, so a repeated name would
        // be counted once.
        if (keyword_position(keyword_table[i].name) != i) continue;
        if (keyword_table[i].handler == keyword_noop) ++noop;
        if (keyword_table[i].handler == keyword_noop_void) ++noop_void;
    }
    // The totals catch a keyword that is bound to a shared handler but not listed above; the loops
    // below catch a listed keyword that has a different handler.
    EXPECT_EQ(noop, 167);
    EXPECT_EQ(noop_void, 5);
    EXPECT_EQ(std::size(noop_names), 167u);
    for (const char* n : noop_names) {
        int p = keyword_position(n);
        // A missing name gives -1, which must not be used to index the table on the next line.
        ASSERT_GE(p, 0) << n;
        EXPECT_EQ(keyword_table[p].handler, keyword_noop) << n;
    }
    for (const char* n : noop_void_names) {
        int p = keyword_position(n);
        ASSERT_GE(p, 0) << n;
        EXPECT_EQ(keyword_table[p].handler, keyword_noop_void) << n;
    }
}

TEST(SysvarIds, FollowTheVarKeywordsInOrder) {
    // Identifiers 0 to 317 belong to the var_ keywords. SV_count is larger, so loops over keyword
    // names must end at SV_keyword_count.
    static_assert(SV_keyword_count == 318);
    static_assert(SV_lumora == 0);
    static_assert(SV_count > SV_keyword_count);
    std::vector<std::string_view> vars;
    // Collected in table order, so the index in vars is the offset within the var_ group and can
    // be compared directly with an identifier.
    for (const auto& e : keyword_table)
        if (std::string_view(e.name).starts_with("var_")) vars.push_back(e.name);
    // Stops the test before the loop could read past the end of a shorter list.
    ASSERT_EQ(vars.size(), static_cast<size_t>(SV_keyword_count));
    // With the group starting at 604, this makes the table position of a system variable 604 plus
    // its identifier: 0 is at 604 and 317 at 921.
    for (int i = 0; i < SV_keyword_count; ++i) EXPECT_EQ(vars[i], sysvar_keyword_names[i]) << i;

    // The loop above compares two lists of names by plain number and would not notice an
    // enumerator with the wrong value. These entries tie named enumerators to their keywords, and
    // the last two together require SV_winytoporigin to be the final keyword identifier, 317.
    struct {
        int id;
        const char* name;
    } spots[] = {
        {SV_lumora, "var_lumora"},         {SV_animabort, "var_animabort"},
        {SV_floatdigits, "var_floatdigits"}, {SV_floatround, "var_floatround"},
        {SV_qzhandle, "var_qzhandle"},     {SV_palordirectory, "var_palordirectory"},
        {SV_httpbytes, "var_httpbytes"},   {SV_textleft, "var_textleft"},
        {SV_textkern, "var_textkern"},     {SV_windowupdate, "var_windowupdate"},
        {SV_winytoporigin, "var_winytoporigin"}, {SV_keyword_count - 1, "var_winytoporigin"},
    };
    for (const auto& s : spots) EXPECT_STREQ(sysvar_keyword_names[s.id], s.name);
}

}  // namespace
