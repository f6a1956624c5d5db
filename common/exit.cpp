#include "common/exit.h"

#include <cstdio>
#include <exception>

#include "common/breaks.h"
#include "common/console.h"
#include "common/files.h"

namespace wq {

void exit_program(int status) { throw ExitRequest{status}; }

int run_tool(int (*body)(int, char**), int argc, char** argv) {
    install_break_signals();
    int status = 0;
    try {
        status = body(argc, argv);
    } catch (const ExitRequest& request) {
        status = request.status;
    } catch (const std::exception& e) {
        con_flush();
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "wq", e.what());
        status = 2;
    } catch (...) {
        con_flush();
        std::fprintf(stderr, "%s: unexpected failure\n", argc > 0 ? argv[0] : "wq");
        status = 2;
    }
    close_all_files();
    restore_console();
    return status;
}

}  // namespace wq
