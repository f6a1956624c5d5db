#include <string>
#include <string_view>

#include "common/console.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/keyboard.h"
#include "common/paths.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

// Y or N, whatever the case; every other key is ignored, and the end of the
// input counts as No so that a script never hangs here.
bool answer_yes() {
    for (;;) {
        int key = take_key();
        if (key == kEndOfInput) return false;
        if (key == 0) {
            read_key();  // an extended key's second code
            continue;
        }
        char c = ascii_upper(static_cast<char>(key));
        if (c == 'Y') return true;
        if (c == 'N') return false;
    }
}

}  // namespace

void confirm_overwrite(const std::string& path) {
    if (!file_found(path)) return;
    con_printf("%s exists.\n\aOverwrite? (y/n) ->", path.c_str());
    bool yes = answer_yes();
    con_printf("%s\n", yes ? "Yes" : "No");
    if (yes) return;
    con_write("Process aborted.\n");
    close_all_files();
    exit_program(1);
}

void fail_and_exit(std::string_view verb, const std::string& path) {
    con_printf("Cannot %.*s %s\nProcess terminated.\n", static_cast<int>(verb.size()), verb.data(),
               path.c_str());
    close_all_files();
    exit_program(1);
}

}  // namespace wq
