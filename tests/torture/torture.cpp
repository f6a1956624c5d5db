/*
 * Runs a tool as a child process, feeds it keys, collects its output and times it, so that tests
 * can signal it at chosen moments. A ToolRun forks in its constructor and then keeps two threads
 * going, one writing to the child's input and one reading its output, until finish() or the
 * destructor reaps the child and joins them. The file helpers build, compare and clear the
 * directories the tools work in. Settings are captured once, before the environment is cleaned for
 * the children, and drive the trial counts, scale and seed. The verdict functions turn the
 * violations a test collected into report lines and test failures.
 */
#include "tests/torture/torture.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"

extern char** environ;

namespace torture {

namespace {

// The test's own settings, read before the tools' settings (WQ*) leave the
// environment that every child inherits.
struct Settings {
    std::map<std::string, std::string> values;
    // An unset variable and one set to nothing both come back as an empty string, which the
    // callers take as "use the default".
    std::string get(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

const Settings& settings() {
    static const Settings s = [] {
        Settings r;
        for (const char* name : {"WQ_TORTURE_TRIALS", "WQ_TORTURE_SEED", "WQ_TORTURE_SCALE", "WQ_TORTURE_STRICT",
                                 "WQ_TORTURE_REPORT"})
            if (const char* v = std::getenv(name)) r.values[name] = v;
        return r;
    }();
    return s;
}

// The order matters: settings() must capture the values before the environment is cleared, or they
// would be lost. The static initializer makes this happen once, even if several threads start
// runs.
void clear_settings_once() {
    static const bool cleared = [] {
        settings();
        wqtest::clear_tool_settings();
        return true;
    }();
    (void)cleared;
}

// Falls back on anything but a whole positive decimal number: "12" gives 12, while "0", "-3" and
// "12x" give the fallback.
long env_number(const char* name, long fallback) {
    std::string v = settings().get(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    return (end && *end == '\0' && n > 0) ? n : fallback;
}

}  // namespace

int trials(int ci_default) {
    // Under the sanitizers every run is several times slower, and what they look
    // for shows in one trial as well as in two.
    if (sanitized_build()) ci_default = std::max(1, ci_default / 2);
    // A count from the environment is used as given; only the default is halved above, so 2
    // becomes 1 and 1 stays 1.
    return static_cast<int>(env_number("WQ_TORTURE_TRIALS", ci_default));
}

// Chosen once per process, so that every generator and the reproduce line in verdict() use the
// same number. Without a setting it is random, and differs from run to run.
std::uint64_t seed() {
    static const std::uint64_t s = [] {
        std::string v = settings().get("WQ_TORTURE_SEED");
        if (!v.empty()) return static_cast<std::uint64_t>(std::strtoull(v.c_str(), nullptr, 10));
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    return s;
}

// Mixing in the name gives each case its own sequence that does not depend on which cases ran
// before, so a single case can be repeated alone with the same seed.
std::mt19937_64 generator(std::string_view case_name) {
    return std::mt19937_64(seed() ^ std::hash<std::string_view>{}(case_name));
}

std::size_t scaled(std::size_t n) {
    std::string v = settings().get("WQ_TORTURE_SCALE");
    double f = v.empty() ? 1.0 : std::atof(v.c_str());
    if (f <= 0) f = 1.0;
    // The sanitizers make every run several times slower.
    if (sanitized_build()) f /= 2;
    // Rounds down: with a scale of 0.5, 1000 becomes 500, or 250 under the sanitizer. A small n
    // can reach 0.
    return static_cast<std::size_t>(static_cast<double>(n) * f);
}

bool running_as_root() { return geteuid() == 0; }

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// ---------------------------------------------------------------------------------
// Runs

ToolRun::ToolRun(const Launch& launch) {
    // Has to come before environ is copied below, or the child would inherit the test's own
    // settings.
    clear_settings_once();
    // If the child ends before it has read its keys, the writer thread's write must fail with an
    // error instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is made here: between fork and exec only calls that
    // are safe in a child of a process with threads.
    // A run as another user takes a copy of the tool that user can reach.
    std::string program = wqtest::tool_path(launch.tool);
    if (launch.uid) program = wqtest::tool_path_for_any_user(launch.tool).value_or(program);
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_s, which must not change or go away before execve; the same
    // holds for envp and env_s.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        std::string name(entry.substr(0, entry.find('=')));
        // An inherited entry is dropped when the launch sets the same name, so the child sees one
        // value for it and not two.
        if (!launch.env.count(name)) env_s.emplace_back(entry);
    }
    for (const auto& [k, v] : launch.env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps the tool from holding the parent's ends. With the write end of its own
    // input open, it would never see end of file. The dup2 copies on 0, 1 and 2 do not carry the
    // flag and stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
    // Taken before the fork, so the moments given to sleep_until() and the run time include
    // process start and exec.
    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // Blocked and ignored signals survive exec, and the parent ignores SIGPIPE. Without this
        // reset the tool would start with settings that no ordinary shell run has.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
        // SIGXFSZ stays as a shell leaves it (its default ends the process): the
        // tool itself must turn a write past the limit into a failure it reports.
        if (launch.file_size != RLIM_INFINITY) {
            rlimit r{launch.file_size, launch.file_size};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (launch.address_space != RLIM_INFINITY) {
            rlimit r{launch.address_space, launch.address_space};
            setrlimit(RLIMIT_AS, &r);
        }
        if (launch.uid) {
            // The groups go first and the user last, because once the user id is given up the
            // process may no longer change its groups.
            if (setgroups(0, nullptr) != 0 || setresgid(launch.gid, launch.gid, launch.gid) != 0 ||
                setresuid(*launch.uid, *launch.uid, *launch.uid) != 0)
                _exit(125);
        }
        // Done after the change of user, so that user needs access to the directory. The codes
        // 125, 126 and 127 tell a failed change of user, chdir and exec apart; _exit leaves the
        // parent's copied output buffers unflushed.
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop the child's ends: while it held the write end of the output, the reader
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    out_fd_ = out[0];
    in_fd_ = in[1];
    // The stall is copied into the thread, since the launch may be gone before the thread uses it.
    // The writer copies its keys for the same reason.
    reader_ = std::thread([this, stall = launch.stall_output_ms] {
        // A reader that stalls fills the pipe, and the tool's writes block.
        if (stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        char buf[65536];
        for (;;) {
            ssize_t r = ::read(out_fd_, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            out_.append(buf, static_cast<std::size_t>(r));
        }
    });
    writer_ = std::thread([this, keys = launch.keys, pause_at = launch.pause_at, pause_ms = launch.pause_ms] {
        auto put = [this](std::string_view bytes) {
            while (!bytes.empty()) {
                ssize_t w = ::write(in_fd_, bytes.data(), bytes.size());
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(w));
            }
            return true;
        };
        std::string_view all(keys);
        // With 10 bytes of keys and pause_at 4, 4 bytes go out, then the pause, then the other 6.
        // A pause_at at or past the end sends all at once with no pause.
        bool ok = put(all.substr(0, std::min(pause_at, all.size())));
        if (ok && pause_at < all.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            put(all.substr(pause_at));
        }
        // Closing gives the tool end of file on its input once it has read the keys.
        close(in_fd_);
    });
}

// Also ends a child that finish() was never called for, for instance when a test leaves early.
// Killing comes before joining, since the threads may be blocked on pipes the child holds, and the
// descriptor is closed only when the reader is done with it.
ToolRun::~ToolRun() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) close(out_fd_);
}

void ToolRun::send(int sig) {
    // Once reaped, the process id may belong to another process, so nothing is sent. Until then an
    // ended child still holds its id.
    if (!reaped_) kill(pid_, sig);
}

// Counts from the start of the run, not from the call; a moment already past returns at once.
void ToolRun::sleep_until(double seconds_after_start) const {
    auto when = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds_after_start));
    std::this_thread::sleep_until(when);
}

// Records the status and end time the first time the child is found ended; later calls just return
// true, so the child is not waited for twice.
bool ToolRun::reap(bool block) {
    if (reaped_) return true;
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        raw_status_ = st;
        end_ = std::chrono::steady_clock::now();
    }
    return reaped_;
}

bool ToolRun::wait_for(double seconds) {
    auto until =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // Polls before looking at the clock, so a child that has already ended counts as ended even
    // with a timeout of 0. The recorded end can lag the real one by about one polling step.
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

Ending ToolRun::finish(double timeout) {
    Ending e;
    if (!wait_for(timeout)) {
        e.hung = true;
        kill(pid_, SIGKILL);
        reap(true);
    }
    // The reader appends to out_ without a lock, so out_ may be read only after this join.
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    // Follows the shell: an end by SIGTERM (15) gives 143. A tool that exits with 143 by itself
    // looks the same.
    e.status = WIFEXITED(raw_status_) ? WEXITSTATUS(raw_status_) : 128 + WTERMSIG(raw_status_);
    e.seconds = std::chrono::duration<double>(end_ - start_).count();
    e.out = out_;
    return e;
}

Ending run_to_end(const Launch& launch, double timeout) {
    ToolRun r(launch);
    return r.finish(timeout);
}

std::string describe(const Ending& e) {
    std::ostringstream s;
    s << (e.hung ? "hung, killed" : "status " + std::to_string(e.status));
    std::string tail = e.out.size() > 300 ? "..." + e.out.substr(e.out.size() - 300) : e.out;
    for (char& c : tail)
        if (c == '\r' || c == '\a') c = ' ';
    s << ", output: [" << tail << "]";
    return s.str();
}

// ---------------------------------------------------------------------------------
// Files

std::string read(const std::string& path) { return wqtest::read_file(path); }

// lstat does not follow a symbolic link, so a link, a fifo or a missing name all give nullopt. A
// fifo is never opened, which could block.
std::optional<std::string> read_if_regular(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return wqtest::read_file(path);
}

void write(const std::string& path, std::string_view bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    while (!bytes.empty()) {
        ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w <= 0) throw std::runtime_error("cannot write " + path);
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    // The mode given to open is cut by the umask and ignored for an existing file; this sets it
    // exactly.
    fchmod(fd, mode);
    close(fd);
}

void make_fifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
}

// Copies one level: links stay links, fifos are made anew, and subdirectories are skipped. The
// target directory must exist, and a link or fifo name already taken there throws.
void copy_dir(const std::string& from, const std::string& to) {
    for (const std::string& name : names_in(from)) {
        std::string src = from + "/" + name, dst = to + "/" + name;
        struct stat st;
        if (lstat(src.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            ssize_t n = readlink(src.c_str(), target.data(), target.size());
            // readlink adds no terminator and returns the length, so the buffer is cut to it.
            target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (symlink(target.c_str(), dst.c_str()) != 0) throw std::runtime_error("symlink " + dst);
        } else if (S_ISFIFO(st.st_mode)) {
            make_fifo(dst);
        } else if (S_ISREG(st.st_mode)) {
            write(dst, wqtest::read_file(src), st.st_mode & 07777);
        }
    }
}

void clear_dir(const std::string& dir) {
    for (const std::string& name : names_in(dir)) {
        std::string p = dir + "/" + name;
        struct stat st;
        // lstat makes a link to a directory count as a link: it is removed itself, and what it
        // points to stays untouched. The directory passed in is emptied but kept.
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            clear_dir(p);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
}

// The whole list is read before it is returned, so callers can delete while they walk it, and in
// sorted order. A directory that cannot be opened looks empty.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

bool same_file_content(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
        // A short read marks the end: two equal files of 1.5 MiB match one full block, then half a
        // block, and return true here. Two empty files are equal as well.
        if (fa.gcount() == 0 || !fa) return !fb || fb.gcount() == fa.gcount();
    }
}

// ---------------------------------------------------------------------------------
// Verdicts

namespace {

// Cases whose fault is still open in the product: the test shows their violations as
// expected failures and passes. An entry goes when its fix lands; a case listed here
// that shows no violation is reported, so that a stale entry is seen.
const std::map<std::string, std::string, std::less<>>& known_faults() {
    static const std::map<std::string, std::string, std::less<>> faults = {};
    return faults;
}

bool strict() { return env_number("WQ_TORTURE_STRICT", 0) != 0; }

}  // namespace

// The character after the prefix must be a slash or a space, so "signals/wqed" covers
// "signals/wqed V/..." but not "signals/wqedx". An empty result means the case is not listed.
std::string known_fault(const std::string& case_name) {
    const auto& faults = known_faults();
    // An entry names a case or a prefix of cases ("signals/wqed" for every wqed path).
    for (const auto& [name, reason] : faults)
        if (case_name == name ||
            (case_name.starts_with(name) && (case_name[name.size()] == '/' || case_name[name.size()] == ' ')))
            return reason;
    return {};
}

namespace {

void append_to_report(const std::string& text) {
    if (std::string path = settings().get("WQ_TORTURE_REPORT"); !path.empty()) {
        std::ofstream f(path, std::ios::app);
        f << text << "\n";
    }
}

}  // namespace

void report_line(const std::string& line) {
    std::cout << "[torture] " << line << std::endl;
    append_to_report(line);
}

// With no violations it only reports. Otherwise it prints and reports them with the seed, and
// fails the test unless the case is a known fault and strict mode is off.
void verdict(const std::string& case_name, const std::vector<std::string>& violations,
             const std::string& summary) {
    std::string reason = known_fault(case_name);
    std::string head = case_name + ": " + std::to_string(violations.size()) + " violation(s)" +
                       (summary.empty() ? "" : ", " + summary);
    if (violations.empty()) {
        report_line(head + (reason.empty() ? "" : "  [listed as a known fault, none seen: " + reason + "]"));
        return;
    }
    // The report gets every violation; the test's output the first dozen.
    std::ostringstream shown, all;
    for (std::size_t i = 0; i < violations.size(); ++i) {
        all << "  " << violations[i] << "\n";
        if (i < 12) shown << "  " << violations[i] << "\n";
    }
    if (violations.size() > 12) shown << "  ... and " << violations.size() - 12 << " more\n";
    std::string repro = "  reproduce: WQ_TORTURE_SEED=" + std::to_string(seed()) +
                        " (WQ_TORTURE_TRIALS and WQ_TORTURE_SCALE as in this run)";
    bool expected = !reason.empty() && !strict();
    std::string mark = expected ? "  [EXPECTED FAILURE, known fault: " + reason + "]" : "";
    std::cout << "[torture] " << head << mark << "\n" << shown.str() << repro << std::endl;
    append_to_report(head + mark + "\n" + all.str() + repro);
    // Does not end the calling test, so a loop over several cases goes on to judge the rest.
    if (!expected) ADD_FAILURE() << head << "\n" << shown.str() << repro;
}

void ByTool::judge(const std::string& prefix) const {
    // Goes by the entries in violations: a tool with an empty list there still gets its line,
    // while one found only in runs gets none.
    for (const auto& [tool, v] : violations) {
        auto it = runs.find(tool);
        verdict(prefix + "/" + tool, v, std::to_string(it == runs.end() ? 0 : it->second) + " runs");
    }
}

}  // namespace torture
