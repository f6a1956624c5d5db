// Names as DOS and Linux both see them. A UTF-8 host name stands for the code
// page 437 bytes of its characters: catalogs and INFO.WQN records hold those
// bytes, as a DOS disk does, and a FAT disk mounted on Linux (which shows them in
// UTF-8) meets its own comments and catalogs. A name with a character that code
// page 437 cannot hold is no DOS name and is left out with a word; a name that is
// not UTF-8 is its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::record;
using wqtest::RunOptions;
using wqtest::RunResult;
using wqtest::TempDir;

const std::map<std::string, std::string> kUtf8 = {{"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"}};

struct HostName {
    const char* what;
    std::string host;                // as stored on the disk
    std::optional<std::string> dos;  // its DOS name; none when it is no DOS name
    std::string listed;              // as wqn lists it, in UTF-8
    std::string reason = "";         // why it is left out
};

// Every kind of name a Linux tree holds, in the order a search gives the DOS names.
const std::vector<HostName>& host_names() {
    static const std::vector<HostName> names = {
        {"ASCII", "PLAIN.TXT", "PLAIN.TXT", "plain.txt"},
        {"UTF-8 with code page 437 forms", "\u00c9t\u00e9.txt", "\x90t\x82.txt", "\u00e9t\u00e9.txt"},
        {"UTF-8 upper case", "\u00c5NGSTR\u00d6M.DOC", "\x8fNGSTR\x99M.DOC", "\u00e5ngstr\u00f6m.doc"},
        {"Latin-1 bytes, not UTF-8", "caf\xe9.dat", "caf\xe9.dat", "caf\u0398.dat"},
        {"UTF-8 without a code page 437 form", "\u0142\u00f3d\u017a.txt", std::nullopt, "",
         "a character with no code page 437 form"},
        {"too long", "Long File Name.txt", std::nullopt, "", "too long"},
        {"a blank", "A B.TXT", std::nullopt, "", "a blank"},
    };
    return names;
}

struct Tree {
    TempDir t;
    std::string dir = t.file("tree");
    Tree() {
        wqtest::make_dir(dir);
        for (const HostName& n : host_names()) wqtest::write_file(dir + "/" + n.host, "x");
    }
    RunResult run(const std::string& tool, const std::vector<std::string>& args, const std::string& input = "") {
        return wqtest::run_tool(tool, args, {.cwd = t.path, .input = input, .env = kUtf8});
    }
};

// The lines of a listing between the banner and the count line.
std::vector<std::string> listed(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t pos = out.find("\n\n") + 2;
    for (std::size_t end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        std::string line = out.substr(pos, end - pos);
        if (line.find("files found.") != std::string::npos) break;
        lines.push_back(line);
    }
    return lines;
}

// The characters of UTF-8 text.
std::size_t characters(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A listing line: the name in a column of 12 characters, two blanks, the comment.
std::string listing_line(const std::string& name, const std::string& comment) {
    return name + std::string(12 - std::min<std::size_t>(12, characters(name)), ' ') + "  " + comment;
}

// A line of wqbk f: the place in 36 characters, the size in 7 behind a blank.
std::string found_line(const std::string& where, const std::string& size, const std::string& comment = "") {
    return where + std::string(36 - std::min<std::size_t>(36, characters(where)), ' ') + " " +
           std::string(7 - size.size(), ' ') + size + (comment.empty() ? "" : "  " + comment);
}

// The name fields of a catalog's file lines (the first 12 bytes, blanks cut).
std::vector<std::string> catalog_names(const std::string& catalog) {
    std::vector<std::string> names;
    std::size_t pos = 0, line = 0;
    for (std::size_t end; (end = catalog.find("\r\n", pos)) != std::string::npos; pos = end + 2, ++line) {
        if (line % 3 != 0) continue;
        std::string name = catalog.substr(pos, 12);
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
    }
    return names;
}

TEST(HostNames, EveryToolTakesEachNameThroughTheOneMapping) {
    Tree tree;
    // The comments of the DOS names, written as a DOS program writes them.
    std::string stored;
    for (const HostName& n : host_names())
        if (n.dos) stored += record(*n.dos, std::string("of ") + n.what);
    wqtest::write_file(tree.dir + "/INFO.WQN", stored);

    // wqn: the DOS names, each with its comment; the others counted on standard
    // error and named with --left-out.
    auto r = tree.run("wqn", {"--left-out", "tree/"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> left_out;
    for (const HostName& n : host_names())
        if (!n.dos) left_out.push_back(n.host + ": not shown (" + n.reason + ")");
    std::sort(left_out.begin(), left_out.end());
    std::vector<std::string> got = listed(r.out);
    std::vector<std::string> got_names, got_left;
    for (const std::string& l : got)
        (l.find(": not shown (") != std::string::npos ? got_left : got_names).push_back(l);
    EXPECT_EQ(got_left, left_out);
    EXPECT_EQ(r.err, "3 names not shown (not DOS names).\n");
    // Each DOS name listed once, with its own comment, in its designed case.
    for (const HostName& n : host_names()) {
        if (!n.dos) continue;
        EXPECT_EQ(std::count(got_names.begin(), got_names.end(),
                             listing_line(n.listed, std::string("of ") + n.what)),
                  1)
            << n.what << "\n"
            << r.out;
    }

    // wqcat: the catalog holds the DOS names, code page 437, each with its comment.
    r = tree.run("wqcat", {"vol", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("files catalogued, 3 names left out"), std::string::npos) << r.out;
    std::vector<std::string> names = catalog_names(wqtest::read_file(tree.t.file("VOL.WQ")));
    for (const HostName& n : host_names())
        EXPECT_EQ(std::count(names.begin(), names.end(), n.dos.value_or(n.host)), n.dos ? 1 : 0) << n.what;

    // txt2wqn: a listing in UTF-8 and one in code page 437 name the files, each
    // description in column 28.
    wqtest::write_file(tree.t.file("utf8.lst"), "\u00c9T\u00c9.TXT" + std::string(21, ' ') + "new in UTF-8\n");
    r = tree.run("txt2wqn", {"tree", "utf8.lst"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    wqtest::write_file(tree.t.file("dos.lst"), "\x8fNGSTR\x99M.DOC" + std::string(16, ' ') + "new in 437\n");
    r = tree.run("txt2wqn", {"--encoding", "cp437", "tree", "dos.lst"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string info = wqtest::read_file(tree.dir + "/INFO.WQN");
    EXPECT_NE(info.find(record("\x90t\x82.txt", "new in UTF-8")), std::string::npos);
    EXPECT_NE(info.find(record("\x8fNGSTR\x99M.DOC", "new in 437")), std::string::npos);

    // wqn2txt: JSON names as the host shows them, with the DOS name beside.
    r = tree.run("wqn2txt", {"-f", "json", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"name\":\"\u00c9t\u00e9.txt\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"dos_name\":\"\u00c9T\u00c9.TXT\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\u0142"), std::string::npos);

    // wqn -e: each record written under the DOS name.
    r = tree.run("wqn", {"-e", "tree/?t?.txt"},
                 "\x05"
                 "edited\r");
    EXPECT_EQ(r.status, 0) << r.err;
    info = wqtest::read_file(tree.dir + "/INFO.WQN");
    EXPECT_EQ(info.find(record("\x90t\x82.txt", "edited")), 0u) << info;
}

// A DOS disk's INFO.WQN and catalog, their names in code page 437, read on the
// same files as Linux shows them (a FAT disk mounted with iocharset=utf8).
TEST(HostNames, ADosDisksCommentsAndCatalogMeetItsFilesOnLinux) {
    TempDir t;
    const std::string dir = t.file("disk");
    wqtest::make_dir(dir);
    wqtest::write_file(dir + "/CAF\u00c9.TXT", "12345");
    wqtest::write_file(dir + "/\u00c5RET.DOC", "12");
    wqtest::write_file(dir + "/INFO.WQN", record("CAF\x90.TXT", "le menu") + record("\x8fRET.DOC", "the year"));
    RunOptions o{.cwd = t.path, .env = kUtf8};
    auto r = wqtest::run_tool("wqn", {"disk"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\ncaf\u00e9.txt      le menu\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\u00e5ret.doc      the year\n"), std::string::npos) << r.out;
    // A comment added on Linux goes under the bytes DOS shows as the same name.
    r = wqtest::run_tool("wqn", {"-e", "disk/caf\u00e9.txt"}, {.cwd = t.path, .input = "!\r", .env = kUtf8});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wqtest::read_file(dir + "/INFO.WQN"),
              record("CAF\x90.TXT", "le menu!") + record("\x8fRET.DOC", "the year"));

    // The catalog DOS made of the disk, and the one made here: the same names.
    const std::string dos_catalog =
        "CAF\x90.TXT            5  1995-03-14 12:34\r\n \\\r\n le menu!\r\n"
        "\x8fRET.DOC            2  1995-03-14 12:34\r\n \\\r\n the year\r\n";
    wqtest::write_file(t.file("DOSDISK.WQ"), dos_catalog);
    r = wqtest::run_tool("wqcat", {"here", "disk"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> here = catalog_names(wqtest::read_file(t.file("HERE.WQ")));
    EXPECT_NE(std::find(here.begin(), here.end(), "CAF\x90.TXT"), here.end());
    EXPECT_NE(std::find(here.begin(), here.end(), "\x8fRET.DOC"), here.end());
    // Found by what the user types in UTF-8, either case.
    ASSERT_EQ(wqtest::run_tool("wqbk", {"a", "stock", "dosdisk"}, o).status, 0);
    for (const char* typed : {"caf\u00e9*", "CAF\u00c9.TXT", "\u00e5*"}) {
        r = wqtest::run_tool("wqbk", {"f", "stock", typed}, o);
        EXPECT_EQ(r.status, 0) << typed << "\n" << r.out;
        EXPECT_NE(r.out.find("1 files found."), std::string::npos) << typed << "\n" << r.out;
    }
}

// A tree with accented names through the whole road: catalogued, added, found by
// a UTF-8 pattern, extracted and edited, every name found and every column of the
// catalog in place.
TEST(HostNames, AccentedNamesRoundTripThroughTheRepository) {
    TempDir t;
    const std::string dir = t.file("tree");
    wqtest::make_dir(dir + "/Sous-r\u00e9p");
    wqtest::write_file(dir + "/\u00c9t\u00e9.txt", "1");
    wqtest::write_file(dir + "/caf\u00e9.doc", "22");
    wqtest::write_file(dir + "/Sous-r\u00e9p/\u00c9COLE.TXT", "333");
    wqtest::write_file(dir + "/Sous-r\u00e9p/\u00d1and\u00fa.c", "4444");
    wqtest::write_file(dir + "/INFO.WQN", record("caf\x82.doc", "un caf\x82"));
    RunOptions o{.cwd = t.path, .env = kUtf8};
    ASSERT_EQ(wqtest::run_tool("wqcat", {"vol", "tree"}, o).status, 0);
    const std::string catalogued = wqtest::read_file(t.file("VOL.WQ"));
    ASSERT_EQ(wqtest::run_tool("wqbk", {"a", "stock", "vol"}, o).status, 0);

    struct Find {
        std::vector<std::string> args;
        std::string line;  // as found, in UTF-8
    };
    const std::vector<Find> finds = {
        {{"\u00e9t\u00e9*"}, found_line("VOL:\\\u00c9t\u00e9.txt", "1")},
        {{"*.*", "CAF\u00c9"}, found_line("VOL:\\caf\u00e9.doc", "2", "un caf\u00e9")},
        {{"\u00e9cole.txt"}, found_line("VOL:\\Sous-r\u00e9p\\\u00c9COLE.TXT", "3")},
        {{"vol:\\sous-r\u00c9p\\\u00f1*.*"}, found_line("VOL:\\Sous-r\u00e9p\\\u00d1and\u00fa.c", "4")},
    };
    for (const Find& f : finds) {
        std::vector<std::string> args = {"f", "stock"};
        args.insert(args.end(), f.args.begin(), f.args.end());
        auto r = wqtest::run_tool("wqbk", args, o);
        EXPECT_EQ(r.status, 0) << f.args[0] << "\n" << r.out;
        EXPECT_NE(r.out.find("\n" + f.line + "\n1 files found.\n"), std::string::npos) << f.args[0] << "\n"
                                                                                       << r.out;
    }

    std::remove(t.file("VOL.WQ").c_str());
    ASSERT_EQ(wqtest::run_tool("wqbk", {"e", "stock", "vol"}, o).status, 0);
    EXPECT_EQ(wqtest::read_file(t.file("VOL.WQ")), catalogued);
    // wqed: Enter on every entry but the first, which gets a word more.
    auto r = wqtest::run_tool("wqed", {"vol"},
                              {.cwd = t.path, .input = "!" + std::string(10, '\r') + "n", .env = kUtf8});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string edited = wqtest::read_file(t.file("VOL.WQ"));
    // Each file line: the DOS name in 12 bytes, the size right-aligned behind it.
    std::size_t pos = 0, line = 0;
    int files = 0;
    for (std::size_t end; (end = edited.find("\r\n", pos)) != std::string::npos; pos = end + 2, ++line) {
        if (line % 3 != 0) continue;
        const std::string l = edited.substr(pos, end - pos);
        ASSERT_GE(l.size(), 24u) << l;
        EXPECT_EQ(l.substr(22, 2), "  ") << l;  // the size in columns 15 to 21
        if (!l.ends_with("<DIR>")) {
            EXPECT_NE(l.substr(15, 7).find_first_not_of(' '), std::string::npos) << l;
        }
        ++files;
    }
    EXPECT_EQ(files, 6);  // with INFO.WQN and the folder
    EXPECT_NE(edited.find("\r\n un caf\x82!\r\n"), std::string::npos) << edited;
}

// A comment that an older run wrote under the UTF-8 bytes of a name still
// belongs to its file: listed, catalogued, and kept by a prune under the DOS name.
TEST(HostNames, ACommentStoredUnderUtf8BytesIsNotLost) {
    TempDir t;
    wqtest::write_file(t.file("caf\u00e9.txt"), "x");
    wqtest::write_file(t.file("INFO.WQN"), record("caf\u00e9.txt", "written before"));
    RunOptions o{.cwd = t.path, .env = kUtf8};
    auto r = wqtest::run_tool("wqn", {}, o);
    EXPECT_NE(r.out.find("\ncaf\u00e9.txt      written before\n"), std::string::npos) << r.out;
    ASSERT_EQ(wqtest::run_tool("wqcat", {"vol", "."}, o).status, 0);
    EXPECT_NE(wqtest::read_file(t.file("VOL.WQ")).find("\r\n written before\r\n"), std::string::npos);
    r = wqtest::run_tool("wqn", {"-r"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wqtest::read_file(t.file("INFO.WQN")), record("caf\x82.txt", "written before"));
}

// A volume named in UTF-8: its catalog's file is the upper-cased name in UTF-8,
// its key in the repository the DOS name; a name is cut by its characters.
TEST(HostNames, VolumeNamesTypedInUtf8) {
    TempDir t;
    wqtest::make_dir(t.file("tree"));
    wqtest::write_file(t.file("tree/A.TXT"), "x");
    RunOptions o{.cwd = t.path, .env = kUtf8};
    auto r = wqtest::run_tool("wqcat", {"caf\u00e9", "tree"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(wqtest::exists(t.file("CAF\u00c9.WQ")));
    ASSERT_EQ(wqtest::run_tool("wqbk", {"a", "stock", "caf\u00e9"}, o).status, 0);
    EXPECT_EQ(wqtest::read_file(t.file("STOCK.WQB")).substr(0, 11), "CAF\x90:      ");
    r = wqtest::run_tool("wqbk", {"e", "stock", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}, o);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 is cut to "
              "\u00c9\u00c9\u00c9\u00c9\u00c9\u00c9\u00c9\u00c9.\n");
}

// Names that differ only in case are listed as the host stores them, each with
// its own comment, so that the user sees which is which; the others keep the
// designed lower case.
TEST(HostNames, NamesThatDifferOnlyInCaseShowAsStored) {
    TempDir t;
    for (const char* n :
         {"readme.txt", "README.TXT", "Readme.Txt", "Other.TXT", "caf\u00e9.txt", "CAF\u00c9.TXT"})
        wqtest::write_file(t.file(n), "x");
    wqtest::write_file(t.file("INFO.WQN"), record("README.TXT", "upper") + record("readme.txt", "lower") +
                                               record("Readme.Txt", "mixed") +
                                               record("CAF\x90.TXT", "accented upper") +
                                               record("caf\x82.txt", "accented lower"));
    auto r = wqtest::run_tool("wqn", {}, {.cwd = t.path, .env = kUtf8});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> got = listed(r.out);
    const std::vector<std::string> want = {
        ".             ",
        "..            ",
        "CAF\u00c9.TXT      accented upper",
        "caf\u00e9.txt      accented lower",
        "info.wqn      ",
        "other.txt     ",
        "README.TXT    upper",
        "Readme.Txt    mixed",
        "readme.txt    lower",
    };
    EXPECT_EQ(got, want) << r.out;
}

}  // namespace
