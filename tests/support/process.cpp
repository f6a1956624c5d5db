/*
 * Gives the tests scratch directories, paths to the programs under test, small file helpers and a
 * way to run a program with its output captured. A run forks; the child prepares its directory and
 * environment in exec_child and becomes the program, while the parent feeds input and collects
 * both outputs in one poll loop, then reaps it. Tool copies for other users live in one
 * process-wide directory, created on first request and deleted at normal exit.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace wqtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/wqtest.XXXXXX";
    // mkdtemp replaces the X's inside templ itself, so the path may be taken from it only after
    // this call.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again, whatever a test did to the modes.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The chmod comes before the iterator advances, because advancing is what opens this
        // directory. Links are left out since chmod follows them and would change a target outside
        // the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path.c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}

std::string tool_path(const std::string& name) { return std::string(WQ_BIN_DIR) + "/" + name; }

std::string system_program_path(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
    return name;
}

namespace {

// Whether every user may enter the directory and each one above it.
bool every_user_reaches(const std::filesystem::path& dir) {
    // Climbs until a path is its own parent, which is true of "/". One directory of mode 0700 on
    // the way gives false, however open those below it are. A relative path also ends in false, at
    // the empty parent.
    for (std::filesystem::path p = dir;; p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.parent_path()) return true;
    }
}

// The directory of the copies, made once; empty when none every user reaches.
struct SharedTools {
    std::string dir;
    SharedTools() {
        if (every_user_reaches(WQ_BIN_DIR)) {
            dir = WQ_BIN_DIR;
            return;
        }
        const char* base = std::getenv("TMPDIR");
        for (std::string parent : {std::string(base && *base ? base : "/tmp"), std::string("/tmp")}) {
            std::string templ = parent + "/wqtools.XXXXXX";
            if (!mkdtemp(templ.data())) continue;
            // mkdtemp creates the directory with mode 0700, so it must be opened up before the
            // check can succeed. The parents may still bar other users, in which case it is
            // removed and the next candidate tried.
            if (::chmod(templ.c_str(), 0755) == 0 && every_user_reaches(templ)) {
                dir = templ;
                owned = true;
                return;
            }
            std::error_code ec;
            std::filesystem::remove_all(templ, ec);
        }
    }
    ~SharedTools() {
        std::error_code ec;
        // When the build directory itself is in use, owned stays false, which keeps this from
        // deleting the build.
        if (owned) std::filesystem::remove_all(dir, ec);
    }
    bool owned = false;
};

SharedTools& shared_tools() {
    static SharedTools tools;
    return tools;
}

}  // namespace

std::optional<std::string> tool_path_for_any_user(const std::string& name) {
    SharedTools& tools = shared_tools();
    if (tools.dir.empty()) return std::nullopt;
    std::string copy = tools.dir + "/" + name;
    // An unowned directory already holds the tools, so no copy is needed; in an owned one, an
    // earlier call may have made it.
    if (!tools.owned || exists(copy)) return copy;
    std::error_code ec;
    // The tool itself, not the upper-case link to it.
    std::filesystem::path built = std::filesystem::canonical(tool_path(name), ec);
    if (ec || !std::filesystem::copy_file(built, copy, ec) || ::chmod(copy.c_str(), 0755) != 0)
        return std::nullopt;
    return copy;
}

std::string why_no_tool_for_any_user() {
    return "the built tools lie where another user cannot reach them, and no directory every user "
           "reaches could be made for copies (TMPDIR, /tmp)";
}

namespace {

// Whether the caller's variable would change what a tool does or prints: the tools'
// own settings, the screen size and the locale. A test sets what it needs.
bool is_tool_setting(std::string_view name) {
    return name.starts_with("WQ") || name.starts_with("_WQ") || name == "LINES" || name == "COLUMNS" ||
           name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
}

}  // namespace

void clear_tool_settings() {
    std::vector<std::string> names;
    // Names are gathered first and removed afterwards, because unsetenv alters the very array this
    // loop walks.
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        if (is_tool_setting(name)) names.emplace_back(name);
    }
    for (const auto& name : names) unsetenv(name.c_str());
}

void exec_child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& unset_env, const std::map<std::string, std::string>& env) {
    // The tests ignore SIGPIPE for themselves; a tool starts as from a shell.
    signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // The order decides who wins: the caller's settings go first, then unset_env, then env. A test
    // can therefore set LANG although it has just been cleared, and a name in both lists ends up
    // set.
    clear_tool_settings();
    for (const auto& name : unset_env) unsetenv(name.c_str());
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, and a relative program path is resolved after the chdir above,
    // so against cwd.
    execv(program.c_str(), argv.data());
    // _exit skips the static destructors inherited from the test process; a plain exit here would
    // delete the shared tool copies while the parent still needs them.
    _exit(127);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its own copy of the input's write end too, or it would never see end
        // of input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        exec_child(program, args, options.cwd, options.unset_env, options.env);
    }
    // With the parent's copies of the write ends closed, reads report end of output once the
    // child's side has closed them.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A program may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test process. The setting remains after the call.
    signal(SIGPIPE, SIG_IGN);
    RunResult result;
    std::size_t written = 0;
    int in_fd = in[1];
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write larger than the pipe's free space could stall the parent while the
        // child is itself stuck on a full output pipe, leaving both waiting forever.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) {
            fds[n] = {out[0], POLLIN, 0};
            out_i = n++;
        }
        if (err_open) {
            fds[n] = {err[0], POLLIN, 0};
            err_i = n++;
        }
        if (in_fd >= 0) {
            fds[n] = {in_fd, POLLOUT, 0};
            in_i = n++;
        }
        // The 60 seconds limit one wait without activity, not the whole run.
        if (poll(fds, static_cast<nfds_t>(n), 60000) <= 0) break;
        char buf[65536];
        auto drain = [&](int idx, int fd, std::string& into, bool& open) {
            // POLLHUP counts as readable because a closed pipe may report it alone; the read then
            // returns 0 and marks the stream finished. One pass takes at most 65536 bytes, and the
            // next poll picks up the rest.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) open = false;
            else
                into.append(buf, static_cast<std::size_t>(r));
        };
        drain(out_i, out[0], result.out, out_open);
        drain(err_i, err[0], result.err, err_open);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
            // Writes may be partial: if 65536 of 100000 bytes are taken, the next pass starts at
            // offset 65536 with 34464 left. An error other than EAGAIN counts as all written,
            // which closes the pipe and stops the feeding.
            if (w > 0) written += static_cast<std::size_t>(w);
            if (w < 0 && errno != EAGAIN) written = options.input.size();
            if (written >= options.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    // Closed before waitpid so that a child still writing gets SIGPIPE rather than blocking on a
    // pipe nobody empties.
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code of 3 stays 3; death by SIGTERM, signal 15, becomes 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Existing carriage returns are not recognised: "a\n" becomes "a\r\n", but "a\r\n" becomes
        // "a\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string record(const std::string& name, const std::string& comment) {
    std::string r(77, '\0');
    // The name fills bytes 0 to 11 and the comment bytes 12 to 76; longer text is cut. "A.TXT"
    // leaves bytes 5 to 11 zero, whereas a 12-character name runs straight into the comment with
    // no zero between.
    std::memcpy(r.data(), name.data(), std::min<std::size_t>(name.size(), 12));
    std::memcpy(r.data() + 12, comment.data(), std::min<std::size_t>(comment.size(), 65));
    return r;
}

}  // namespace wqtest
