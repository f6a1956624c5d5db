#include "common/exit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "common/breaks.h"
#include "common/console.h"
#include "common/files.h"
#include "common/keyboard.h"

namespace wq {

namespace {

// A standard stream closed by the caller would be taken by the next file opened,
// the break wake-up pipe first: keys would then be awaited on that pipe for ever,
// and a listing could land in a comment file. /dev/null stands in: no keys (the end
// of the input), output discarded.
void fill_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

// The options for scripts are the same in every tool and mean nothing to its own
// command line: they are taken out before the tool reads it. False when they
// contradict each other.
bool take_script_options(int& argc, char** argv) {
    bool yes = false, no = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--yes") yes = true;
        else if (arg == "--no")
            no = true;
        else if (arg == "--quiet")
            set_quiet(true);
        else
            argv[kept++] = argv[i];
    }
    if (argc > 0) {
        argv[kept] = nullptr;
        argc = kept;
    }
    give_answer(yes ? GivenAnswer::Yes : no ? GivenAnswer::No : GivenAnswer::None);
    return !(yes && no);
}

}  // namespace

void exit_program(int status) { throw ExitRequest{status}; }

namespace {

// Output that could not be written (a full disk, say) is a failure the user must
// hear of; a reader that went away (| head) is not.
bool reader_gone() {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
}

bool output_lost(const char* program) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed || errno == EPIPE || reader_gone()) return false;
    std::fprintf(stderr, "%s: cannot write to standard output%s%s\n", program, errno ? ": " : "",
                 errno ? std::strerror(errno) : "");
    return true;
}

}  // namespace

int run_tool(int (*body)(int, char**), int argc, char** argv) {
    fill_closed_standard_streams();
    // Output to a reader that went away is lost like output to /dev/null; ending
    // the run there would cut a catalog short or leave a temporary file behind.
    signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) fails like one on a full disk,
    // with the tool's own message, instead of killing the run without a word.
    signal(SIGXFSZ, SIG_IGN);
    install_break_signals();
    int status = 0;
    try {
        if (!take_script_options(argc, argv)) {
            con_msg("--yes and --no cannot be given together.\n");
            exit_program(1);
        }
        status = body(argc, argv);
    } catch (const ExitRequest& request) {
        status = request.status;
    } catch (const std::exception& e) {
        con_flush();
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "wq", e.what());
        status = 1;
    } catch (...) {
        con_flush();
        std::fprintf(stderr, "%s: unexpected failure\n", argc > 0 ? argv[0] : "wq");
        status = 1;
    }
    tell_kept_messages();
    bool lost = output_lost(argc > 0 ? argv[0] : "wq");
    // Working files still registered belong to a run that did not complete.
    remove_temp_files_now();
    restore_console();
    return lost ? 1 : status;
}

}  // namespace wq
