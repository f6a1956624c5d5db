/*
 * Ends a run with status 1 once a message is out, and wraps the opening of files so that callers
 * get either a usable stream or no return at all.
 */
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/catalog.h"
#include "common/console.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "common/files.h"
#include "common/keyboard.h"
#include "common/paths.h"
#include "common/reports.h"
#include "repository/wqbk.h"

namespace wq {

void fail_and_exit(std::string_view verb, const std::string& path) {
    report_failure("Cannot " + std::string(verb) + " ", path, "\nProcess terminated.\n");
    exit_program(1);
}

void fail_damaged(const std::string& path) {
    con_msg_printf("%s\nProcess terminated.\n", catalog_damage_message(path).c_str());
    exit_program(1);
}

void refuse_command(const std::string& message) {
    con_msg_printf("%s\n", message.c_str());
    exit_program(1);
}

// Drops the last character unchecked, so the key must still end in its colon: "DISK1:" gives
// "DISK1".
std::string volume_of(const std::string& key) { return key.substr(0, key.size() - 1); }

// The path is resolved once, and both the reading and the replacement use that one place, so they
// cannot end up at different files.
void open_rewrite_or_fail(const std::string& path, Stream& in, Replacement& out) {
    auto place = resolve_place(path);
    if (!place) fail_and_exit("open", path);
    in = open_place_stream(*place, "r");
    // The input must be open before the replacement is begun: an unreadable file ends the run with
    // no replacement started.
    if (!in) fail_and_exit("open", path);
    if (!begin_replace_at(out, *place, "w")) fail_and_exit("open", path);
    out.path = path;
}

Stream open_or_fail(const std::string& path, std::string_view mode) {
    Stream s = open_stream(path, mode);
    if (!s) fail_and_exit("open", path);
    return s;
}

}  // namespace wq
