#pragma once
#include <sys/stat.h>
// Text for today's tools: the quoting of CSV and JSON, and where an export goes
// (a file, through the replacement service, or standard output).
#include <cstddef>
#include <string>
#include <string_view>

#include "common/replace.h"

namespace wq {

// One CSV field of UTF-8 text as RFC 4180 has it: quoted, its quotes doubled,
// when it holds a comma, a quote, a CR or an LF; otherwise as it is.
void append_csv_field(std::string& out, std::string_view utf8);

// A JSON string of UTF-8 text, with its quotes. Besides what JSON must escape,
// "<", ">", "&" and the line and paragraph separators are written as \u escapes,
// so that the same text is safe inside an HTML page's script.
void append_json_string(std::string& out, std::string_view utf8);

// An export's destination: a file replaced whole when the export is complete, or
// standard output for "-" and an empty path. The bytes go out as they are.
struct ExportOut {
    Replacement file;
    bool to_stdout = true;
    std::string buffer;
    bool failed = false;
    bool reader_gone = false;  // standard output's reader went away (| head): no failure
};

// True when an export to path would take the place of the file at source (the
// same file under another name, or through a link): what is written out must
// never replace what it is made from.
bool export_replaces(std::string_view path, std::string_view source);
// The same for a source already resolved (its stat, a link followed).
bool export_replaces(std::string_view path, const struct stat& source);

// Starts the export; false (errno set) when the file may not or cannot be
// replaced (see begin_replace).
bool begin_export(ExportOut& out, std::string_view path);
// Writes what the buffer holds once it is large; false once nothing more is to
// be written: after a failed write, or when standard output's reader is gone.
bool export_flush_if_full(ExportOut& out);
// The rest written, the file put in place; false when that fails, the old file
// then as it was. A reader of standard output that went away is no failure.
bool finish_export(ExportOut& out);
// The name messages use: the path, or "standard output".
std::string export_name(const ExportOut& out);

}  // namespace wq
