#include "common/console.h"
#include "common/dirsearch.h"
#include "common/exit.h"
#include "lister/lister.h"
#include "lister/paging.h"

namespace wq {

void lister_abort(Lister& l) {
    free_store(l.store);
    con_write("\n");
    exit_program(1);
}

void lister_stop(Lister& l) {
    free_store(l.store);
    con_write("\n");
    exit_program(0);
}

std::string search_pattern(const Lister& l) { return merge_path(l.parts); }

namespace {

std::string display_name(const DirEntry& e) {
    return e.attrib == kAttrDirectory ? to_upper_ascii(e.name) : to_lower_ascii(e.name);
}

void print_entry(Lister& l, const DirEntry& e, const std::string& comment) {
    std::string name = display_name(e);
    if (!l.image_info) {
        con_printf("%-12s  %s\n", name.c_str(), comment.c_str());
        return;
    }
    bool dir = e.attrib == kAttrDirectory;
    std::string size = dir ? "DIR " : size_text(e.size);
    std::string image = dir ? std::string(13, ' ') : image_field(l, e);
    con_printf("%-12s  %4s  %-13s  %.44s\n", name.c_str(), size.c_str(), image.c_str(),
               comment.c_str());
}

}  // namespace

int list_directory(Lister& l) {
    load_store(l.store, l.parts.drive, l.parts.dir);
    int count = 0;
    Paging paging;
    prepare_paging(paging, l);
    DirEntry e;
    DirSearch search;
    for (int found = find_first(search_pattern(l), kMaskFilesAndDirs, e, search); found == 0;
         found = find_next(e, search)) {
        print_entry(l, e, lookup_comment(l.store, e.name, false).value_or(""));
        paging_step(l, paging);
        ++count;
    }
    con_printf("              %d files found.", count);
    final_wait(paging);
    con_write("\n");
    free_store(l.store);
    return 0;
}

}  // namespace wq
