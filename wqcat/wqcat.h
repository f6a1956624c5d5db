#pragma once
// The cataloguer: one walk of a directory tree, writing the volume catalog.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include <sys/types.h>

#include "common/disk_image.h"
#include "common/replace.h"

namespace wq {

// The catalog on its way to its file: nothing under the catalog's name changes
// until finish_catalog puts the complete catalog in place.
struct CatalogOutput {
    std::string path;  // VOLNAME.WQ as the user is told of it
    Replacement file;
    WriteBatch
        batch;  // entries not yet written, each line ended by "\n"; a failure keeps the catalog out of place
};

// False (errno set) when the catalog may not or cannot be replaced.
bool begin_catalog(CatalogOutput& out, const std::string& path);
void add_entry(CatalogOutput& out, const std::string& line1, const std::string& line2, const std::string& line3);
// False when the catalog could not be written; the old one (if any) is then as it was.
// With owner_only, the catalog may be read by its owner only.
bool finish_catalog(CatalogOutput& out, bool owner_only = false);

struct CatalogWalk {
    CatalogOutput out;
    std::uint64_t entries = 0;
    std::uint64_t left_out = 0;    // names that are not 8.3
    bool incomplete = false;       // a directory could not be read
    std::string root_dir;          // the tree's root as the walk names it
    bool root_unreadable = false;  // nothing of the tree could be read
    bool show_count = false;       // a running count, on a terminal
    bool diz = false;              // an archive without a comment takes its FILE_ID.DIZ's
    bool show_left_out = false;    // --left-out: each name left out, with its reason
    char separator = '/';          // the one the directory argument uses
    bool one_file_system = false;  // -x: no directory of another file system
    dev_t root_device = 0;
    bool private_names = false;  // a directory others may not read was catalogued
    // Every directory catalogued, so that no link leads the walk round in a loop
    // or through one directory twice.
    std::set<std::pair<dev_t, ino_t>> visited;
    // The catalog's own old file, when it lies in the tree: never catalogued, so
    // that a run over the same tree always gives the same catalog.
    bool catalog_in_tree = false;
    std::pair<dev_t, ino_t> catalog_dir{};
    std::string catalog_name;
};

// Catalogues the tree at the DOS path dos_root (the user's argument).
void catalog_tree(CatalogWalk& walk, const std::string& dos_root);

// Catalogues the tree that an opened disk image holds.
void catalog_image(CatalogWalk& walk, DiskImage& image);

}  // namespace wq
