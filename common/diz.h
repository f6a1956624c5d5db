#pragma once
// FILE_ID.DIZ: the description that BBS uploads carry inside their archive, up to
// 10 rows of 45 characters (some writers allow 20) in code page 437, often with
// colour codes and drawn frames around the text. Here it is found in an archive
// and made into a one-line comment.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wq {

// A DIZ is read into memory up to this size; a larger member is not a DIZ.
inline constexpr std::size_t kDizLimit = 64 << 10;
// The width of a DIZ's rows: an art tool that fills a row writes no line end
// behind it, so a longer line of a drawn DIZ is that many rows.
inline constexpr std::size_t kDizWidth = 45;
// A cut falls on the last blank among the last this many characters of a comment.
inline constexpr std::size_t kCutWindow = 15;

// The rows of a DIZ that hold text, as code page 437: the text ends at the first
// Ctrl-Z; UTF-8 text (valid, with some character beyond ASCII) becomes code page
// 437; ANSI escape sequences are removed, a cursor-forward becoming as many
// blanks; pipe codes (|07) and Ctrl-A codes are removed, other control bytes too
// (a tab is a blank); in a drawn DIZ (one with escape sequences or drawing
// characters) a line wider than kDizWidth is taken as its rows; a row with no
// letter or digit (art, rulers, boxes, empty rows), or whose letters and digits
// are all one character repeated (art drawn with letters), is left out; each row
// is trimmed at both ends of blanks, frame characters and words without a letter
// or digit ("-=#~"), its runs of blanks made one.
std::vector<std::string> diz_rows(std::string_view diz);

// The comment of a DIZ: its first row, or with join all its rows joined by one
// blank, cut to `width` characters (at the last blank when one falls among the
// last kCutWindow). Empty when no row holds text.
std::string diz_comment(std::string_view diz, bool join, std::size_t width);

// Text cut to `width` characters, at the last blank when one falls among its last
// kCutWindow characters, blanks at the cut dropped.
std::string cut_at_word(std::string_view text, std::size_t width);

// What looking into one file for its DIZ found.
struct DizSearch {
    enum class Result {
        NotArchive,  // no archive reader knows the file
        Found,       // text holds the DIZ
        None,        // an archive without a DIZ
        NotRead,     // an archive whose DIZ could not be read: why in not_read
        ReadError,   // the file itself could not be read (errno in error)
    } result = Result::NotArchive;
    std::string text;
    std::string not_read;  // "ARJ", "ZIP method Implode", "damaged", "encrypted", ...
    std::string detail;    // the reader's own words, for -v
    int error = 0;
};

// Looks into the regular file fd for its FILE_ID.DIZ (any case): the one at the
// archive's root, else the first one in it, else DESC.SDI likewise. Kinds of
// archive that libarchive does not know are told apart by their headers: ARC is
// read through arc, ARJ and ZOO are reported as not read.
DizSearch find_archive_diz(int fd);

// The comment that the DIZ inside the archive at dos_path gives, as
// diz_comment makes it; empty when the file is no archive, holds no DIZ, or
// cannot be read.
std::string archive_diz_comment(std::string_view dos_path, bool join, std::size_t width);

// True when a member's name (its last part) names a DIZ.
bool is_diz_name(std::string_view name);

}  // namespace wq
