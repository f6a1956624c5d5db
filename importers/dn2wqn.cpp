// dn2wqn: turns a directory's DIRNOTES.DN into its INFO.WQN, replacing any old one.
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/comment_store.h"
#include "common/console.h"
#include "common/dirlock.h"
#include "common/disk_image.h"
#include "common/exit.h"
#include "common/paths.h"
#include "common/reports.h"
#include "importers/foreign_file.h"
#include "importers/target.h"

namespace wq {

namespace {

constexpr const char* kUsage = "\nUsage: DN2WQN path\n";

// Its banner has no blank line behind it.
constexpr ToolIdentity kTool{"DN2WQN", kUsage, "", "", false};

bool convert(const char* arg) {
    std::string path = arg;
    if (names_image_place(path)) {
        con_err_write(path + ": disk images are read only; DN2WQN writes nothing into them.\n");
        return false;
    }
    PathParts target;
    if (split_path(path, target) & kTooLong) {
        report_path_too_long(path.size());
        return false;
    }
    split_path(as_directory_path(path), target);
    CommentFileRun file;  // one run at a time rewrites a directory's comments
    hold_comment_file(file, target.drive, target.dir);
    std::vector<unsigned char> content;
    return load_foreign_file(target, content) && write_converted_file(file, target, content);
}

int dn2wqn_main(int argc, char** argv) {
    if (!start_run(argc, argv, kTool, 1)) return 1;
    bool done = convert(argv[1]);
    if (done) con_write("Successful operation.\n");
    else
        con_msg("Unsuccessful operation.\n");
    return done ? 0 : 1;
}

}  // namespace

}  // namespace wq

int main(int c, char** v) { return wq::run_tool(wq::dn2wqn_main, c, v); }
