// The filter patterns and the default extension the file choosers share.
#include <gtest/gtest.h>

#include "platform/file_dialog_request.h"

namespace {

using Patterns = std::vector<std::string>;

TEST(FileDialogRequest, FilterPatternsSplitTrimAndWidenEveryFile) {
    struct Case {
        const char* text;
        Patterns want;
    } cases[] = {
        {"*.txt", {"*.txt"}},
        {" *.png ; *.JPG;", {"*.png", "*.JPG"}},
        {"*.*", {"*"}},        // every file, also one without an extension
        {"*.*.bak", {"*.*.bak"}},
        {"", {}},
        {" ; ;", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::file_dialog_patterns(c.text), c.want) << c.text;
}

TEST(FileDialogRequest, DefaultExtensionOnlyOnOneSavedNameWithoutOne) {
    struct Case {
        bool save;
        Patterns paths;
        Patterns want;
    } cases[] = {
        {true, {"/srv/draft"}, {"/srv/draft.txt"}},
        {true, {"/srv/v1.2/draft"}, {"/srv/v1.2/draft.txt"}},  // a dot in the folder is not the name's
        {true, {"/srv/draft.md"}, {"/srv/draft.md"}},
        {false, {"/srv/draft"}, {"/srv/draft"}},
        {true, {"/srv/a", "/srv/b"}, {"/srv/a", "/srv/b"}},
        {true, {}, {}},
    };
    for (const Case& c : cases) {
        plat::FileDialogRequest request;
        request.save = c.save;
        request.default_ext = "txt";
        plat::FileDialogAnswer answer;
        answer.paths = c.paths;
        plat::file_dialog_add_extension(request, &answer);
        EXPECT_EQ(answer.paths, c.want) << (c.paths.empty() ? "" : c.paths[0]);
    }
}

}  // namespace
