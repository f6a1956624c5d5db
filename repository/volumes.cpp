// wqbk l: what a repository holds, volume by volume, in one pass. The volumes
// are few beside the entries: a table of them, the last one found kept at hand
// since entries of one volume mostly stand together.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/catalog.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/export_text.h"
#include "repository/across.h"
#include "repository/wqbk.h"

namespace wq {

namespace {

struct VolumeCount {
    std::string name;  // as the repository first spells it, without its colon
    std::uint64_t entries = 0, files = 0, directories = 0, bytes = 0;
    std::uint64_t newest = 0;  // when_value of its newest file, 0 when none is dated
};

void count_entry(VolumeCount& v, const RepositoryRow& row) {
    ++v.entries;
    if (row.directory) {
        ++v.directories;
        return;
    }
    ++v.files;
    if (SizeValue size = size_value(row.size); size.known) v.bytes += size.bytes;
    if (std::uint64_t when = when_value(row.date, row.time); when > v.newest) v.newest = when;
}

std::string number(std::uint64_t n) { return std::to_string(n); }

constexpr int kNameColumns = 12;

void print_row(std::string_view label, const VolumeCount& v) {
    char figures[96];
    std::snprintf(figures, sizeof figures, "%9s %9s %9s %15s  ", number(v.entries).c_str(),
                  number(v.files).c_str(), number(v.directories).c_str(), number(v.bytes).c_str());
    std::string name(label);
    if (name.size() < kNameColumns) name.resize(kNameColumns, ' ');
    const std::string newest = v.newest ? when_text(v.newest) : "-";
    con_write({cp437_data(name), own_text(figures), own_text(newest), own_text("\n")});
}

void print_json(const VolumeCount& v, std::size_t volumes, bool total) {
    std::string line = "{";
    if (total) line += "\"volumes\":" + number(volumes);
    else {
        line += "\"volume\":";
        append_json_string(line, cp437_as_utf8(v.name));
    }
    line += ",\"entries\":" + number(v.entries) + ",\"files\":" + number(v.files) +
            ",\"directories\":" + number(v.directories) + ",\"bytes\":" + number(v.bytes) + ",\"newest\":";
    line += v.newest ? "\"" + when_text(v.newest) + "\"" : "null";
    line += "}";
    con_write({host_name(line), own_text("\n")});
}

}  // namespace

void list_volumes(const std::string& repository, bool json) {
    std::vector<VolumeCount> volumes;
    std::unordered_map<std::string, std::size_t> by_name;  // folded name: its place in volumes
    std::string last_key;                                  // the key field of the last entry, as written
    std::size_t last = 0;
    for_each_entry(repository, [&](const CatalogEntry& entry) {
        const RepositoryRow row = row_of(entry);
        if (volumes.empty() || row.volume != last_key) {
            auto [at, fresh] = by_name.try_emplace(folded_name(row.volume), volumes.size());
            if (fresh) volumes.push_back({std::string(row.volume)});
            last = at->second;
            last_key.assign(row.volume);
        }
        count_entry(volumes[last], row);
    });
    VolumeCount total;
    for (const VolumeCount& v : volumes) {
        total.entries += v.entries;
        total.files += v.files;
        total.directories += v.directories;
        total.bytes += v.bytes;
        if (v.newest > total.newest) total.newest = v.newest;
    }
    if (json) {
        for (const VolumeCount& v : volumes) print_json(v, 0, false);
        print_json(total, volumes.size(), true);
        return;
    }
    char head[128];
    std::snprintf(head, sizeof head, "%-*s%9s %9s %9s %15s  %s\n", kNameColumns, "Volume", "Entries", "Files",
                  "Dirs", "Bytes", "Newest file");
    con_write(head);
    for (const VolumeCount& v : volumes) print_row(v.name, v);
    print_row(number(volumes.size()) + (volumes.size() == 1 ? " volume" : " volumes"), total);
}

}  // namespace wq
