#!/bin/sh
# Installs the build into a fresh prefix, checks what the shared library
# exports, then builds and runs tests/install/host.cpp against the installed
# copy twice: through pkg-config and through find_package, and the README's
# example program through pkg-config. Then packs the build as a Debian
# package, checks what it declares and holds, and builds and runs the
# example against the package's files.
#
# usage: run_install_test.sh BUILD_DIR CMAKE CPACK CXX SANITIZE(ON|OFF)
set -eu

build_dir=$1
cmake_command=$2
cpack_command=$3
cxx=$4
sanitize=$5
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
example=$source_dir/examples/host_example.cpp

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
prefix=$work/prefix

fail() {
    echo "install test: $*" >&2
    exit 1
}

# The sanitizer runtime must come first in a process, so a host of a
# sanitized library is built with the same flags.
host_flags=""
if [ "$sanitize" = ON ]; then
    host_flags="-fsanitize=address,undefined"
fi

"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

libdir=$(dirname "$(find "$prefix" -name 'libtavrinscript.so.1' | head -n 1)")
[ -n "$libdir" ] && [ -f "$libdir/libtavrinscript.so.1" ] || fail "libtavrinscript.so.1 not installed"
library=$libdir/libtavrinscript.so.1

soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = libtavrinscript.so.1 ] || fail "SONAME is '$soname', expected libtavrinscript.so.1"

# Every exported name must be declared TAVRIN_API in an installed header
# (standard library instantiations aside): internal helpers stay hidden.
headers=$prefix/include/tavrinscript
grep -ho 'TAVRIN_API[^;{(]*' "$headers"/*.h |
    sed -e 's/TAVRIN_API//' -e 's/ : .*//' -e 's/[[:space:]]*$//' -e 's/ final$//' -e 's/.*[^A-Za-z0-9_]//' |
    sort -u >"$work/public-names"
# Standard library instantiations are recognised by their mangled names (a
# demangled template name starts with its return type).
nm -D --defined-only "$library" | awk '{ print $3 }' |
    grep -v -E -e '^_Z(GV|T[VIS])?Z?N?[VKR]*(St|9__gnu_cxx|10__cxxabiv1)' -e '^_(init|fini)$' |
    c++filt |
    sed -e 's/^\(vtable\|typeinfo\|typeinfo name\|VTT\|construction vtable\) for //' \
        -e 's/^\(non-virtual\|virtual\) thunk to //' -e 's/^tavrin:://' -e 's/^\([A-Za-z0-9_]*\).*/\1/' |
    sort -u >"$work/exported-names"
unexpected=$(comm -23 "$work/exported-names" "$work/public-names")
[ -z "$unexpected" ] || fail "exported but not public: $(echo $unexpected)"
grep -qx TavrinCreateInstance "$work/exported-names" || fail "TavrinCreateInstance is not exported"

# 1. pkg-config, run with the prefix on the library path.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs tavrinscript) || fail "pkg-config does not know tavrinscript"
# shellcheck disable=SC2086
case " $flags " in *" -std="*) fail "the pkg-config flags fix the host's C++ standard: $flags" ;; esac
# The host's own include folder comes after the package's, so a header of the
# package with a generic name would shadow the host's Codec.h.
# shellcheck disable=SC2086
"$cxx" -std=c++23 -pthread $host_flags "$here/host.cpp" $flags -I"$here/host_include" -o "$work/host-pkgconfig" ||
    fail "host does not build with pkg-config"
mkdir "$work/run-pkgconfig"
LD_LIBRARY_PATH="$libdir" "$work/host-pkgconfig" "$work/run-pkgconfig" || fail "host built with pkg-config failed"

# The README's example program, as a host copies it: the README shows the
# file itself, and the program writes, reads and runs a script and reports
# the failure of its second run with the line and the database's text.
awk '/^## Using the library/ { section = 1; next }
     section && /^## / { exit }
     section && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source_dir/README.md" >"$work/readme-example.cpp"
cmp -s "$work/readme-example.cpp" "$example" ||
    fail "README's \"Using the library\" does not show examples/host_example.cpp as it is"

# Builds the example with the pkg-config flags of the .pc file in $1 and
# runs it with the library folder $2, in the folder $3.
build_and_run_example() {
    example_flags=$(PKG_CONFIG_PATH="$1" pkg-config --cflags --libs tavrinscript) ||
        fail "pkg-config does not know tavrinscript in $1"
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 -Wall -Wextra -Werror $host_flags "$example" $example_flags -o "$3/host_example" ||
        fail "the example does not build against $1"
    LD_LIBRARY_PATH="$2" "$3/host_example" "$3/shop" >"$3/output" || {
        cat "$3/output" >&2
        fail "the example built against $1 failed"
    }
    grep -q '^second run: line 5: ' "$3/output" && grep -q 'the database said: UNIQUE constraint failed: item.id' "$3/output" || {
        cat "$3/output" >&2
        fail "the example does not report the failing line and the database's text"
    }
}
mkdir "$work/run-example"
build_and_run_example "$libdir/pkgconfig" "$libdir" "$work/run-example"

# A host's own function of a library function's name does not replace the
# library's in the library's calls to itself.
# shellcheck disable=SC2086
"$cxx" -rdynamic $host_flags "$here/interpose_host.cpp" $flags -o "$work/interpose-host" ||
    fail "the interposing host does not build"
LD_LIBRARY_PATH="$libdir" "$work/interpose-host" "$work" || fail "a host's own Base64Encode replaced the library's"

# 2. find_package, run through the build tree's rpath alone.
mkdir "$work/project"
cp -r "$here/host.cpp" "$here/host_include" "$work/project/"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(TavrinHost LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(TavrinScript 1 REQUIRED CONFIG)
find_package(Threads REQUIRED)
add_executable(host host.cpp)
target_include_directories(host PRIVATE host_include)
target_link_libraries(host PRIVATE TavrinScript::TavrinScript Threads::Threads)
CMAKE
"$cmake_command" -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$host_flags" >"$work/project.log" 2>&1 ||
    { cat "$work/project.log" >&2; fail "find_package(TavrinScript) failed"; }
"$cmake_command" --build "$work/project/build" >>"$work/project.log" 2>&1 ||
    { cat "$work/project.log" >&2; fail "host does not build with find_package"; }
resolved=$(env -u LD_LIBRARY_PATH ldd "$work/project/build/host" | sed -n 's/.*libtavrinscript.so.1 => \([^ ]*\).*/\1/p')
[ "$(dirname "$resolved")" = "$libdir" ] || fail "host resolves the library to '$resolved', not into the prefix"
mkdir "$work/run-cmake"
env -u LD_LIBRARY_PATH "$work/project/build/host" "$work/run-cmake" || fail "host built with find_package failed"

# 3. The Debian package. It declares the shared libraries it needs (a fresh
# machine's apt fetches them), and holds the library, the headers, the CMake
# and pkg-config files, the tool, the manual page and the completion.
"$cpack_command" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$work"/deb/tavrinscript_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no tavrinscript_*.deb"
package=$1
depends=$(dpkg-deb --field "$package" Depends)
for library in libc6 libstdc++6 libssl3 libsqlite3-0 libpq5 libzstd1; do
    case ", $depends" in *", $library "*) ;; *) fail "the package does not depend on $library: $depends" ;; esac
done
dpkg-deb --contents "$package" | awk '{ print $6 }' >"$work/deb-contents"
for file in ./usr/lib/libtavrinscript.so.1 ./usr/include/tavrinscript/TavrinScript.h \
    ./usr/lib/pkgconfig/tavrinscript.pc ./usr/lib/cmake/TavrinScript/TavrinScriptConfig.cmake \
    ./usr/bin/tavrin ./usr/share/man/man1/tavrin.1 ./usr/share/bash-completion/completions/tavrin; do
    grep -qx "$file" "$work/deb-contents" || fail "the package does not hold $file"
done
# apt accepts the package and finds its dependencies (a simulation: nothing
# on this machine changes).
if command -v apt-get >/dev/null; then
    apt-get install --simulate -o Debug::NoLocking=1 "$package" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log" >&2; fail "apt cannot install the package"; }
fi
# The package's files, unpacked where they would go below /usr, build and
# run the example; the tool finds the package's library beside it.
dpkg-deb -x "$package" "$work/root"
mkdir "$work/run-deb"
build_and_run_example "$work/root/usr/lib/pkgconfig" "$work/root/usr/lib" "$work/run-deb"
tool_library=$(env -u LD_LIBRARY_PATH ldd "$work/root/usr/bin/tavrin" | sed -n 's/.*libtavrinscript.so.1 => \([^ ]*\).*/\1/p')
[ "$tool_library" = "$work/root/usr/bin/../lib/libtavrinscript.so.1" ] ||
    fail "the packaged tool resolves the library to '$tool_library', not to the package's"
env -u LD_LIBRARY_PATH "$work/root/usr/bin/tavrin" --version >/dev/null || fail "the packaged tool does not run"

echo "install test: passed"
