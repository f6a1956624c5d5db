#include "lister/gif.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/files.h"
#include "common/paths.h"
#include "common/place.h"

namespace wq {

namespace {

std::string no_image() { return std::string(13, ' '); }

// How a file's head is got without the walk of its path.
enum class Head { Read, None, Walk };

// The file by its name in the listing's directory, opened without following a
// link and used only when it is a regular file: an open, a look, a read and a
// close. A link is left to the walk, which applies the rule for links.
Head read_head(int dir_fd, const std::string& name, std::string& field) {
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? Head::Walk : Head::None;
    struct stat st;
    char h[kGifHead];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        while ((n = pread(fd, h, sizeof h, 0)) < 0 && errno == EINTR) {}
    close(fd);
    if (n < 0) return Head::None;
    field = gif_field(std::string_view(h, static_cast<std::size_t>(n)));
    return Head::Read;
}

// Below this many heads to read, threads cost more than they save.
constexpr std::size_t kHeadsForThreads = 64;
constexpr unsigned kMostThreads = 8;

}  // namespace

std::string image_field(const Lister& l, const DirEntry& e) {
    std::string field = no_image();
    PathParts file;
    split_path(e.name, file);
    std::string path = merge_path(l.parts.drive, l.parts.dir, file.name, file.ext);
    if (!is_regular_file(path)) return field;  // a FIFO or a device could wait forever
    Stream s = open_stream(path, "rb");
    if (!s) return field;
    char h[kGifHead];
    std::size_t n = read_bytes(s, h, sizeof h);
    close_stream(s);
    return gif_field(std::string_view(h, n));
}

// What the threads and the listing share: for each entry whether its head is
// wanted, who reads it, and what it gave.
struct HeadReader::Shared {
    enum State : unsigned char { Free, Taken, Done, Walk, Unwanted };
    int dir_fd = -1;
    const std::vector<DirEntry>& entries;
    std::unique_ptr<std::atomic<unsigned char>[]> state;
    std::vector<std::string> fields;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    explicit Shared(const std::vector<DirEntry>& e)
        : entries(e), state(new std::atomic<unsigned char>[e.size()]), fields(e.size(), no_image()) {}
    ~Shared() {
        if (dir_fd >= 0) close(dir_fd);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    bool take(std::size_t i) {
        unsigned char free = Free;
        return state[i].compare_exchange_strong(free, Taken, std::memory_order_acquire);
    }
    void read(std::size_t i) {
        const Head h = read_head(dir_fd, entries[i].name, fields[i]);
        state[i].store(h == Head::Walk ? Walk : Done, std::memory_order_release);
    }
    void work() {
        for (std::size_t i; !stop.load(std::memory_order_relaxed) &&
                            (i = next.fetch_add(1, std::memory_order_relaxed)) < entries.size();)
            if (take(i)) read(i);
    }
};

// In a directory that others may write, the walk of each name also refuses one
// that matches the files of two users: there every file keeps its own walk.
HeadReader::HeadReader(const Lister& l, const std::vector<DirEntry>& entries)
    : shared_(std::make_unique<Shared>(entries)), lister_(l) {
    Shared& s = *shared_;
    const std::string path = l.parts.drive + l.parts.dir;
    auto place = resolve_place(path.empty() ? std::string_view(".") : std::string_view(path));
    if (place && place->exists && S_ISDIR(place->st.st_mode) && (place->st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        s.dir_fd = open_in_place(*place, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A file shorter than a head shows no image, nor does anything but a
    // regular file (a FIFO or a device could wait forever): neither is opened.
    std::size_t wanted = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool head = entries[i].regular && entries[i].size >= kGifHead;
        s.state[i].store(!head          ? Shared::Unwanted
                         : s.dir_fd < 0 ? Shared::Walk
                                        : Shared::Free,
                         std::memory_order_relaxed);
        if (head && s.dir_fd >= 0) ++wanted;
    }
    if (wanted < kHeadsForThreads) return;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, kMostThreads + 1) - 1;
    try {
        for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([&s] { s.work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: the listing reads the rest itself.
    }
}

HeadReader::~HeadReader() {
    shared_->stop = true;
    for (std::thread& t : threads_) t.join();
}

std::string HeadReader::field(std::size_t i) {
    Shared& s = *shared_;
    if (s.take(i)) s.read(i);
    unsigned char state;
    while ((state = s.state[i].load(std::memory_order_acquire)) == Shared::Taken) std::this_thread::yield();
    if (state == Shared::Unwanted) return no_image();
    // A link, or a directory that each file's walk must reach.
    if (state == Shared::Walk) return image_field(lister_, s.entries[i]);
    return s.fields[i];
}

std::string gif_field(std::string_view head) {
    std::string field = no_image();
    if (head.size() < kGifHead || head.substr(0, 6) != "GIF87a") return field;
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    int width = h[6] | (h[7] << 8);
    int height = h[8] | (h[9] << 8);
    int colours = 1 << ((h[10] & 7) + 1);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%4dx%4dx%3d", width, height, colours);
    return buf;
}

}  // namespace wq
