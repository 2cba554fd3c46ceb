/*
 * Answers the print dialog without showing a window, by matching a queue name, injected or from
 * the environment, against the destinations' names.
 */
#include "platform/print_dialog.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace plat {

namespace {

// Script thread only, like the dialog itself.
std::optional<std::string> injected;

}  // namespace

int print_dialog_choose(const std::vector<PrinterDestination>& destinations) {
    std::string answer;
    // An injected empty string still counts as set, so the environment is not read.
    if (injected) {
        answer = *injected;
    } else if (const char* env = std::getenv("LUMORA_PRINT_DIALOG")) {
        answer = env;
    } else {
        return -1;
    }
    for (size_t i = 0; i < destinations.size(); i++)
        if (destinations[i].name == answer) return static_cast<int>(i);
    return -1;
}

void print_dialog_inject(const char* answer) {
    if (answer) injected = answer;
    else injected.reset();
}

}  // namespace plat
