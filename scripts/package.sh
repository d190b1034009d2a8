#!/usr/bin/env bash
# Builds the Debian packages of the agents into build-package/ with
# dpkg-buildpackage (debhelper; the install rules are packaging/CMakeLists.txt)
# from a copy of this tree, then checks them with lintian: an error fails.
# The -dbgsym packages of the debugging symbols go to build-package/debug/.
#   --keep-build   keeps the copy of the tree and its build folder in
#                  build-package/src/ (to check the built programs and run
#                  their tests afterwards); it goes by default
set -euo pipefail
cd "$(dirname "$0")/.."

keep_build=0
for argument in "$@"; do
  case $argument in
    --keep-build) keep_build=1 ;;
    *) echo "package: unknown argument $argument" >&2; exit 2 ;;
  esac
done

out=${QV_PACKAGE_DIR:-build-package}
version=$(dpkg-parsechangelog -S Version)
source_dir=$out/src/quorvane-$version

rm -rf "$out"
mkdir -p "$source_dir" "$out/debug"
# The tree without version control and build folders (build-package among them).
tar -c --exclude=./.git --exclude='./build*' . | tar -x -C "$source_dir"

(cd "$source_dir" && dpkg-buildpackage -b -us -uc -j"$(nproc)")

mv "$out"/src/*-dbgsym_*.deb "$out/debug/" 2>/dev/null || true
mv "$out"/src/*.deb "$out/"
mv "$out"/src/*.changes "$out"/src/*.buildinfo "$out/debug/"
((keep_build)) || rm -rf "$out/src"

ls -l "$out"/*.deb
lintian --fail-on error --display-info --info "$out"/*.deb
