/*
 * Builds a table of commands that write a file, the starting files for each, and the rules for
 * accepting what an interrupted run leaves. prepare() lays down a golden directory, runs the
 * command to its end in a copy and records the result. restore() then puts a work directory back
 * to that start, and valid_target() and leftovers() judge what a later run left. The editors also
 * carry an EditModel, by which a partial result is recognised unit by unit. The models rest on the
 * byte layouts of the record and entry builders, so layout and comparison must change together.
 */
#include "tests/torture/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

namespace torture {

namespace {

// The format must hold exactly one conversion, for a long. Results over 63 characters are cut, so
// only short names and comments go through here.
std::string fmt(const char* f, long n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, n);
    return buf;
}

// Fills on the right and never cuts: a string already as wide as the field comes back unchanged.
std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string join(const std::vector<std::string>& units) {
    std::string all;
    for (const auto& u : units) all += u;
    return all;
}

// ---- comment files: N files F0000.TXT ..., each with a record in INFO.WQN, in the
// order a directory search gives them.

std::string file_name(std::size_t i) { return fmt("F%04ld.TXT", static_cast<long>(i)); }
// Used both for the expected records and for the keys typed, so the text a tool stores matches the
// model.
std::string new_comment(std::size_t i) { return fmt("new %ld", static_cast<long>(i)); }

void make_files(const std::string& dir, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) write(dir + "/" + file_name(i), "");
}

// Record i belongs to file_name(i). The edit models rely on this shared index to know which old
// record a new one replaces.
std::vector<std::string> old_records(std::size_t n) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < n; ++i)
        r.push_back(comment_record(file_name(i), fmt("old comment %ld", static_cast<long>(i))));
    return r;
}

void build_comment_dir(const std::string& dir, const WritingPath& p) {
    make_files(dir, p.size);
    write(dir + "/INFO.WQN", join(old_records(p.size)));
}

// Pruning keeps the records of the files there and drops one in ten, of files gone.
void build_prune_dir(const std::string& dir, const WritingPath& p) {
    make_files(dir, p.size);
    std::string info;
    for (std::size_t i = 0; i < p.size; ++i) {
        info += comment_record(file_name(i), fmt("old comment %ld", static_cast<long>(i)));
        // Adds a record without a file at i = 5, 16, 27 and so on. With 780 files that makes 71
        // extra records, and 851 records of 77 bytes are 65,527 bytes, just within the limit kept
        // in make_paths(). A higher count or a denser pattern would pass it.
        if (i % 11 == 5) info += comment_record(fmt("GONE%04ld.TXT", static_cast<long>(i)), "a file gone");
    }
    write(dir + "/INFO.WQN", info);
}

void build_import_dir(const std::string& dir, const WritingPath& p) {
    build_comment_dir(dir, p);
    std::string listing;
    // Lists every second file, so half of the old records have no line in the listing. The name is
    // padded to 28 characters, which puts each description in the same column.
    for (std::size_t i = 0; i < p.size; i += 2)
        listing += pad(file_name(i), 28) + fmt("imported description %ld", static_cast<long>(i)) + "\r\n";
    write(dir + "/LIST.TXT", listing);
}

void build_dn_dir(const std::string& dir, const WritingPath& p) {
    build_comment_dir(dir, p);
    std::string body;
    // The count is fixed at 840 whatever p.size is, so with 780 files the last 60 records name
    // files that are not there.
    for (std::size_t i = 0; i < 840; ++i)
        body += comment_record(file_name(i), fmt("dn comment %ld", static_cast<long>(i)));
    // The records start at offset 137. The 15 bytes copied are the text without its terminator,
    // and the rest of the header stays zero.
    std::string header(137, '\0');
    std::memcpy(header.data(), "DIRNOTES header", 15);
    write(dir + "/DIRNOTES.DN", header + body + '\x1a');
}

// ---- catalogs

void build_repository_dir(const std::string& dir, const WritingPath& p) {
    // One fixture serves all the wqbk paths. V07 is among the volumes V00 to V19 that
    // make_repository() draws from, while NEWV is not, so an add brings in a new volume.
    write(dir + "/R.WQB", make_repository(p.size));
    write(dir + "/V07.WQ", make_volume(p.size / 4, "U"));
    write(dir + "/NEWV.WQ", make_volume(p.size / 2, "N"));
    write(dir + "/NEWW.WQ", make_volume(p.size / 2, "W"));
    write(dir + "/EMPTY.WQ", "");
}

// A tree beside the working directory (shared by every copy of it), catalogued into
// CAT.WQ, which holds another catalog at the start.
void build_catalogue_dir(const std::string& dir, const WritingPath& p) {
    const std::string tree = dir + "/../tree";
    // Copies of the directory under one scratch directory all resolve to the same tree. mkdir
    // succeeds only for the first build, so later ones skip the filling.
    if (::mkdir(tree.c_str(), 0755) == 0) {
        // Each subdirectory holds 100 files: a size of 500 gives D000 to D004. A size below 100
        // would give an empty tree.
        for (std::size_t d = 0; d < p.size / 100; ++d) {
            std::string sub = tree + fmt("/D%03ld", static_cast<long>(d));
            ::mkdir(sub.c_str(), 0755);
            for (int f = 0; f < 100; ++f) write(sub + fmt("/F%03ld.TXT", f), "");
        }
    }
    write(dir + "/CAT.WQ", make_volume(200, "O"));
}

void build_from_model(const std::string& dir, const WritingPath& p) {
    // The file on disk is the joined old units, byte for byte, so the start is the same as
    // partial_edit() with k = 0.
    write(dir + "/" + p.target, join(p.model->old_units));
}

// The text must consist of whole three-line entries. On a missing newline find() gives npos, and
// npos + 1 wraps to 0, so the position would jump back to the start. Joining the entries gives the
// text again.
std::vector<std::string> split_entries(const std::string& text) {
    std::vector<std::string> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        for (int line = 0; line < 3; ++line) end = text.find('\n', end) + 1;
        entries.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return entries;
}

// wqn -e: "." and "..", the files in name order, INFO.WQN last. The first `keyed`
// files get a new comment; without `all`, the keys end there (a break).
WritingPath comment_edit(const std::string& name, std::size_t n, std::size_t keyed, bool all) {
    WritingPath p;
    p.name = name;
    p.size = n;
    p.target = "INFO.WQN";
    p.build = build_comment_dir;
    EditModel m;
    m.old_units = old_records(n);
    m.keyed = keyed;
    m.records = true;
    m.keys_end_early = !all;
    // All n files get a new record even when fewer are keyed, because the search order decides
    // which of them are edited first.
    for (std::size_t i = 0; i < n; ++i) m.new_units.push_back(comment_record(file_name(i), new_comment(i)));
    // Keys for every entry: ".", "..", the files and INFO.WQN; prepare() puts the
    // edits where the search offers the files.
    std::string plain(n + 3, '\r');
    p.command = {"wqn", {"-e"}, plain};
    // This Enter-only command also serves keys_in_search_order(), which runs it to learn the order
    // of the files.
    p.recovery = {"wqn", {"-e"}, plain};
    p.model = m;
    return p;
}

// wqed: every entry's comment is replaced by "new i" for the first `keyed` entries.
WritingPath catalog_edit(const std::string& name, bool repository, std::size_t n, std::size_t keyed) {
    WritingPath p;
    p.name = name;
    p.size = n;
    p.target = repository ? "R.WQB" : "CAT.WQ";
    p.backup = repository ? "R.BAK" : "CAT.BAK";
    p.build = build_from_model;
    EditModel m;
    m.old_units = repository ? split_entries(make_repository(n)) : split_entries(make_volume(n, "C"));
    m.keyed = keyed;
    m.keys_end_early = keyed < n;
    // Must equal the spaces before the comment in repository_entry() (a gap of 11 and one more)
    // and in volume_entry() (one), or the expected units would not match byte for byte.
    const std::size_t indent = repository ? 12 : 1;
    std::string keys, plain;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& e = m.old_units[i];
        // Finds the start of the third line, so that name, size and directory are kept and only
        // the comment is replaced. In the first volume entry the line ends lie at 32 and 36, which
        // gives 37.
        std::size_t second_end = e.find('\n', e.find('\n') + 1) + 1;
        std::string text = fmt("new %ld", static_cast<long>(i));
        m.new_units.push_back(e.substr(0, second_end) + std::string(indent, ' ') + text + "\r\n");
        // Entries from keyed on get no key at all here, so with keyed = 3 the input ends after the
        // third Enter. The recovery keys hold an Enter for each of the n entries.
        if (i < keyed) keys += "\x05" + text + "\r";
        plain += "\r";
    }
    std::string arg = repository ? ".R" : "CAT";
    p.command = {"wqed", {arg}, keys};
    p.recovery = {"wqed", {arg}, plain};
    p.model = m;
    return p;
}

WritingPath plain_path(const std::string& name, Command c, std::string target,
                       void (*build)(const std::string&, const WritingPath&), std::size_t size) {
    WritingPath p;
    p.name = name;
    p.command = std::move(c);
    // Copied from p.command, since c has already been moved from. These paths have no model, so a
    // partial result is never accepted for them.
    p.recovery = p.command;
    p.target = std::move(target);
    p.build = build;
    p.size = size;
    return p;
}

std::vector<WritingPath> make_paths(bool small) {
    // INFO.WQN stays within the 65,533 bytes that every build loads.
    const std::size_t comments = small ? 60 : 780;
    const std::size_t repository = small ? 2000 : scaled(20000);
    const std::size_t catalog = small ? 500 : scaled(10000);
    std::vector<WritingPath> paths;
    paths.push_back(comment_edit("wqn -e", comments, comments, true));
    // Half of the files are keyed, so the break comes with both new and old records to be kept.
    paths.push_back(comment_edit("wqn -e eof", comments, comments / 2, false));
    paths.push_back(plain_path("wqn -r", {"wqn", {"-r"}, ""}, "INFO.WQN", build_prune_dir, comments));
    paths.push_back(plain_path("txt2wqn", {"txt2wqn", {".", "LIST.TXT"}, ""}, "INFO.WQN", build_import_dir,
                               comments));
    paths.push_back(plain_path("dn2wqn", {"dn2wqn", {"."}, ""}, "INFO.WQN", build_dn_dir, comments));
    paths.push_back(plain_path("wqbk d", {"wqbk", {"d", "R", "V07"}, ""}, "R.WQB", build_repository_dir,
                               repository));
    WritingPath add = plain_path("wqbk a", {"wqbk", {"a", "R", "NEWV"}, ""}, "R.WQB", build_repository_dir,
                                 repository);
    add.appends = true;
    // Repeating the add of NEWV would change the repository again. Adding an empty catalog gives
    // the next run its chance to roll back without bringing in new entries.
    add.recovery = {"wqbk", {"a", "R", "EMPTY"}, ""};
    paths.push_back(add);
    // An update replaces the repository once: the old one or the whole new one.
    paths.push_back(plain_path("wqbk u", {"wqbk", {"u", "R", "V07"}, ""}, "R.WQB", build_repository_dir,
                               repository));
    // The extract replaces the volume catalog that is there, after its question.
    paths.push_back(plain_path("wqbk e", {"wqbk", {"e", "R", "V07"}, "y"}, "V07.WQ", build_repository_dir,
                               repository));
    // The sorts are judged as a whole: a repository only partly sorted equals neither the old file
    // nor the finished one.
    for (const char* sort : {"sv", "sf", "sb", "sl", "ss"})
        paths.push_back(plain_path(std::string("wqbk ") + sort, {"wqbk", {sort, "R"}, ""}, "R.WQB",
                                   build_repository_dir, repository));
    paths.push_back(plain_path("wqcat", {"wqcat", {"CAT", "../tree"}, "y"}, "CAT.WQ", build_catalogue_dir,
                               small ? 500 : scaled(5000)));
    paths.push_back(catalog_edit("wqed V", false, catalog, catalog));
    paths.push_back(catalog_edit("wqed V eof", false, catalog, 3));
    paths.push_back(catalog_edit("wqed R", true, catalog, catalog));
    paths.push_back(catalog_edit("wqed R eof", true, catalog, 3));
    return paths;
}

// With five units and k = 2 this gives new 0, new 1, old 2, old 3, old 4. k must not exceed the
// number of new units.
std::string partial_edit(const EditModel& m, std::size_t k) {
    std::string s;
    for (std::size_t i = 0; i < k; ++i) s += m.new_units[i];
    for (std::size_t i = k; i < m.old_units.size(); ++i) s += m.old_units[i];
    return s;
}

// The k for which content is the first k new units and the old rest, if any.
bool is_partial_edit(const EditModel& m, const std::string& content) {
    // Takes the longest run of new units, then demands the old ones. The choice is never
    // ambiguous, as the old and new forms of an entry differ in their comment line. pos moves only
    // after a full match, so it cannot pass the end, where compare() would throw.
    std::size_t pos = 0, k = 0;
    while (k < m.keyed && content.compare(pos, m.new_units[k].size(), m.new_units[k]) == 0) {
        pos += m.new_units[k].size();
        ++k;
    }
    // The old rest, from unit k on.
    for (std::size_t i = k; i < m.old_units.size(); ++i) {
        if (content.compare(pos, m.old_units[i].size(), m.old_units[i]) != 0) return false;
        pos += m.old_units[i].size();
    }
    // Rejects bytes after the last unit; a file cut short has already failed in the loop above.
    return pos == content.size();
}

// Records: a run of new records, each of another file, then the old records of the
// other files in their old order, byte for byte.
// How many new records come first; -1 when content is no such edit.
long record_edit_count(const EditModel& m, const std::string& content) {
    if (content.size() % 77 != 0) return -1;
    // Looks records up by their whole 77 bytes, since the new ones may stand in any order. The
    // name in each record keeps the keys distinct.
    std::map<std::string, std::size_t> new_index;
    for (std::size_t i = 0; i < m.new_units.size(); ++i) new_index[m.new_units[i]] = i;
    std::set<std::size_t> edited;
    std::size_t pos = 0;
    for (; pos < content.size() && edited.size() < m.keyed; pos += 77) {
        auto it = new_index.find(content.substr(pos, 77));
        // The first record that is unknown or repeated ends the new run. It must then match the
        // next old record, so a file edited twice gives -1.
        if (it == new_index.end() || !edited.insert(it->second).second) break;
    }
    // With four files, the content new 2, new 0, old 1, old 3 leaves edited as {0, 2}; files 1 and
    // 3 are then matched in order and the result is 2. Untouched content gives 0, which counts as
    // a valid edit.
    for (std::size_t i = 0; i < m.old_units.size(); ++i) {
        if (edited.count(i)) continue;
        if (content.compare(pos, 77, m.old_units[i]) != 0) return -1;
        pos += 77;
    }
    return pos == content.size() ? static_cast<long>(edited.size()) : -1;
}

bool is_edit_of(const EditModel& m, const std::string& content) {
    return m.records ? record_edit_count(m, content) >= 0 : is_partial_edit(m, content);
}

// The edit of the first `keyed` files in the order the search offers them, learnt from
// a run that only presses Enter.
std::string keys_in_search_order(const WritingPath& path, const std::string& dir, std::string& error) {
    // Runs the tool in dir itself, so the caller has to restore the directory before the real run.
    Ending e = run_to_end(launch_of(path.recovery, dir));
    std::string keys;
    std::size_t edited = 0;
    const std::string mark = "Commenting: ";
    for (std::size_t at = e.out.find(mark); at != std::string::npos; at = e.out.find(mark, at + 1)) {
        std::size_t start = at + mark.size();
        std::string name = e.out.substr(start, e.out.find(' ', start) - start);
        unsigned index = 0;
        // sscanf gives 1 as soon as the number is read, whether or not ".txt" follows, so the
        // length of 9 is checked too. The names are matched in lower case, as in "f0012.txt";
        // other entries, such as "." and "..", just get an Enter.
        bool file = std::sscanf(name.c_str(), "f%4u.txt", &index) == 1 && name.size() == 9;
        if (file && edited < path.model->keyed) {
            keys += "\x05" + new_comment(index) + "\r";
            // Returns right after the last edit, so that no further key follows and the end of
            // input acts as the break.
            if (++edited == path.model->keyed && path.model->keys_end_early) return keys;
        } else {
            keys += "\r";
        }
    }
    if (edited < path.model->keyed)
        error = "the search offered " + std::to_string(edited) + " files: " + describe(e);
    return keys;
}

}  // namespace

// A record is 12 bytes of name and 65 of comment, filled with zeros; longer text is cut. A name of
// exactly 12 characters has no zero after it.
std::string comment_record(const std::string& name, const std::string& comment) {
    std::string r(77, '\0');
    std::memcpy(r.data(), name.data(), std::min<std::size_t>(name.size(), 12));
    std::memcpy(r.data() + 12, comment.data(), std::min<std::size_t>(comment.size(), 65));
    return r;
}

std::string volume_entry(const std::string& name, long size, const std::string& dir, const std::string& comment) {
    return pad(name, 12) + "   " + fmt("%7ld", size) + " 01-01-90\r\n " + dir + "\r\n " + comment + "\r\n";
}

std::string repository_entry(const std::string& volume, const std::string& name, long size,
                             const std::string& dir, const std::string& comment) {
    // The gap is as wide as the padded volume (9) and the two spaces after it.
    const std::string gap(11, ' ');
    return pad(volume + ":", 9) + "  " + pad(name, 12) + "   " + fmt("%7ld", size) + " 01-01-90\r\n" + gap + " " +
           dir + "\r\n" + gap + " " + comment + "\r\n";
}

std::string make_repository(std::size_t n) {
    // The fixed seed gives the same entries on each call, which lets separately built fixtures be
    // compared. Each draw stands in its own statement or is the only one in its call, so the order
    // of evaluation cannot change the result.
    std::mt19937 rng(1990);
    std::string text;
    text.reserve(n * 90);
    for (std::size_t i = 0; i < n; ++i) {
        std::string volume = fmt("V%02ld", static_cast<long>(rng() % 20));
        // Names may repeat; the running number in the comment keeps the entries distinct.
        std::string name = fmt("N%05ld.", static_cast<long>(rng() % 100000)) + "TXT";
        long size = static_cast<long>(rng() % 10000000);
        text += repository_entry(volume, name, size, fmt("\\DIR%ld", static_cast<long>(rng() % 40)),
                                 fmt("comment %ld", static_cast<long>(i)));
    }
    return text;
}

std::string make_volume(std::size_t n, const std::string& prefix) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += volume_entry(prefix + fmt("%05ld.DAT", static_cast<long>(i)), static_cast<long>(i * 37 % 999999),
                             i % 3 ? fmt("\\SUB%ld", static_cast<long>(i % 7)) : "\\",
                             fmt("volume comment %ld", static_cast<long>(i)));
    return text;
}

const std::vector<WritingPath>& writing_paths(bool small) {
    // Both tables are built once, on the first call, and live to the end of the program, so
    // pointers such as Prepared::path stay valid.
    static const std::vector<WritingPath> paths = make_paths(false);
    static const std::vector<WritingPath> small_paths = make_paths(true);
    return small ? small_paths : paths;
}

const WritingPath& writing_path(const std::string& name, bool small) {
    for (const auto& p : writing_paths(small))
        if (p.name == name) return p;
    throw std::runtime_error("no writing path " + name);
}

std::vector<std::string> writing_path_names() {
    std::vector<std::string> names;
    for (const auto& p : writing_paths()) names.push_back(p.name);
    return names;
}

FileState take_state(const std::string& dir) {
    FileState s;
    s.names = names_in(dir);
    // Entries that are not regular files appear in names only, without content.
    for (const auto& n : s.names)
        if (auto c = read_if_regular(dir + "/" + n)) s.regular[n] = *c;
    return s;
}

Launch launch_of(const Command& c, const std::string& cwd) {
    Launch l;
    l.tool = c.tool;
    l.args = c.args;
    l.keys = c.keys;
    l.cwd = cwd;
    return l;
}

Prepared prepare(const WritingPath& path, const std::string& scratch) {
    Prepared p;
    p.path = &path;
    p.golden = scratch + "/golden";
    ::mkdir(p.golden.c_str(), 0755);
    path.build(p.golden, path);
    // Taken before any tool has run, as restore() and the comparisons take this for the start.
    p.start = take_state(p.golden);
    auto it = p.start.regular.find(path.target);
    p.target_existed = it != p.start.regular.end();
    if (p.target_existed) p.old_target = it->second;

    std::string done = scratch + "/done";
    ::mkdir(done.c_str(), 0755);
    copy_dir(p.golden, done);
    p.command = path.command;
    p.recovery = path.recovery;
    if (path.model && path.model->records) {
        p.command.keys = keys_in_search_order(path, done, p.error);
        // Undoes whatever the learning run wrote, so that the complete run begins from the golden
        // files.
        restore(p, done);
        if (!p.error.empty()) return p;
    }
    Ending e = run_to_end(launch_of(p.command, done));
    if (e.status != 0) p.error = "the complete run of " + path.name + " failed: " + describe(e);
    p.seconds = e.seconds;
    p.done_target = read(done + "/" + path.target);
    p.done_names = names_in(done);
    // Checks the model against the real tool before partial states are judged by it. Comment
    // records must show exactly keyed edits in any order; catalog entries must match byte for
    // byte.
    if (path.model && (path.model->records
                           ? record_edit_count(*path.model, p.done_target) != static_cast<long>(path.model->keyed)
                           : p.done_target != partial_edit(*path.model, path.model->keyed)))
        p.error = "the complete run of " + path.name + " does not give the edit the test expects: " + describe(e);
    for (std::size_t i = 0; i < path.also_valid.size(); ++i) {
        std::string other = scratch + "/valid" + std::to_string(i);
        ::mkdir(other.c_str(), 0755);
        // Each further command gets a fresh copy of the start, so the results do not build on one
        // another.
        copy_dir(p.golden, other);
        Ending o = run_to_end(launch_of(path.also_valid[i], other));
        if (o.status != 0) p.error = "a run giving a valid state failed: " + describe(o);
        p.also_valid_targets.push_back(read(other + "/" + path.target));
    }
    return p;
}

void restore(const Prepared& p, const std::string& dir) {
    for (const auto& name : names_in(dir)) {
        if (p.start.names.count(name)) continue;
        std::string full = dir + "/" + name;
        struct stat st;
        // lstat keeps a link to a directory from being followed: the link is unlinked and what it
        // points to stays.
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            clear_dir(full);
            rmdir(full.c_str());
        } else {
            unlink(full.c_str());
        }
    }
    for (const auto& [name, content] : p.start.regular) {
        std::string full = dir + "/" + name;
        struct stat st;
        bool regular = lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        // Most fixture files are empty, so those still empty need no new write.
        if (regular && content.empty() && st.st_size == 0) continue;
        // A link or FIFO standing under a starting name has to go first, or the write would go
        // through it.
        if (!regular) unlink(full.c_str());
        struct stat gst;
        ::stat((p.golden + "/" + name).c_str(), &gst);
        write(full, content, gst.st_mode & 07777);
    }
}

bool valid_target(const Prepared& p, const std::string& content, bool allow_partial) {
    // Without target_existed, an empty file would pass as the old state of a target that was
    // missing at the start.
    if (p.target_existed && content == p.old_target) return true;
    if (content == p.done_target) return true;
    for (const auto& v : p.also_valid_targets)
        if (content == v) return true;
    return allow_partial && p.path->model && is_edit_of(*p.path->model, content);
}

std::vector<std::string> leftovers(const Prepared& p, const std::string& dir) {
    std::vector<std::string> extra;
    for (const auto& name : names_in(dir)) {
        if (p.start.names.count(name)) continue;
        // The backup is passed over only if the complete run leaves one too; otherwise it counts
        // as a leftover.
        if (name == p.path->backup && p.done_names.count(name)) continue;  // judged on its own
        extra.push_back(name);
    }
    return extra;
}

}  // namespace torture
