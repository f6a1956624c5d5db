#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wq {

// The test hooks. Only the tests' copies of the tools have them (fault.cpp, in
// test-bin/ of a build with the tests); the tools that are installed link
// hooks_off.cpp, where every hook answers that nothing is planned.
//
// Fault injection: WQ_TEST_FAULT="write:3,rename:1" makes the third
// write and the first rename of the run fail as the system would. Operations:
// open, read, write, flush, seek, rename, delete, sync, truncate; link (wqed:
// the old catalog cannot get a second name, as on a file system without links);
// spawn (a helper program, unzip, cannot be started, as where it is not installed);
// load (libarchive cannot be loaded, as where it is not installed).
// "write:3:kill" ends the process by SIGKILL at the third write instead, before
// it writes: what a kill -9 or a power cut at that moment would leave.
// "write:3:term" sends it SIGTERM there, a break, and the write goes on.
// Unset, this always answers false.
bool fault_now(std::string_view operation);
// Whether any fault is planned at all: loops over millions of lines ask once.
bool faults_planned();

// A setting that the tests give in the environment: test_setting("SORT_MEMORY")
// is the value of WQ_TEST_SORT_MEMORY.
std::optional<std::string> test_setting(std::string_view name);

}  // namespace wq
