#pragma once
// wqed: edits the comment line of every entry of a volume catalog (.WQ) or a
// repository (.WQB), keeping the old file as NAME.BAK until the user lets it go.
#include <string>
#include <string_view>

namespace wq {


// The whole run on one catalog: the name as typed (upper-cased, without the
// leading dot of a repository). Ends the program on every failure.
void edit_catalog(const std::string& name, bool repository);

// True for Y, false for N (either case); other keys are ignored. The end of the
// input counts as No.
bool ask_yes_no(std::string_view prompt);

// The message (when not empty) on a line of its own, "Process terminated.", exit 0.
[[noreturn]] void stop_processing(std::string_view message);

[[noreturn]] void report_bad_filespec(std::string_view name);

// The text up to its first new line.
std::string strip_newline(std::string_view text);

}  // namespace wq
