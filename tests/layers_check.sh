#!/bin/sh
# The layers of common/ as the README states them, held by the includes: a file
# of common/ includes only headers of its own layer or of those below it, and a
# tool's folder includes common/ and its own headers, never another tool's.
#   layers_check.sh SOURCE_DIR
set -eu
src=$1
status=0

# The layer of each module of common/, lowest first.
layer_of() {
  case $1 in
    env | paths | cp437 | fault | hooks_off | break_signals) echo 1 ;;               # base
    place | files | stream_access | stream_io | file_names | temp_files | replace | dirlock | append_journal | dirsearch) echo 2 ;; # files
    comment_store | catalog | export_text | archive | diz | fat_image | disk_image) echo 3 ;; # formats
    console | keyboard | breaks | speaker | terminal | line_editor) echo 4 ;;        # terminal
    cli | exit | reports) echo 5 ;;                                                  # frame
    *) echo 0 ;;
  esac
}

for f in "$src"/common/*.cpp "$src"/common/*.h; do
  case $f in *_test.cpp) continue ;; esac
  base=$(basename "$f"); mod=${base%.*}
  own=$(layer_of "$mod")
  if [ "$own" = 0 ]; then
    echo "common/$base: in no layer; give it one here and in the README"
    status=1
    continue
  fi
  for inc in $(sed -n 's|^#include "common/\([a-z_0-9]*\)\.h".*|\1|p' "$f"); do
    [ "$inc" = "$mod" ] && continue
    theirs=$(layer_of "$inc")
    if [ "$theirs" -gt "$own" ]; then
      echo "common/$base (layer $own) includes common/$inc.h (layer $theirs)"
      status=1
    fi
  done
done

tools="lister repository catedit importers wqcat"
for dir in $tools; do
  for other in $tools; do
    [ "$dir" = "$other" ] && continue
    if grep -ln "^#include \"$other/" "$src/$dir"/*.cpp "$src/$dir"/*.h 2>/dev/null; then
      echo "$dir/ includes headers of $other/"
      status=1
    fi
  done
done
exit $status
