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

struct FileKey {
    std::array<unsigned char, 12> name{};  // folded, blank-filled
    std::array<unsigned char, 7> size{};   // the size field, right-aligned
    std::uint64_t when = 0;                // with the date: when_value, or a hash of what was written

    friend bool operator==(const FileKey&, const FileKey&) = default;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t hash_of(const FileKey& k) {
    std::uint64_t w[3] = {};
    std::memcpy(w, k.name.data(), 12);
    std::memcpy(reinterpret_cast<unsigned char*>(w) + 12, k.size.data(), 7);
    return mix(w[0] ^ mix(w[1] ^ mix(w[2] ^ mix(k.when + 0x9e3779b97f4a7c15ULL))));
}

struct FileKeyHash {
    std::size_t operator()(const FileKey& k) const { return static_cast<std::size_t>(hash_of(k)); }
};

std::uint64_t text_hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

FileKey key_of(const RepositoryRow& row, bool by_date) {
    FileKey k;
    k.name.fill(' ');
    k.size.fill(' ');
    const std::string name = folded_name(row.name);
    std::memcpy(k.name.data(), name.data(), std::min(name.size(), k.name.size()));
    const std::size_t size = std::min(row.size.size(), k.size.size());
    std::memcpy(k.size.data() + k.size.size() - size, row.size.data(), size);
    if (by_date) {
        k.when = when_value(row.date, row.time);
        // A date in no known form is still the same when written the same way.
        if (k.when == 0) k.when = (std::uint64_t{1} << 63) | text_hash(std::string(row.date) + ' ' + std::string(row.time));
    }
    return k;
}

unsigned prefix_of(const FileKey& k) { return static_cast<unsigned>(k.name[0]) << 8 | k.name[1]; }

std::uint64_t bytes_of(const FileKey& k) {
    std::string_view size(reinterpret_cast<const char*>(k.size.data()), k.size.size());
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
};

struct Copy {
    FileKey key;
    std::uint64_t seq = 0;  // its place among the repository's entries
    std::uint32_t text_at = 0;
    std::uint16_t location_size = 0, date_size = 0;
};

struct Batch {
    unsigned first = 0, last = 0;  // the range of name prefixes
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
    head.append(reinterpret_cast<const char*>(first.key.size.data()), first.key.size.size());
    if (by_date) {
        head += "  ";
        if (first.key.when >> 63) head.append(text, first.text_at + first.location_size, first.date_size);
        else
            head += when_text(first.key.when);
    }
    con_write({cp437_data(head), own_text("\n")});
    for (std::size_t i = from; i < to; ++i)
        con_write({own_text("    "), cp437_data(std::string_view(text.data() + copies[i].text_at,
                                                                 copies[i].location_size)),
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
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (!entry_pattern_matches(pattern, entry)) return;
        const RepositoryRow row = row_of(entry);
        if (row.directory) return;
        const FileKey key = key_of(row, options.by_date);
        // A file seen a second time brings its first copy with it.
        if (const unsigned before = seen.add(hash_of(key)); before > 0) per_prefix[prefix_of(key)] += before == 1 ? 2 : 1;
    });

    Totals totals;
    std::vector<Copy> copies;
    std::string text;
    for (const Batch& batch : batches_for(per_prefix, options.batch_entries)) {
        copies.clear();
        text.clear();
        std::uint64_t seq = 0;
        for_each_entry(repository, [&](const CatalogEntry& entry) {
            ++seq;
            if (!entry_pattern_matches(pattern, entry)) return;
            const RepositoryRow row = row_of(entry);
            if (row.directory) return;
            const FileKey key = key_of(row, options.by_date);
            const unsigned prefix = prefix_of(key);
            if (prefix < batch.first || prefix > batch.last || !seen.seen_twice(hash_of(key))) return;
            Copy c{key, seq, static_cast<std::uint32_t>(text.size())};
            const std::string location = entry_location(entry);
            text += location;
            c.location_size = static_cast<std::uint16_t>(location.size());
            if (options.by_date && (key.when >> 63)) {
                const std::size_t before = text.size();
                text.append(row.date).append(" ").append(row.time);
                c.date_size = static_cast<std::uint16_t>(text.size() - before);
            }
            copies.push_back(c);
        });
        std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
            return a.key != b.key ? a.key < b.key : a.seq < b.seq;
        });
        for (std::size_t from = 0, to; from < copies.size(); from = to) {
            for (to = from + 1; to < copies.size() && copies[to].key == copies[from].key; ++to) {
            }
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
        const RepositoryRow row = row_of(entry);
        if (!row.directory) elsewhere.try_emplace(key_of(row, false), false);
    });
    const std::string volume = key.substr(0, key.size() - 1);
    if (!present) fail_with_message(volume + " is not in " + repository + ".");
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (entry_matches_volume(entry, key)) return;
        const RepositoryRow row = row_of(entry);
        if (row.directory) return;
        if (auto at = elsewhere.find(key_of(row, false)); at != elsewhere.end()) at->second = true;
    });
    std::uint64_t found = 0, bytes = 0;
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        if (!entry_matches_volume(entry, key)) return;
        const RepositoryRow row = row_of(entry);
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
