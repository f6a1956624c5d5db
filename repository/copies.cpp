// wqbk c and o: files stored more than once, and files stored on one volume
// alone. A file is its name (without case) and its size, and with c --date its
// date and time too.
//
// c keeps no more than a hash of each distinct file in its first pass: a table
// that grows with the distinct names, not with the repository. The copies it
// finds are then gathered a batch of names at a time (the names in ranges of
// their first two letters, as many copies as a batch holds), one more pass
// each, and written out in the order of their names.
//
// o keeps the distinct files of the one volume, which a pass over the others
// marks; a third pass writes those left unmarked in the repository's order.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/catalog.h"
#include "common/console.h"
#include "repository/across.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

// The name (folded, blank-filled to 12 bytes) and the size field
// (right-aligned in 7) as three big-endian words, so that comparing the words
// compares the bytes; with the date, when_value or a hash of what was written.
struct FileKey {
    std::uint64_t w0 = 0, w1 = 0, w2 = 0;
    std::uint64_t when = 0;

    friend bool operator==(const FileKey&, const FileKey&) = default;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

constexpr std::size_t kKeyName = 12, kKeySize = 7;

std::uint64_t big_endian_word(const unsigned char* b) {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | b[i];
    return w;
}

// Byte i of the name and size.
unsigned char key_byte(const FileKey& k, std::size_t i) {
    const std::uint64_t w = i < 8 ? k.w0 : i < 16 ? k.w1 : k.w2;
    return static_cast<unsigned char>(w >> (8 * (7 - i % 8)));
}

std::string key_size_field(const FileKey& k) {
    std::string size(kKeySize, ' ');
    for (std::size_t i = 0; i < kKeySize; ++i) size[i] = static_cast<char>(key_byte(k, kKeyName + i));
    return size;
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t hash_of(const FileKey& k) {
    return mix(k.w0 ^ mix(k.w1 ^ mix(k.w2 ^ mix(k.when + 0x9e3779b97f4a7c15ULL))));
}

struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const { return static_cast<std::size_t>(hash_of(k)); }
};

std::uint64_t text_hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

// What a file is told by. Without the date, taken from line 1 alone: a pass
// looks at every entry, and the whole row costs more than the rest of it.
struct FileFields {
    std::string_view name, size, date, time;
    bool directory = false;
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view field_of(std::string_view line, LineField f) {
    return line.size() <= f.column ? std::string_view{} : line.substr(f.column, f.width);
}

// As row_of has it: <DIR> among the first three words behind the size.
bool marked_directory(std::string_view line) {
    const std::size_t from = kSizeField.column + kSizeField.width;
    std::string_view rest = line.size() <= from ? std::string_view{} : line.substr(from);
    for (int word = 0; word < 3; ++word) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (end == 5 && rest.substr(0, 5) == "<DIR>") return true;
        rest.remove_prefix(end);
    }
    return false;
}

FileFields file_fields(const CatalogEntry& entry, bool with_date) {
    if (with_date) {
        const RepositoryRow row = row_of(entry);
        return {row.name, row.size, row.date, row.time, row.directory};
    }
    std::string_view line = entry.lines[0];
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return {
        trimmed(field_of(line, kNameField)), trimmed(field_of(line, kSizeField)), {}, {}, marked_directory(line)};
}

FileKey key_of(const FileFields& row, bool by_date) {
    std::array<unsigned char, 24> bytes{};
    std::memset(bytes.data(), ' ', kKeyName + kKeySize);
    const std::string name = folded_name(row.name);
    std::memcpy(bytes.data(), name.data(), std::min(name.size(), kKeyName));
    const std::size_t size = std::min(row.size.size(), kKeySize);
    std::memcpy(bytes.data() + kKeyName + kKeySize - size, row.size.data(), size);
    FileKey k;
    k.w0 = big_endian_word(bytes.data());
    k.w1 = big_endian_word(bytes.data() + 8);
    k.w2 = big_endian_word(bytes.data() + 16);
    if (by_date) {
        k.when = when_value(row.date, row.time);
        // A date in no known form is still the same when written the same way.
        if (k.when == 0)
            k.when = (std::uint64_t{1} << 63) | text_hash(std::string(row.date) + ' ' + std::string(row.time));
    }
    return k;
}

unsigned prefix_of(const FileKey& k) { return static_cast<unsigned>(k.w0 >> 48); }

// The prefix of the key of the entry's file, from its name alone.
unsigned name_prefix(const CatalogEntry& entry) {
    std::string_view line = entry.lines[0];
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string first = folded_name(trimmed(field_of(line, kNameField)).substr(0, 2));
    first.resize(2, ' ');
    return static_cast<unsigned>(static_cast<unsigned char>(first[0])) << 8 |
           static_cast<unsigned char>(first[1]);
}

std::uint64_t bytes_of(const FileKey& k) {
    const std::string field = key_size_field(k);
    std::string_view size = field;
    while (!size.empty() && size.front() == ' ') size.remove_prefix(1);
    SizeValue v = size_value(size);
    return v.known ? v.bytes : 0;
}

// The first pass's table: the hash of each distinct file, its two lowest bits
// the times seen (1, or 2 for more). Two files of one hash are told apart
// when the copies are gathered, by their whole keys.
struct SeenTable {
    std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(std::size_t{1} << 16);
    std::size_t used = 0;

    std::size_t place(std::uint64_t h) const {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = static_cast<std::size_t>(h >> 2) & mask;
        while (slots[i] != 0 && (slots[i] >> 2) != (h >> 2)) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<std::uint64_t> old(slots.size() * 2);
        old.swap(slots);
        for (std::uint64_t v : old)
            if (v != 0) slots[place(v)] = v;
    }
    // The times the file was seen before (0, 1, or 2 for more).
    unsigned add(std::uint64_t h) {
        std::size_t i = place(h);
        if (slots[i] == 0) {
            if ((used + 1) * 10 > slots.size() * 7) {
                grow();
                i = place(h);
            }
            slots[i] = (h & ~std::uint64_t{3}) | 1;
            ++used;
            return 0;
        }
        const auto before = static_cast<unsigned>(slots[i] & 3);
        slots[i] = (slots[i] & ~std::uint64_t{3}) | 2;
        return before;
    }
    bool seen_twice(std::uint64_t h) const { return (slots[place(h)] & 3) == 2; }
    // The table is far larger than the caches: its slot is asked for one entry
    // ahead of its use.
    void prefetch(std::uint64_t h) const {
        __builtin_prefetch(&slots[static_cast<std::size_t>(h >> 2) & (slots.size() - 1)]);
    }
};

struct Copy {
    FileKey key;
    std::uint64_t text_at = 0;
    std::uint32_t location_size = 0, date_size = 0;
    std::uint32_t order = 0;  // its place in the batch, which is the repository's order
};

struct Batch {
    unsigned first = 0, last = 0;  // the range of name prefixes
    std::uint64_t copies = 0;
};

std::vector<Batch> batches_for(const std::vector<std::uint64_t>& per_prefix, std::uint64_t batch_entries) {
    std::vector<Batch> out;
    std::uint64_t held = 0;
    for (unsigned p = 0; p < per_prefix.size(); ++p) {
        if (per_prefix[p] == 0) continue;
        if (out.empty() || (held > 0 && held + per_prefix[p] > batch_entries)) {
            out.push_back({p, p});
            held = 0;
        }
        out.back().last = p;
        out.back().copies += per_prefix[p];
        held += per_prefix[p];
    }
    return out;
}

struct Totals {
    std::uint64_t groups = 0, extra = 0, bytes = 0;
};

void print_group(const std::vector<Copy>& copies, std::size_t from, std::size_t to, const std::string& text,
                 bool by_date, Totals& totals) {
    const Copy& first = copies[from];
    std::string_view location(text.data() + first.text_at, first.location_size);
    std::string head(location.substr(location.find_last_of('\\') + 1));
    if (head.size() < 12) head.resize(12, ' ');
    head += ' ';
    head += key_size_field(first.key);
    if (by_date) {
        head += "  ";
        if (first.key.when >> 63) head.append(text, first.text_at + first.location_size, first.date_size);
        else
            head += when_text(first.key.when);
    }
    con_write({cp437_data(head), own_text("\n")});
    for (std::size_t i = from; i < to; ++i)
        con_write({own_text("    "),
                   cp437_data(std::string_view(text.data() + copies[i].text_at, copies[i].location_size)),
                   own_text("\n")});
    ++totals.groups;
    totals.extra += to - from - 1;
    totals.bytes += (to - from - 1) * bytes_of(first.key);
}

}  // namespace

std::uint64_t list_copies(const std::string& repository, std::string_view typed_pattern,
                          const CopiesOptions& options) {
    const EntryPattern pattern = make_entry_pattern(typed_pattern);
    SeenTable seen;
    std::vector<std::uint64_t> per_prefix(std::size_t{1} << 16);
    // A file seen a second time brings its first copy with it.
    auto count = [&](std::uint64_t h, unsigned prefix) {
        if (const unsigned before = seen.add(h); before > 0) per_prefix[prefix] += before == 1 ? 2 : 1;
    };
    bool pending = false;
    std::uint64_t pending_hash = 0;
    unsigned pending_prefix = 0;
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (!entry_pattern_matches(pattern, entry)) return;
        const FileFields row = file_fields(entry, options.by_date);
        if (row.directory) return;
        const FileKey key = key_of(row, options.by_date);
        const std::uint64_t h = hash_of(key);
        seen.prefetch(h);
        if (pending) count(pending_hash, pending_prefix);
        pending = true;
        pending_hash = h;
        pending_prefix = prefix_of(key);
    });
    if (pending) count(pending_hash, pending_prefix);

    Totals totals;
    std::vector<Copy> copies;
    std::string text;
    for (const Batch& batch : batches_for(per_prefix, options.batch_entries)) {
        copies.clear();
        copies.reserve(batch.copies);
        text.clear();
        for_each_entry(repository, [&](const CatalogEntry& entry) {
            // The names outside the batch cost little more than their reading.
            const unsigned prefix = name_prefix(entry);
            if (prefix < batch.first || prefix > batch.last || !entry_pattern_matches(pattern, entry)) return;
            const FileFields row = file_fields(entry, options.by_date);
            if (row.directory) return;
            const FileKey key = key_of(row, options.by_date);
            if (!seen.seen_twice(hash_of(key))) return;
            Copy c{key, text.size()};
            const std::string location = entry_location(entry);
            text += location;
            c.location_size = static_cast<std::uint32_t>(location.size());
            if (options.by_date && (key.when >> 63)) {
                const std::size_t before = text.size();
                text.append(row.date).append(" ").append(row.time);
                c.date_size = static_cast<std::uint32_t>(text.size() - before);
            }
            c.order = static_cast<std::uint32_t>(copies.size());
            copies.push_back(c);
        });
        std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
            return a.key != b.key ? a.key < b.key : a.order < b.order;
        });
        for (std::size_t from = 0, to; from < copies.size(); from = to) {
            for (to = from + 1; to < copies.size() && copies[to].key == copies[from].key; ++to) {}
            if (to - from >= 2) print_group(copies, from, to, text, options.by_date, totals);
        }
    }
    con_printf("%llu groups of copies found; %llu extra copies take %llu bytes.\n",
               static_cast<unsigned long long>(totals.groups), static_cast<unsigned long long>(totals.extra),
               static_cast<unsigned long long>(totals.bytes));
    return totals.groups;
}

std::uint64_t list_only_here(const std::string& repository, const std::string& key) {
    std::unordered_map<FileKey, bool, FileKeyHash> elsewhere;  // its files: seen on another volume
    bool present = false;
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (!entry_matches_volume(entry, key)) return;
        present = true;
        const FileFields row = file_fields(entry, false);
        if (!row.directory) elsewhere.try_emplace(key_of(row, false), false);
    });
    const std::string volume = volume_of(key);
    if (!present) refuse_command(volume + " is not in " + repository + ".");
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (entry_matches_volume(entry, key)) return;
        const FileFields row = file_fields(entry, false);
        if (row.directory) return;
        if (auto at = elsewhere.find(key_of(row, false)); at != elsewhere.end()) at->second = true;
    });
    std::uint64_t found = 0, bytes = 0;
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (!entry_matches_volume(entry, key)) return;
        const FileFields row = file_fields(entry, false);
        if (row.directory) return;
        const FileKey k = key_of(row, false);
        // A file that came in after the first pass is not counted.
        if (auto at = elsewhere.find(k); at == elsewhere.end() || at->second) return;
        print_entry_line(entry);
        ++found;
        bytes += bytes_of(k);
    });
    con_write({own_text(std::to_string(found) + " files found only on "), cp437_data(volume),
               own_text(", " + std::to_string(bytes) + " bytes.\n")});
    return found;
}

}  // namespace wq
