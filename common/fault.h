#pragma once
#include <string_view>

namespace wq {

// Fault injection for tests: WQ_TEST_FAULT="write:3,rename:1" makes the third
// write and the first rename of the run fail as the system would. Operations:
// open, read, write, flush, seek, rename, delete, sync, truncate; link (wqed:
// the old catalog cannot get a second name, as on a file system without links).
// "write:3:kill" ends the process by SIGKILL at the third write instead, before
// it writes: what a kill -9 or a power cut at that moment would leave.
// "write:3:term" sends it SIGTERM there, a break, and the write goes on.
// Unset in normal use, where this always answers false.
bool fault_now(std::string_view operation);
// Whether any fault is planned at all: loops over millions of lines ask once.
bool faults_planned();

}  // namespace wq
