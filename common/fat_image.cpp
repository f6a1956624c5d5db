/*
 * Reads FAT12, FAT16 and FAT32 volumes out of a disk image and reports the damage it meets.
 * open_fat must come first: it finds the volume, at the image's start or through a partition
 * table, and fills FatVolume with the layout and a decoded copy of the FAT. Directory and file
 * calls then walk cluster chains in that copy and read the data from the image. The walks share
 * marks kept in FatVolume, for loops and for chains that cross, so even reading changes it. Damage
 * is appended to the caller's list, and a directory is still parsed as far as it could be read.
 */
#include "common/fat_image.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace wq {

namespace {

constexpr std::size_t kBootSector = 512;
// This and kBad lie above the 28 bits a FAT32 entry can hold, so no cluster number is mistaken for
// them.
constexpr std::uint32_t kEnd = 0xFFFFFFFF;  // a decoded end of chain
constexpr std::uint32_t kBad = 0xFFFFFFFE;  // a decoded bad cluster
constexpr std::uint32_t kFirstCluster = 2;
constexpr std::size_t kMbrTable = 446;
constexpr std::size_t kMbrEntry = 16;
constexpr std::array<std::uint8_t, 12> kFatPartitionTypes = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E,
                                                             0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E};
constexpr char kNoLabel[] = "NO NAME";

// Built byte by byte, low byte first, so neither alignment nor the host's byte order matters.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Beyond means the range does not fit in the image and nothing was read; Failed means the read
// itself broke off.
enum class Read { Ok, Beyond, Failed };

// Exactly n bytes at an offset of the image, never past its end.
Read read_at(const FatVolume& v, std::uint64_t offset, void* buf, std::size_t n) {
    // Compared by subtraction, after offset is known to be in range, because offset + n could wrap
    // round.
    if (offset > v.image_size || n > v.image_size - offset) return Read::Beyond;
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = pread(v.fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means the file ended before image_size; going on would loop for ever.
        if (got <= 0) return Read::Failed;
        done += static_cast<std::size_t>(got);
    }
    return Read::Ok;
}

std::string trimmed(const unsigned char* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4.
bool power_of_two(unsigned n) { return n != 0 && (n & (n - 1)) == 0; }

// The first look at a sector: does it start like a boot sector with a BPB?
bool looks_like_boot_sector(const unsigned char* s) {
    bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
    std::uint16_t bps = u16(s + 11);
    return jump && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096);
}

// Checks the BPB at `start` and lays the volume out; false with the field out of range.
bool lay_out(FatVolume& v, const unsigned char* s, std::string& why) {
    const std::uint32_t bps = u16(s + 11);
    const unsigned spc = s[13];
    const std::uint32_t reserved = u16(s + 14);
    const unsigned fats = s[16];
    const std::uint32_t root_entries = u16(s + 17);
    // A 16-bit count of zero means that the 32-bit field holds the number; the FAT size below
    // follows the same rule.
    const std::uint32_t total = u16(s + 19) ? u16(s + 19) : u32(s + 32);
    const unsigned media = s[21];
    const std::uint32_t fat16_size = u16(s + 22);
    const std::uint32_t fat_size = fat16_size ? fat16_size : u32(s + 36);
    // Comes before the divisions below: it admits only sector sizes from 512 to 4096, so bps
    // cannot be zero there.
    if (!looks_like_boot_sector(s)) return why = "bytes per sector", false;
    if (!power_of_two(spc) || spc > 128) return why = "sectors per cluster", false;
    if (reserved == 0) return why = "reserved sectors", false;
    if (fats == 0) return why = "number of FATs", false;
    if (media != 0xF0 && media < 0xF8) return why = "media byte", false;
    if (total == 0) return why = "total sectors", false;
    if (fat_size == 0) return why = "sectors per FAT", false;
    // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, 14 sectors of 512.
    const std::uint64_t root_sectors = (std::uint64_t{root_entries} * kFatDirEntry + bps - 1) / bps;
    const std::uint64_t meta = reserved + std::uint64_t{fats} * fat_size + root_sectors;
    // Keeps the subtraction on the next line from wrapping.
    if (meta >= total) return why = "total sectors", false;
    const std::uint64_t clusters = (total - meta) / spc;
    if (clusters == 0) return why = "total sectors", false;
    // The cluster count alone decides the type, whatever the boot sector's text says: 4084
    // clusters make FAT12, 4085 FAT16 and 65525 FAT32.
    v.bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (v.bits == 32) {
        // FAT32 keeps its FAT size in the 32-bit field and its root directory in a cluster chain,
        // so both older fields must be zero.
        if (fat16_size != 0 || root_entries != 0) return why = "sectors per FAT", false;
        v.root_cluster = u32(s + 44) & 0x0FFFFFFF;
        // Clusters are numbered from 2, so the last valid number is clusters + 1.
        if (v.root_cluster < kFirstCluster || v.root_cluster >= clusters + kFirstCluster)
            return why = "root directory cluster", false;
    } else if (root_entries == 0) {
        return why = "root directory entries", false;
    }
    // A FAT may be longer than its clusters need, never shorter.
    const std::uint64_t fat_bytes = std::uint64_t{fat_size} * bps;
    // Counted in bits because a FAT12 entry is a byte and a half. A floppy with 2847 clusters
    // needs 2849 entries; its 9 sectors of 512 bytes hold 36864 / 12 = 3072.
    if (fat_bytes * 8 / v.bits < clusters + kFirstCluster) return why = "sectors per FAT", false;
    v.sector_bytes = bps;
    v.cluster_bytes = bps * spc;
    v.clusters = static_cast<std::uint32_t>(clusters);
    v.root_entries = root_entries;
    // This and data_offset count from the volume's start, not the image's; readers add v.start.
    v.root_offset = (reserved + std::uint64_t{fats} * fat_size) * bps;
    v.data_offset = meta * bps;
    // The extended fields sit further on in FAT32. The byte five before the label must be 0x29,
    // the mark that a label is present.
    const unsigned label_at = v.bits == 32 ? 71 : 43;
    if (s[label_at - 5] == 0x29) {
        std::string label = trimmed(s + label_at, 11);
        if (label != kNoLabel) v.label = label;
    }
    return true;
}

// Unpacks the first FAT into one 32-bit value per cluster, indexed by cluster number, with the end
// and bad marks of all three widths made the same. Needs the layout from lay_out.
bool decode_fat(FatVolume& v, std::uint64_t fat_offset, std::string& why) {
    const std::uint64_t entries = std::uint64_t{v.clusters} + kFirstCluster;
    // FAT12 rounds up to a whole byte: 2849 entries take (8547 + 1) / 2 = 4274 bytes.
    const std::uint64_t bytes = v.bits == 12 ? (entries * 3 + 1) / 2 : entries * (v.bits / 8);
    std::vector<unsigned char> raw;
    if (v.start + fat_offset > v.image_size || bytes > v.image_size - v.start - fat_offset)
        return why = "the FAT lies beyond the end of the image", false;
    raw.resize(bytes + 1);
    Read r = read_at(v, v.start + fat_offset, raw.data(), bytes);
    if (r != Read::Ok) return why = "the FAT cannot be read", false;
    v.fat.resize(entries);
    // Every value from here up ends a chain, and the one just below marks a bad cluster: 0xFF8 and
    // 0xFF7 in FAT12.
    const std::uint32_t end_from = v.bits == 12 ? 0xFF8 : v.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    for (std::uint64_t n = 0; n < entries; ++n) {
        std::uint32_t value;
        if (v.bits == 12) {
            // Two FAT12 entries share three bytes. With 03 40 00 at byte 3, entry 2 reads 0x4003
            // and keeps the low 12 bits, 3; entry 3 reads 0x0040 from byte 4 and keeps the high 12
            // bits, 4.
            std::uint16_t pair = u16(raw.data() + n + n / 2);
            value = n & 1 ? pair >> 4 : pair & 0xFFF;
        } else if (v.bits == 16) {
            value = u16(raw.data() + n * 2);
        } else {
            // The top four bits are reserved and not part of the cluster number.
            value = u32(raw.data() + n * 4) & 0x0FFFFFFF;
        }
        v.fat[n] = value >= end_from ? kEnd : value == end_from - 1 ? kBad : value;
    }
    v.seen.assign(entries, 0);
    // Zero means unclaimed; follow_chain hands out ids from 1.
    v.owner.assign(entries, 0);
    return true;
}

// Opens the volume that begins at start. The order matters: lay_out sets the width, cluster count
// and sector size that the later checks and decode_fat use.
FatOpen open_at(FatVolume& v, std::uint64_t start, std::string& why) {
    unsigned char s[kBootSector];
    v.start = start;
    if (read_at(v, start, s, sizeof s) != Read::Ok) return why = "boot sector", FatOpen::Damaged;
    if (!lay_out(v, s, why)) return FatOpen::Damaged;
    // The boot sector was read at start, so start is within the image and the subtraction cannot
    // wrap.
    if (v.bits != 32 && v.root_offset + std::uint64_t{v.root_entries} * kFatDirEntry > v.image_size - start)
        return why = "the root directory lies beyond the end of the image", FatOpen::Damaged;
    // The first FAT follows directly after the reserved sectors.
    if (!decode_fat(v, u16(s + 14) * std::uint64_t{v.sector_bytes}, why)) return FatOpen::Damaged;
    return FatOpen::Ok;
}

bool is_fat_partition_type(std::uint8_t type) {
    return std::find(kFatPartitionTypes.begin(), kFatPartitionTypes.end(), type) != kFatPartitionTypes.end();
}

// A new pass over the clusters, for the loop check.
void begin_pass(FatVolume& v) {
    // A cluster counts as seen when its mark equals the current pass, so the table need not be
    // cleared for each chain. When the counter wraps to 0, old marks could match again, so they
    // are cleared then.
    if (++v.pass == 0) {
        std::fill(v.seen.begin(), v.seen.end(), 0);
        v.pass = 1;
    }
}

void damaged(std::vector<FatDamage>& damage, const std::string& path, std::string what) {
    damage.push_back({path, std::move(what)});
}

// The clusters of a chain, at most `most` of them (more is damage `too_long`).
bool follow_chain(FatVolume& v, std::uint32_t start, std::uint64_t most, const char* too_long, bool claim,
                  const std::string& path, std::vector<std::uint32_t>& chain, std::vector<FatDamage>& damage) {
    // On damage the result is false, but chain keeps the clusters gathered before the break, and
    // callers rely on that.
    begin_pass(v);
    std::uint32_t id = 0;
    if (claim && v.claim_chains) {
        // The id is the path's index plus one. Each claiming walk takes a new id, so while
        // claim_chains is on, claiming the same chain a second time is reported as crossing the
        // first.
        v.owner_path.push_back(path);
        id = static_cast<std::uint32_t>(v.owner_path.size());
    }
    for (std::uint32_t c = start;;) {
        // Must precede every table access below, since c comes from the image and may be any
        // number.
        if (c < kFirstCluster || c >= v.fat.size())
            return damaged(damage, path, "cluster chain leaves the file system"), false;
        // In a chain 5, 6, 5 the third step finds 5 already marked in this pass, which is what
        // ends the walk.
        if (v.seen[c] == v.pass) return damaged(damage, path, "cluster chain loops"), false;
        v.seen[c] = v.pass;
        if (id != 0) {
            if (v.owner[c] != 0 && v.owner[c] != id)
                return damaged(damage, path, "cluster chain crosses that of " + v.owner_path[v.owner[c] - 1]),
                       false;
            v.owner[c] = id;
        }
        // Tested before the cluster is added, so a chain of exactly `most` clusters is accepted
        // and one more is damage.
        if (chain.size() >= most) return damaged(damage, path, too_long), false;
        chain.push_back(c);
        std::uint32_t next = v.fat[c];
        if (next == kEnd) return true;
        if (next == kBad) return damaged(damage, path, "cluster chain runs into a bad cluster"), false;
        if (next == 0) return damaged(damage, path, "cluster chain runs into a free cluster"), false;
        c = next;
    }
}

std::uint64_t cluster_offset(const FatVolume& v, std::uint32_t c) {
    // Cluster 2 is the first in the data area: with clusters of 1024 bytes, cluster 5 lies 3072
    // bytes into it.
    return v.start + v.data_offset + std::uint64_t{c - kFirstCluster} * v.cluster_bytes;
}

// Gathers the chain's bytes up to limit. After a failed read, bytes still includes the space for
// that cluster, zero where nothing arrived, which parse_directory takes as the directory's end.
bool read_clusters(FatVolume& v, const std::vector<std::uint32_t>& chain, std::uint64_t limit,
                   const std::string& path, std::string& bytes, std::vector<FatDamage>& damage) {
    bytes.clear();
    for (std::uint32_t c : chain) {
        if (bytes.size() >= limit) break;
        // The last piece is cut to the limit: 2500 bytes from clusters of 1024 are read as 1024,
        // 1024 and 452.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(v.cluster_bytes, limit - bytes.size()));
        std::size_t at = bytes.size();
        bytes.resize(at + n);
        switch (read_at(v, cluster_offset(v, c), bytes.data() + at, n)) {
        case Read::Ok: break;
        case Read::Beyond: return damaged(damage, path, "lies beyond the end of the image"), false;
        case Read::Failed: return damaged(damage, path, "cannot be read from the image"), false;
        }
    }
    return true;
}

std::uint8_t short_name_checksum(const unsigned char* name) {
    std::uint8_t sum = 0;
    // Turns the sum right by one bit, then adds the next byte, keeping eight bits: 0x01 turns into
    // 0x80 before the addition.
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Expects a code point that is no surrogate; spelled sees to that. U+00E9 becomes C3 A9.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The long name that a run of long-name entries spells, gathered as they come
// (last part first); it belongs to the short entry after them when the run is
// whole and its checksum is that entry's.
struct LongName {
    // In reading order, although the entries arrive last part first: sequence number 1 goes to
    // index 0.
    std::vector<std::array<std::uint16_t, 13>> parts;
    std::uint8_t checksum = 0;
    unsigned expected = 0;  // the next sequence number, counting down to 0
    bool valid = false;
};

void take_long_entry(LongName& ln, const unsigned char* e) {
    unsigned seq = e[0] & 0x1F;
    // This bit marks the entry stored first, which has the highest number. It starts a new run and
    // drops an unfinished one: a name of 20 units comes as 0x42, then 0x01.
    if (e[0] & 0x40) {
        ln = LongName{};
        if (seq == 0) return;
        ln.parts.resize(seq);
        ln.checksum = e[13];
        ln.expected = seq;
        ln.valid = true;
    }
    // A number out of turn or another checksum spoils the run, and later parts are ignored until a
    // new run starts.
    if (!ln.valid || seq != ln.expected || e[13] != ln.checksum) {
        ln.valid = false;
        return;
    }
    auto& part = ln.parts[seq - 1];
    // The 13 units lie in three groups, around the attribute, checksum and cluster fields.
    static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) part[i] = u16(e + kAt[i]);
    --ln.expected;
}

std::string spelled(const LongName& ln) {
    std::string out;
    std::vector<std::uint16_t> units;
    for (const auto& part : ln.parts) units.insert(units.end(), part.begin(), part.end());
    // A name that fills its last part has no terminating zero; find then returns the end and all
    // units stay.
    units.resize(std::find(units.begin(), units.end(), 0) - units.begin());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A surrogate pair becomes one code point, and ++i consumes its second half: D83D DE00
        // gives U+1F600. A half without its partner becomes U+FFFD below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        put_utf8(out, c);
    }
    return out;
}

std::vector<FatEntry> parse_directory(FatVolume& v, const std::string& bytes, bool root) {
    std::vector<FatEntry> entries;
    LongName ln;
    for (std::size_t at = 0; at + kFatDirEntry <= bytes.size(); at += kFatDirEntry) {
        const auto* e = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        if (e[0] == 0x00) break;  // the end of the directory
        if (e[0] == 0xE5) {       // deleted
            // A long name must stand directly before its short entry, so a deleted entry in
            // between breaks the run.
            ln.valid = false;
            continue;
        }
        const std::uint8_t attr = e[11];
        // Tested before the volume label, because long-name entries carry the volume bit as well.
        if ((attr & 0x3F) == kFatAttrLongName) {
            take_long_entry(ln, e);
            continue;
        }
        // The checksum ties the long name to this entry; a run left behind by a tool that changed
        // only the short name does not match. It is taken over the raw bytes, before 0x05 is
        // replaced below.
        const bool whole_long_name = ln.valid && ln.expected == 0 && ln.checksum == short_name_checksum(e);
        ln.valid = false;
        if (attr & kFatAttrVolume) {
            if (root && !(attr & kFatAttrDirectory) && v.root_label.empty()) v.root_label = trimmed(e, 11);
            continue;
        }
        unsigned char base[8];
        std::memcpy(base, e, 8);
        if (base[0] == 0x05) base[0] = 0xE5;  // a name that starts with the byte that marks deletion
        FatEntry f;
        f.name = trimmed(base, 8);
        std::string ext = trimmed(e + 8, 3);
        // These point to the directory itself and its parent; following them would send a walk of
        // the tree round in circles.
        if (f.name == "." || f.name == "..") continue;
        if (!ext.empty()) f.name += "." + ext;
        if (whole_long_name) f.long_name = spelled(ln);
        f.attributes = attr;
        // The high half of the cluster number is used only in FAT32; in the other types those
        // bytes are ignored. High 1 and low 2 give cluster 65538.
        f.first_cluster = (v.bits == 32 ? std::uint32_t{u16(e + 20)} << 16 : 0) | u16(e + 26);
        f.size = is_fat_directory(f) ? 0 : u32(e + 28);
        f.time = u16(e + 22);
        f.date = u16(e + 24);
        entries.push_back(std::move(f));
    }
    return entries;
}

}  // namespace

// Partition 0 tries the image as one volume, then the first partition of a FAT type; another
// number picks that table entry, counted from 1. Earlier contents of v are dropped, and v keeps fd
// for later reads, so fd must stay open as long as v is used.
FatOpen open_fat(FatVolume& v, int fd, std::uint64_t image_size, unsigned partition, std::string& why) {
    v = FatVolume{};
    v.fd = fd;
    v.image_size = image_size;
    unsigned char s[kBootSector];
    switch (read_at(v, 0, s, sizeof s)) {
    case Read::Ok: break;
    // An image shorter than one sector; why is left as it was.
    case Read::Beyond: return FatOpen::NotFat;
    case Read::Failed: return FatOpen::Unreadable;
    }
    // The other file systems of the same boot sector's shape are no FAT to check.
    const std::pair<const char*, const char*> others[] = {{"EXFAT   ", "exFAT"}, {"NTFS    ", "NTFS"}};
    // Comes before the BPB test, since an NTFS boot sector has a valid jump and sector size and
    // would be reported as a damaged FAT.
    for (const auto& [id, name] : others)
        if (partition == 0 && std::memcmp(s + 3, id, 8) == 0) {
            why = std::string(name) + " file system";
            return FatOpen::NotFat;
        }
    if (partition == 0 && looks_like_boot_sector(s)) return open_at(v, 0, why);
    // A partition table: the signature, four entries whose status is 0 or 0x80, and
    // at least one partition.
    bool table = s[510] == 0x55 && s[511] == 0xAA;
    bool any = false;
    for (std::size_t i = 0; i < kMbrPartitions; ++i) {
        std::uint8_t status = s[kMbrTable + i * kMbrEntry];
        // One status byte out of range rejects the whole table, as boot code or data can end in
        // the same signature.
        if (status != 0 && status != 0x80) table = false;
        if (s[kMbrTable + i * kMbrEntry + 4] != 0) any = true;
    }
    table = table && any;
    if (!table) {
        // A boot sector's jump in front of a BPB out of range is a damaged FAT file system.
        bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
        if (partition == 0 && jump) return open_at(v, 0, why);
        if (partition != 0) why = "no partition table";
        return FatOpen::NotFat;
    }
    for (std::size_t i = 0; i < kMbrPartitions; ++i) {
        const unsigned char* p = s + kMbrTable + i * kMbrEntry;
        std::uint8_t type = p[4];
        // A partition asked for by number is tried whatever its type. The first match settles the
        // result, even when it is damaged; later partitions are not tried.
        if (partition != 0 ? i + 1 != partition : !is_fat_partition_type(type)) continue;
        // Reached only for a partition asked for by number whose entry is empty; it ends in the
        // message after the loop.
        if (type == 0) break;
        // Table entries count sectors of 512 bytes whatever the volume's own sector size: sector
        // 2048 is byte 1048576.
        std::uint64_t start = std::uint64_t{u32(p + 8)} * kBootSector;
        std::string what;
        FatOpen r = open_at(v, start, what);
        if (r != FatOpen::Ok) why = "partition " + std::to_string(i + 1) + ": " + what;
        return r;
    }
    why = partition != 0 ? "no partition " + std::to_string(partition) : "no FAT partition";
    return FatOpen::NotFat;
}

std::vector<FatEntry> read_fat_directory(FatVolume& v, const FatEntry* dir, const std::string& dir_path,
                                         std::vector<FatDamage>& damage) {
    std::string bytes;
    // A null dir means the root, which in FAT12 and FAT16 is a fixed area outside the clusters,
    // with no chain to follow.
    const bool fixed_root = dir == nullptr && v.bits != 32;
    if (fixed_root) {
        bytes.resize(std::size_t{v.root_entries} * kFatDirEntry);
        if (read_at(v, v.start + v.root_offset, bytes.data(), bytes.size()) != Read::Ok) {
            damaged(damage, dir_path, "cannot be read from the image");
            return {};
        }
        return parse_directory(v, bytes, true);
    }
    const std::uint32_t start = dir ? dir->first_cluster : v.root_cluster;
    if (start == 0) {
        damaged(damage, dir_path, "directory has no clusters");
        return {};
    }
    std::vector<std::uint32_t> chain;
    // Rounded up, so a last cluster that is only partly needed is still allowed.
    const std::uint64_t most = (std::uint64_t{kFatMaxDirEntries} * kFatDirEntry + v.cluster_bytes - 1) /
                               v.cluster_bytes;
    // What was read before a break in the chain is still the directory's.
    follow_chain(v, start, most, "directory never ends", true, dir_path, chain, damage);
    // No byte limit: a directory entry gives no usable size, so the contents end at a zero entry
    // or with the chain.
    read_clusters(v, chain, UINT64_MAX, dir_path, bytes, damage);
    return parse_directory(v, bytes, dir == nullptr);
}

// Checks the chain against the stored size without reading any data. A chain longer than the size
// needs is accepted, and an empty file that has a cluster still gets its chain walked.
bool check_fat_file(FatVolume& v, const FatEntry& file, const std::string& path, std::vector<FatDamage>& damage) {
    const std::uint64_t needed = (std::uint64_t{file.size} + v.cluster_bytes - 1) / v.cluster_bytes;
    if (file.first_cluster == 0) {
        if (needed == 0) return true;
        return damaged(damage, path, "cluster chain ends before the file's size"), false;
    }
    std::vector<std::uint32_t> chain;
    // Room for the chain the size calls for, grown only when it is longer (damage).
    chain.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(needed, v.fat.size())));
    // No limit is needed: the loop check lets each cluster in once, so the walk ends within the
    // size of the table.
    if (!follow_chain(v, file.first_cluster, UINT64_MAX, "", true, path, chain, damage)) return false;
    if (chain.size() < needed) return damaged(damage, path, "cluster chain ends before the file's size"), false;
    return true;
}

// Reads at most limit bytes from the file's start. It does not claim clusters, so a file can be
// read after check_fat_file without seeming to cross itself.
bool read_fat_file(FatVolume& v, const FatEntry& file, std::uint64_t limit, const std::string& path,
                   std::string& bytes, std::vector<FatDamage>& damage) {
    bytes.clear();
    const std::uint64_t want = std::min<std::uint64_t>(limit, file.size);
    if (want == 0) return true;
    const std::uint64_t needed = (want + v.cluster_bytes - 1) / v.cluster_bytes;
    std::vector<std::uint32_t> chain;
    if (file.first_cluster == 0) return damaged(damage, path, "cluster chain ends before the file's size"), false;
    // Only the clusters that hold the bytes wanted; the whole chain is checked apart.
    std::vector<FatDamage> beyond;
    // A file longer than the part wanted makes this false as well. For 2500 bytes in clusters of
    // 1024, a chain of four stops at the fourth with three gathered, which is enough, so the
    // damage in `beyond` is dropped.
    bool whole = follow_chain(v, file.first_cluster, needed, "", false, path, chain, beyond);
    if (!whole && chain.size() < needed) {
        damage.insert(damage.end(), beyond.begin(), beyond.end());
        return false;
    }
    // Reached with too few clusters only when the chain ended properly but too early, which
    // follow_chain does not count as damage.
    if (chain.size() < needed) return damaged(damage, path, "cluster chain ends before the file's size"), false;
    return read_clusters(v, chain, want, path, bytes, damage);
}

}  // namespace wq
