// A comment belongs to its file's exact name, in every tool that reads INFO.WQN:
// with files "ABC" and "abc" (and "A.TXT" and "a.txt") each shows, keeps and
// exports its own comment, and an import for one leaves the other's alone. A
// record in another case serves a file only when no file has the record's own
// name ("only.txt" for "ONLY.TXT").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using wqtest::record;

// The files of the directory in name order, as every tool takes them.
const std::vector<std::string> kFiles = {"A.TXT", "a.txt", "ABC", "abc", "ONLY.TXT"};

// Each record written in an order other than that of the files, and one under
// another case than its file's.
const std::string kStored = record("abc", "of abc") + record("ABC", "of ABC") + record("a.txt", "of a.txt") +
                            record("A.TXT", "of A.TXT") + record("only.txt", "of ONLY");
const std::vector<std::string> kOwn = {"of A.TXT", "of a.txt", "of ABC", "of abc", "of ONLY"};

struct Folder {
    wqtest::TempDir t;
    std::string dir = t.file("d");
    Folder() {
        wqtest::make_dir(dir);
        for (const auto& f : kFiles) wqtest::write_file(dir + "/" + f, "x");
        wqtest::write_file(dir + "/INFO.WQN", kStored);
    }
    wqtest::RunResult run(const std::vector<std::string>& command, const std::string& input = "") const {
        std::vector<std::string> args(command.begin() + 1, command.end());
        return wqtest::run_tool(command[0], args, {.cwd = dir, .input = input});
    }
};

std::string lower(std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
}

// A name as a listing (lower-cased) or a catalog (as stored) shows one of the files.
bool is_one_of_the_files(const std::string& shown) {
    for (const auto& f : kFiles)
        if (shown == f || shown == lower(f)) return true;
    return false;
}

// The comments a listing shows for the files, in its order: the text from the
// comment's column.
std::vector<std::string> listed_comments(const std::string& out, std::size_t column) {
    std::vector<std::string> comments;
    std::size_t pos = out.find("\n\n") + 2;
    for (std::size_t end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
        std::string line = out.substr(pos, end - pos);
        if (line.find("files found.") != std::string::npos) break;
        if (is_one_of_the_files(line.substr(0, line.find(' '))))
            comments.push_back(line.size() > column ? line.substr(column) : "");
    }
    return comments;
}

// The comments of the files in a volume catalog: the third line of each entry.
std::vector<std::string> catalogued_comments(const std::string& catalog) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = catalog.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        lines.push_back(catalog.substr(pos, end - pos));
    std::vector<std::string> comments;
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3)
        if (is_one_of_the_files(lines[i].substr(0, lines[i].find(' '))))
            comments.push_back(lines[i + 2].substr(1));
    return comments;
}

std::string capture_line(const std::string& name, const std::string& description) {
    std::string line = name;
    line.resize(28, ' ');
    return line + description + "\n";
}

TEST(ExactNames, EveryToolGivesEachFileItsOwnComment) {
    enum class Seen { OwnListing, ListingAfter, Catalog };
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string input;
        Seen seen;
        std::vector<std::string> comments;  // of kFiles, in their order
        std::string stored_after = "";      // INFO.WQN afterwards, when it is checked
    };
    // The records as a prune or an edit writes them: in name order, each under its file's name.
    std::string in_name_order;
    for (std::size_t i = 0; i < kFiles.size(); ++i) in_name_order += record(kFiles[i], kOwn[i]);
    const Case cases[] = {
        {"a listing", {"wqn"}, "", Seen::OwnListing, kOwn},
        {"a listing with sizes", {"wqn", "-g"}, "", Seen::OwnListing, kOwn},
        {"Enter on every entry of an edit",
         {"wqn", "-e"},
         std::string(20, '\r'),
         Seen::ListingAfter,
         kOwn,
         in_name_order},
        {"a prune", {"wqn", "-r"}, "", Seen::ListingAfter, kOwn, in_name_order},
        {"an import for ABC and for only.txt",
         {"txt2wqn", ".", "../cap.lst"},
         "",
         Seen::ListingAfter,
         {"of A.TXT", "of a.txt", "new of ABC", "of abc", "new of ONLY"},
         record("ABC", "new of ABC") + record("ONLY.TXT", "new of ONLY") + record("abc", "of abc") +
             record("a.txt", "of a.txt") + record("A.TXT", "of A.TXT")},
        {"a conversion of the records from DIRNOTES.DN", {"dn2wqn", "."}, "", Seen::ListingAfter, kOwn, kStored},
        {"a volume catalog", {"wqcat", "VOL", "."}, "", Seen::Catalog, kOwn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        wqtest::write_file(f.t.file("cap.lst"),
                           capture_line("ABC", "new of ABC") + capture_line("only.txt", "new of ONLY"));
        if (c.command[0] == "dn2wqn") {
            wqtest::write_file(f.dir + "/DIRNOTES.DN", std::string(137, 'h') + kStored + "\x1a");
            wqtest::write_file(f.dir + "/INFO.WQN", "");
        }
        auto r = f.run(c.command, c.input);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::size_t plain_column = 14, sizes_column = 35;
        bool sizes = c.command.size() > 1 && c.command[1] == "-g";
        switch (c.seen) {
        case Seen::OwnListing:
            EXPECT_EQ(listed_comments(r.out, sizes ? sizes_column : plain_column), c.comments);
            break;
        case Seen::ListingAfter: EXPECT_EQ(listed_comments(f.run({"wqn"}).out, plain_column), c.comments); break;
        case Seen::Catalog:
            EXPECT_EQ(catalogued_comments(wqtest::read_file(f.dir + "/VOL.WQ")), c.comments);
            break;
        }
        if (!c.stored_after.empty()) {
            EXPECT_EQ(wqtest::read_file(f.dir + "/INFO.WQN"), c.stored_after);
        }
    }
}

}  // namespace
