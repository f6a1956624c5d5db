#pragma once
// The support of the torture tests: tools started as processes that the test can
// signal, limit, run as another user and feed keys to at its own pace; the files of a
// working directory taken in and compared; and the verdict of a case, which knows the
// faults still open so that they are shown without failing the suite.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace torture {

// Trials per case: WQ_TORTURE_TRIALS, else the given default (kept small for CI).
int trials(int ci_default);
// WQ_TORTURE_SEED, else one drawn at the first call; every failure prints it.
std::uint64_t seed();
// A generator for one case: the same seed and case name give the same moments.
std::mt19937_64 generator(std::string_view case_name);
// Fixture sizes are multiplied by WQ_TORTURE_SCALE (default 1).
std::size_t scaled(std::size_t n);
bool running_as_root();
// Built with AddressSanitizer, whose shadow memory no address-space limit allows.
bool sanitized_build();

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct Launch {
    std::string tool;  // "wqbk", ...
    std::vector<std::string> args;
    std::string cwd;
    std::string keys;                          // standard input: a pipe fed with these bytes
    std::size_t pause_at = std::string::npos;  // keys up to here, a pause, the rest
    int pause_ms = 0;
    rlim_t file_size = RLIM_INFINITY;  // RLIMIT_FSIZE (ulimit -f), SIGXFSZ at its default
    rlim_t address_space = RLIM_INFINITY;
    std::optional<uid_t> uid;  // run as this user (and group gid)
    gid_t gid = kNogroup;
    std::map<std::string, std::string> env;
    int stall_output_ms = 0;  // the output is read only after this long
};

struct Ending {
    int status = -1;     // exit status, or 128 + signal
    bool hung = false;   // did not end in the time allowed, and was killed
    double seconds = 0;  // from start to end
    std::string out;     // standard output and error, in one
};

// A tool running: started by the constructor, killed by the destructor if still alive.
class ToolRun {
public:
    explicit ToolRun(const Launch& launch);
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    void send(int sig);
    // Sleeps until this long after the start (no sleep when past it).
    void sleep_until(double seconds_after_start) const;
    // True when the tool ended within the time; the ending is then kept.
    bool wait_for(double seconds);
    // Waits up to timeout; a tool still running then is killed and counted as hung.
    Ending finish(double timeout);
    bool ended() const { return reaped_; }

private:
    bool reap(bool block);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    bool reaped_ = false;
    int raw_status_ = 0;
    std::chrono::steady_clock::time_point start_, end_;
    std::string out_;
    std::thread reader_, writer_;
};

Ending run_to_end(const Launch& launch, double timeout = 60);
std::string describe(const Ending& e);  // status and the last lines of output

// Files of a working directory.
std::string read(const std::string& path);
std::optional<std::string> read_if_regular(const std::string& path);
void write(const std::string& path, std::string_view bytes, mode_t mode = 0644);
void make_fifo(const std::string& path);
// Copies the regular files of a flat directory (modes kept); links and FIFOs as such.
void copy_dir(const std::string& from, const std::string& to);
void clear_dir(const std::string& dir);
std::set<std::string> names_in(const std::string& dir);
inline bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }
bool same_file_content(const std::string& a, const std::string& b);  // streamed, any size

// A case's verdict: its violations fail the test, unless the case is one whose fault
// is known and still open (see known_fault in torture.cpp), where they are shown as
// an expected failure. WQ_TORTURE_STRICT=1 fails known faults too.
void verdict(const std::string& case_name, const std::vector<std::string>& violations,
             const std::string& summary = "");
// Violations gathered by tool, each tool's judged as a case of its own,
// "<prefix>/<tool>", so that a tool's fault stays apart from the others'.
struct ByTool {
    std::map<std::string, std::vector<std::string>> violations;
    std::map<std::string, int> runs;
    void ran(const std::string& tool) {
        ++runs[tool];
        violations[tool];
    }
    void add(const std::string& tool, std::string violation) { violations[tool].push_back(std::move(violation)); }
    void judge(const std::string& prefix) const;
};

// The reason a case is expected to fail today, or empty.
std::string known_fault(const std::string& case_name);

// The ways a run is broken into: one signal, or a second one close behind it.
struct SignalKind {
    const char* name;
    int first;
    int second;  // 0: none
};

inline constexpr SignalKind kKinds[] = {
    {"kill", SIGKILL, 0}, {"term", SIGTERM, 0},        {"int", SIGINT, 0},
    {"hup", SIGHUP, 0},   {"int+int", SIGINT, SIGINT}, {"term+hup", SIGTERM, SIGHUP},
};

// One line for the report: printed, and appended to $WQ_TORTURE_REPORT when set.
void report_line(const std::string& line);

}  // namespace torture
