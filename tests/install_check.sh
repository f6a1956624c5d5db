#!/bin/sh
# cmake --install puts every tool in place under both its names, with its man
# page, wherever the prefix given at install time says; and none of the tools
# installed has the test hooks (the variables they read are not even named).
set -eu
cmake=$1
build=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage "$cmake" --install "$build" --prefix /opt/wq >/dev/null
bin=$stage/opt/wq/bin
status=0
for tool in wqn wqbk wqed txt2wqn dn2wqn diz2wqn wqcat wqn2txt wqmv wqcp wqrm; do
  upper=$(echo "$tool" | tr a-z A-Z)
  [ -x "$bin/$tool" ] || { echo "missing $bin/$tool"; status=1; }
  [ "$(readlink "$bin/$upper" 2>/dev/null)" = "$tool" ] || { echo "no link $bin/$upper -> $tool"; status=1; }
  [ -f "$stage/opt/wq/share/man/man1/$tool.1" ] || { echo "no man page for $tool"; status=1; }
  if grep -q WQ_TEST_ "$bin/$tool"; then echo "$tool installed with the test hooks"; status=1; fi
done
[ -f "$stage/opt/wq/share/man/man5/wq-formats.5" ] || { echo "no man page of the file formats"; status=1; }
exit $status
