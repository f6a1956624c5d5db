// A test-only program around the line editor: one prompt per initial text, drawn
// in one placement block, each result appended to a file as a line of its own.
//
//   edit_line_driver OUT HEIGHT MAX_LEN MARK INITIAL...
//
// MARK "none" selects the compact layout. Each line of OUT is "ok TEXT" or, when
// the editor refused its arguments, "null TEXT" with the untouched result buffer;
// then " checking=N", the break-checking switch after the call. A break writes
// "break checking=N" with the switch as the handler found it, and ends with 0.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/breaks.h"
#include "common/console.h"
#include "common/exit.h"
#include "common/line_editor.h"

namespace {

std::FILE* g_out = nullptr;

void on_break_record() {
    std::fprintf(g_out, "break checking=%d\n", wq::get_break_checking() ? 1 : 0);
    std::fflush(g_out);
    wq::exit_program(0);
}

int driver(int argc, char** argv) {
    if (argc < 6) return 2;
    g_out = std::fopen(argv[1], "w");
    if (!g_out) return 2;
    int height = std::atoi(argv[2]);
    int max_len = std::atoi(argv[3]);
    std::string mark = argv[4];
    char ruler_mark = mark == "none" ? '\0' : mark[0];
    wq::on_break(on_break_record);
    wq::EditPlacement placement;
    for (int i = 5; i < argc; ++i) {
        std::string result = "untouched";
        wq::place_edit_block(placement, height);
        wq::con_printf("Prompt %d of %d\n", i - 4, argc - 5);
        bool ok = wq::edit_line(result, argv[i], max_len, ruler_mark);
        std::fprintf(g_out, "%s %s checking=%d\n", ok ? "ok" : "null", result.c_str(),
                     wq::get_break_checking() ? 1 : 0);
        std::fflush(g_out);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return wq::run_tool(driver, argc, argv); }
