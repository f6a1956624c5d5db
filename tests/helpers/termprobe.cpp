// A small program over the console, keyboard and break services, for the tests
// of those services where no tool shows them on its own.
//
//   termprobe keys            prints each code read until end of input or 'q'
//   termprobe handler         waits for keys with break checking on; the break
//                             handler prints "handled" and ends with status 7
//   termprobe slow-handler    the same, but the handler takes 3 seconds
//   termprobe ticks           prints a line every 20 ms, no handler
//   termprobe cursor N        N filler lines, then draws a block twice in the
//                             same place, then waits for a key
//   termprobe throw KIND      reads one key in raw mode, then throws an exception
//                             that no code of the tools catches ("std" or "other")
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/breaks.h"
#include "common/console.h"
#include "common/exit.h"
#include "common/keyboard.h"

namespace {

using namespace wq;

void wait_ms(int milliseconds) {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

int keys() {
    for (;;) {
        int code = read_key();
        con_printf("%d%s\n", code, insert_on() ? " ins" : "");
        if (code == kEndOfInput || code == 'q') return input_ended() ? 3 : 0;
    }
}

void handled() {
    con_write("handled\n");
    exit_program(7);
}

void slow_handled() {
    con_write("handling\n");
    wait_ms(3000);
    con_write("handled\n");
    exit_program(7);
}

int wait_for_keys(BreakHandler handler) {
    on_break(handler);
    set_break_checking(true);
    con_write("waiting\n");
    for (;;) {
        while (!key_waiting()) {
            if (input_ended()) return 4;
            wait_ms(5);
        }
        con_printf("key %d\n", read_key());
    }
}

int ticks() {
    RawKeyboard keyboard;
    for (int i = 0;; ++i) {
        con_printf("tick %d\n", i);
        wait_ms(20);
    }
}

// The line editor's way with the screen: a block of lines reserved below the
// output, drawn over again and again, with the cursor placed on its text line.
int cursor(int filler) {
    for (int i = 1; i <= filler; ++i) con_printf("filler %d\n", i);
    con_write("start\n");
    int column = -1, row = -1;
    for (int round = 1; round <= 2; ++round) {
        if (row == -1) {
            con_write("\n\n\n\n");
            cursor_position(column, row);
            row -= 4;
        }
        place_cursor(column, row);
        con_printf("heading %d\n", round);
        con_write("ruler\n->text");
        int text_column = 0, text_row = 0;
        cursor_position(text_column, text_row);
        place_cursor(5, text_row);
        con_write(round == 1 ? "X" : "Y");
        con_write("\n");
    }
    con_write("end");
    read_key();
    return 0;
}

int throw_after_key(std::string_view kind) {
    read_key();
    if (kind == "std") throw std::runtime_error("probe failure");
    throw 42;
}

int probe(int argc, char** argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "keys") return keys();
    if (mode == "handler") return wait_for_keys(handled);
    if (mode == "slow-handler") return wait_for_keys(slow_handled);
    if (mode == "ticks") return ticks();
    if (mode == "throw") return throw_after_key(argc > 2 ? argv[2] : "");
    if (mode == "cursor") return cursor(argc > 2 ? std::atoi(argv[2]) : 0);
    return 2;
}

}  // namespace

int main(int argc, char** argv) { return wq::run_tool(probe, argc, argv); }
