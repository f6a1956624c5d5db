#include "common/reports.h"

#include <string>

#include "common/console.h"
#include "common/exit.h"

namespace wq {

void load_store(CommentStore& store, std::string_view drive, std::string_view dir) {
    std::string_view failure = load_failure_text(read_store(store, drive, dir));
    if (!failure.empty()) con_msg(failure);
}

void report_lock(LockResult result, std::string_view dos_path) {
    if (result == LockResult::Held || result == LockResult::Unavailable) return;
    if (result == LockResult::Busy) {
        con_msg({host_name(dos_path), own_text(" is in use by another run.\n")});
        std::string holder = busy_lock_holder();
        if (!holder.empty()) con_msg({host_name(holder), own_text("\n")});
    } else {
        con_msg({own_text("Cannot lock the directory of "), host_name(dos_path), own_text(".\n")});
    }
    exit_program(1);
}

void hold_directory_lock(std::string_view dos_path, DirLock& lock, LastLink last) {
    report_lock(lock_directory_of(dos_path, lock, last), dos_path);
}

}  // namespace wq
