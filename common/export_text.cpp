/*
 * Quotes text for CSV and JSON and carries an export's bytes to a file replacement or to standard
 * output. A caller starts with begin_export, appends to the buffer, calls export_flush_if_full as
 * it goes and ends with finish_export, which alone puts a file in place. The failed and
 * reader_gone flags are shared by these steps: once either is set, nothing more is written.
 */
#include "common/export_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/files.h"
#include "common/paths.h"

namespace wq {

namespace {

constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// False with errno set when the bytes could not all be written.
bool write_stdout(std::string_view bytes) {
    // The loop below goes past stdio straight to the descriptor, so text still held by stdio would
    // otherwise come out after the export.
    std::fflush(stdout);  // whatever the tool printed before comes first
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may take only part of the bytes; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Empties the buffer whether or not the write worked, so memory stays bounded, and records why it
// failed.
bool write_out(ExportOut& out) {
    if (out.failed || out.reader_gone) return false;
    bool ok = out.to_stdout
                  ? write_stdout(out.buffer)
                  : write_bytes(out.file.out, out.buffer.data(), out.buffer.size()) == out.buffer.size() &&
                        !stream_error(out.file.out);
    out.buffer.clear();
    // A closed pipe shows up here as EPIPE because run_tool ignores SIGPIPE; it is kept apart from
    // failed so that finish_export can still report success.
    if (!ok && out.to_stdout && errno == EPIPE) out.reader_gone = true;
    else
        out.failed = !ok;
    return ok;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view utf8) {
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += utf8;
        return;
    }
    out += '"';
    for (char c : utf8) {
        // A quote is written twice: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_json_string(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t run = i;
        for (; run < utf8.size(); ++run) {
            auto c = static_cast<unsigned char>(utf8[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
            // U+2028 and U+2029: E2 80 A8/A9, line ends to a script.
            if (c == 0xE2 && run + 2 < utf8.size() && static_cast<unsigned char>(utf8[run + 1]) == 0x80 &&
                (static_cast<unsigned char>(utf8[run + 2]) | 1) == 0xA9)
                break;
        }
        out.append(utf8.data() + i, run - i);
        if (run == utf8.size()) break;
        auto c = static_cast<unsigned char>(utf8[run]);
        unsigned code = c;
        std::size_t taken = 1;
        // The scan stops on E2 only when both following bytes are there, so this read stays inside
        // the text.
        if (c == 0xE2) {
            code = static_cast<unsigned char>(utf8[run + 2]) == 0xA8 ? 0x2028 : 0x2029;
            taken = 3;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
        }
        i = run + taken;
    }
    out += '"';
}

bool export_replaces(std::string_view path, std::string_view source) {
    if (path.empty() || path == "-") return false;
    auto host = host_path(source);
    struct stat st;
    if (!host || stat(host->c_str(), &st) != 0) return false;
    return export_replaces(path, st);
}

bool export_replaces(std::string_view path, const struct stat& source) {
    if (path.empty() || path == "-") return false;
    auto target = write_target(path);
    if (!target || !target->exists) return false;
    // Device and inode together identify a file whatever name led to it.
    return target->st.st_dev == source.st_dev && target->st.st_ino == source.st_ino;
}

bool begin_export(ExportOut& out, std::string_view path) {
    out.to_stdout = path.empty() || path == "-";
    if (out.to_stdout) return true;
    return begin_replace(out.file, path, "wb");
}

bool export_flush_if_full(ExportOut& out) {
    return out.buffer.size() < kFlushAt ? !out.failed && !out.reader_gone : write_out(out);
}

bool finish_export(ExportOut& out) {
    // An earlier failed write makes this false too, so a file with a gap in it is abandoned and
    // not committed.
    bool ok = write_out(out);
    if (out.to_stdout) return ok || out.reader_gone;
    if (!ok) {
        abandon_replace(out.file);
        return false;
    }
    return commit_replace(out.file);
}

std::string export_name(const ExportOut& out) { return out.to_stdout ? "standard output" : out.file.path; }

}  // namespace wq
