#pragma once
// Archives and disk images read in place through libarchive, never trusted: the
// file comes as a descriptor of a regular file, nothing is written anywhere, a
// member is read into memory only up to a limit the caller sets, and the bytes a
// run may unpack in all are bounded, so that a damaged or hostile file ends in a
// status, never in a crash, a hang or a full memory.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

struct archive;
struct archive_entry;

namespace wq {

// Which readers an open may use.
enum class ArchiveKinds {
    Archives,           // ZIP, 7-Zip, RAR, LHA, CAB, tar and cpio, under any built-in compression
    DiskImages,         // ISO 9660 images, their entries named as Rock Ridge or Joliet name them when they do
    DiskImageIsoNames,  // ISO 9660 images, their entries under their ISO 9660 names alone
};

enum class ArchiveStatus {
    Ok,
    End,          // no further member
    NotArchive,   // no reader knows the file
    Damaged,      // the file does not hold what its headers say
    Encrypted,    // the member's data needs a password
    Unsupported,  // a member packed in a way this reader cannot unpack
    TooLarge,     // the member holds more than the limit, or the archive unpacks past its bound
    ReadError,    // the file itself could not be read
};

struct ArchiveMember {
    std::string path;        // as the archive names it, '/' between its parts
    std::int64_t size = -1;  // -1 when the headers do not say
    bool regular = false;    // a file (not a directory, link or device)
    bool directory = false;
    bool encrypted = false;
    std::int64_t mtime = 0;  // seconds since the epoch
    std::string hardlink;    // the member whose data this one shares, when the archive says so
};

// One open archive. The descriptor stays the caller's: it is never closed here.
struct ArchiveReader {
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader();

    ::archive* a = nullptr;
    ::archive_entry* entry = nullptr;  // the current member, libarchive's
    int fd = -1;
    std::uint64_t file_size = 0;
    // Where the next read starts: reads are positioned, so that several readers
    // may share one descriptor.
    std::uint64_t position = 0;
    // The bytes a read takes: a disk image is read a sector at a time, so that
    // passing over a file seeks instead of reading it.
    std::size_t read_size = sizeof buffer;
    std::uint64_t unpacked = 0;      // bytes unpacked so far, skipped members included
    std::uint64_t unpack_bound = 0;  // past this the archive counts as too large
    int read_errno = 0;              // set when the file itself failed to read
    std::string message;             // what went wrong, in libarchive's words
    unsigned char buffer[64 * 1024];
};

// libarchive is loaded at the first open, not at a program's start. Where it
// cannot be (not installed), the run cannot go on: this ends it, status 1, with
// its message.
struct ArchiveLibraryMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Loads libarchive unless done already, else throws ArchiveLibraryMissing.
// open_archive calls it; a caller that opens archives on several threads calls it
// first, on its own.
void load_archive_library();

// Opens the archive held by the regular file fd (read from its start).
// NotArchive when no reader of the kinds knows it: the file is then free for
// other readers.
ArchiveStatus open_archive(ArchiveReader& r, int fd, ArchiveKinds kinds);
// The next member's header; End after the last one.
ArchiveStatus next_member(ArchiveReader& r, ArchiveMember& m);
// Reads the current member into out: TooLarge when it holds more than limit bytes
// (out then holds the first limit bytes).
ArchiveStatus read_member(ArchiveReader& r, std::string& out, std::size_t limit);
// The archive's format as libarchive names it ("ZIP 2.0 (deflation)", ...).
std::string archive_format(const ArchiveReader& r);

// The ZIP compression method that the last Unsupported status was about, -1 when
// it was another kind of member.
int unsupported_zip_method(const ArchiveReader& r);
// The name of a ZIP compression method for messages: "Shrink", "Implode", ...
std::string zip_method_name(int method);

// Reads one member of the ZIP archive held by fd through the Debian program
// unzip, for the methods of the first PKZIP versions that libarchive does not
// unpack: the member's bytes come through a pipe (nothing is written to disk, no
// password is ever asked, the program gets no terminal and a bare environment),
// at most limit bytes of it, within a few seconds. Unsupported when unzip is not
// installed or does not give the member.
ArchiveStatus read_zip_member_by_unzip(int fd, const std::string& member, std::string& out, std::size_t limit);
// The same for the member of an ARC archive (names as DOS stores them, in upper
// case) through the Debian program arc ("arc p"). Unsupported when arc is not
// installed or does not give the member (it is not there, or the archive is damaged).
ArchiveStatus read_arc_member(int fd, const std::string& member, std::string& out, std::size_t limit);

}  // namespace wq
