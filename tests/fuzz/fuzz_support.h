#pragma once
// Shared by the fuzz entry points: a scratch directory for the process, files
// written into it, and a check that stops the run with a message.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace wqfuzz {

// Made on first use, removed when the process ends normally. Never destroyed
// itself, so that the removal at exit still has its name.
inline const std::string& scratch_dir() {
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        auto* templ = new std::string(std::string(base && *base ? base : "/tmp") + "/wqfuzz.XXXXXX");
        if (!mkdtemp(templ->data())) std::abort();
        return templ;
    }();
    static const bool cleanup = std::atexit([] {
                                    std::error_code ec;
                                    std::filesystem::remove_all(*dir, ec);
                                }) == 0;
    (void)cleanup;
    return *dir;
}

inline void write_file(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

inline std::string read_file(const std::string& path) {
    std::string out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// A broken invariant is a finding: abort so that libFuzzer keeps the input.
#define WQ_FUZZ_CHECK(cond)                                                               \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

}  // namespace wqfuzz
