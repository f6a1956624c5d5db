#pragma once
// Archives for the tests: made by libarchive where it writes the kind, by the
// Debian programs that write the others, and, for the kinds that nothing here
// writes, built byte by byte from their published layouts.
#include <cstdint>
#include <string>
#include <vector>

namespace wqtest {

struct Member {
    std::string path;
    std::string data;
    bool directory = false;
};

struct ArchiveSpec {
    std::string format = "zip";  // libarchive's name: "zip", "7zip", "ustar", "pax", "cpio"
    std::string filter;          // "", "gzip", "bzip2", "xz", ...
    std::string options;         // libarchive's write options, "zip:compression=store"
    std::string passphrase;      // encrypts where the format can
};

// Writes the archive with libarchive; the test fails when it cannot.
void write_archive(const std::string& path, const std::vector<Member>& members, const ArchiveSpec& layout = {});

std::uint32_t crc32_of(const std::string& data);

// A ZIP of one member packed by a method of the first PKZIP versions, which no
// program here writes: Shrink (1) and Implode (6) as their literal-only forms,
// every byte coded as itself (the decoder's dictionary is filled but never
// referred to), which every unpacker of the method reads; Shrink so up to some
// 7,000 bytes, until the dictionary is full.
std::string old_method_zip(const std::string& name, const std::string& data, int method);

// A RAR (the 1.5-4.x layout) of stored members, as the RAR archivers write
// members they do not compress.
std::string stored_rar(const std::vector<Member>& members);

// The first 32 bytes of a ZOO archive: its text, Ctrl-Z and tag.
std::string zoo_header();

// Runs a program of the machine, with its output thrown away; its exit status.
int run_quietly(const std::string& dir, const std::vector<std::string>& args);

}  // namespace wqtest
