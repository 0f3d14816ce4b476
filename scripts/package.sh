#!/usr/bin/env bash
# Makes the packages of every preset build that scripts/test.sh left in
# build/ (linux, linux-aarch64, linux-armhf: .deb and .tar.gz; windows-x64,
# windows-x86: .zip; macos-x86_64, macos-arm64: .tar.gz), and checks each: that it holds exactly what
# `cmake --install` installs (which the test install-contents checks), the
# Debian package's Architecture and Depends, and that the program in it runs
# (tolvane -h, exit status 0), through qemu or Wine for the cross builds,
# that each Debian package's programs run in a tree of nothing but the
# packages its Depends names (tolvane-batch's libcrypto included),
# that each Linux package holds the serial-port library and that
# TOLVANE_D2XX=serial loads it (under qemu, from the target's multiarch
# libraries: what the Depends names), that it holds the udev rule for FTDI
# adapters, and that man renders the man page.
# The packages stay in build/<preset>/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."

failed=0
fail() { echo "package: $*" >&2; failed=1; }

# check_runs LABEL PROGRAM RUNNER...: PROGRAM -h prints the usage, exit 0,
# and so does tolvane-batch beside it.
check_runs() {
    local label=$1 program=$2 said batch
    shift 2
    if said=$("$@" "$program" -h 2>&1) && grep -q '^Usage: Tolvane' <<<"$said"; then
        echo "$label: tolvane -h runs"
    else
        fail "$label: the packaged program does not run: $(tail -n 3 <<<"$said")"
    fi
    batch=$(dirname "$program")/tolvane-batch${program##*tolvane}
    if said=$("$@" "$batch" -h 2>&1) && grep -q '^Usage: tolvane-batch' <<<"$said"; then
        echo "$label: tolvane-batch -h runs"
    else
        fail "$label: the packaged tolvane-batch does not run: $(tail -n 3 <<<"$said")"
    fi
}

# check_serial LABEL PROGRAM RUNNER...: the serial-port library beside the
# packaged program loads (TOLVANE_D2XX=serial tolvane -s lists the ports,
# none here, rather than "FTD2XX Library Not Found.").
check_serial() {
    local label=$1 program=$2 said
    shift 2
    if said=$(TOLVANE_D2XX=serial "$@" "$program" -s 2>&1) && ! grep -q 'Library Not Found' <<<"$said"; then
        echo "$label: TOLVANE_D2XX=serial tolvane -s runs, its serial-port library loaded"
    else
        fail "$label: the packaged serial-port library does not load: $(tail -n 3 <<<"$said")"
    fi
}

# installed BUILD: the files `cmake --install` puts in place, sorted.
installed() {
    local prefix
    prefix=$(mktemp -d)
    cmake --install "$1" --prefix "$prefix" >/dev/null
    (cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
    rm -rf "$prefix"
}

# check_files LABEL EXPECTED ACTUAL: the two sorted file lists agree, and
# nothing is named like the D2XX library.
check_files() {
    if grep -qi ftd2xx <<<"$3"; then
        fail "$1 holds a D2XX library: $(grep -i ftd2xx <<<"$3")"
    fi
    if [ "$2" != "$3" ]; then
        fail "$1 holds:"$'\n'"$3"$'\n'"expected:"$'\n'"$2"
    fi
}

# check_depends DEB TREE: every library that a binary in TREE (the deb,
# unpacked) needs has its package in the Depends line, and libc6 is asked
# for at least at the highest GLIBC_ version they use. The cross builds'
# Depends is written by hand; this keeps it up with the code.
check_depends() {
    local deb=$1 tree=$2 depends binary library package highest=0 glibc libc
    depends=$(dpkg-deb -f "$deb" Depends)
    while IFS= read -r binary; do
        readelf -h "$binary" >/dev/null 2>&1 || continue
        for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            case "$library" in
            libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | ld-linux*) package=libc6 ;;
            libstdc++.so.6) package=libstdc++6 ;;
            libgcc_s.so.1) package=libgcc-s1 ;;
            libcrypto.so.3 | libssl.so.3) package=libssl3 ;;
            *)  # Debian's rule: libfoo.so.N is in libfooN, libfoo2.so.N in libfoo2-N
                package=${library%%.so*}
                [[ $package == *[0-9] ]] && package+=-
                package+=${library##*.so.}
                package=${package%%.*} ;;
            esac
            grep -qF -- "$package (" <<<"$depends" || grep -qxF -- "$package" <<<"${depends//, /$'\n'}" ||
                fail "$deb: ${binary#"$tree"/} needs $library, Depends has no $package"
        done
        glibc=$(readelf -V "$binary" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
        [ -n "$glibc" ] && dpkg --compare-versions "$glibc" gt "$highest" && highest=$glibc
    done < <(find "$tree" -type f)
    libc=$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$depends")
    dpkg --compare-versions "${libc:-0}" ge "$highest" ||
        fail "$deb: its binaries use GLIBC_$highest, Depends asks for libc6 (>= $libc)"
}

# check_loaded DEB TREE RUNNER...: what the target's loader, run through
# RUNNER, loads for the programs and the serial-port library comes from the
# packages that the Depends names (the cross builds', written by hand).
check_loaded() {
    local deb=$1 tree=$2 named binary interpreter path package faults=0
    shift 2
    named=$(dpkg-deb -f "$deb" Depends | sed 's/ *([^)]*)//g; s/, */\n/g')
    interpreter=$(readelf -l "$tree/usr/bin/tolvane" | sed -n 's/.*interpreter: \(.*\)]/\1/p')
    for binary in "$tree"/usr/bin/tolvane "$tree"/usr/bin/tolvane-batch "$tree"/usr/lib/tolvane/libtolvane-serial.so; do
        [ -f "$binary" ] || continue
        while read -r path; do
            # dpkg knows a file by the name its package gave it (/lib or /usr/lib).
            package=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null || true)
            package=${package%%:*}
            if [ -z "$package" ]; then
                fail "$deb: ${binary#"$tree"/} loads $path, which no package holds"; faults=1
            elif ! grep -qxF -- "$package" <<<"$named"; then
                fail "$deb: ${binary#"$tree"/} loads $path from $package, which the Depends does not name"; faults=1
            fi
        done < <("$@" "$interpreter" --list "$binary" | sed -n 's/.* => \(\/[^ ]*\) .*/\1/p')
    done
    [ $faults -eq 1 ] || echo "$deb: the programs and the serial-port library load only what its Depends names"
}

# closure ARCHITECTURE PACKAGE...: the packages named and all they depend
# on, as this host has them installed (the first installed of each "a | b").
closure() {
    local architecture=$1 name next
    shift
    local -A seen=()
    local queue=("$@")
    while [ ${#queue[@]} -gt 0 ]; do
        name=${queue[0]}
        queue=("${queue[@]:1}")
        [ -n "${seen[$name]:-}" ] && continue
        seen[$name]=1
        echo "$name"
        while read -r next; do
            [ -n "$next" ] && queue+=("$next")
        done < <(dpkg-query -W -f='${Pre-Depends}, ${Depends}\n' "$name" 2>/dev/null |
            tr ',' '\n' | sed 's/([^)]*)//g; s/:any//g' | while read -r choice; do
                for alternative in ${choice//|/ }; do
                    candidate=$alternative
                    dpkg-query -W -f='${Status}' "$candidate:$architecture" 2>/dev/null | grep -q ' installed$' &&
                        { echo "$candidate:$architecture"; break; }
                    dpkg-query -W -f='${Status}' "$candidate" 2>/dev/null | grep -q ' installed$' &&
                        { echo "$candidate"; break; }
                done
            done)
    done
}

# check_clean_root DEB ARCHITECTURE [QEMU]: the package unpacked in a tree
# that holds nothing but the packages its Depends names (and theirs), as a
# fresh system would; in it both programs run and tolvane-batch sums an
# image with the libcrypto it loads (--report). Natively through chroot,
# a cross build through QEMU with the tree as its root.
check_clean_root() {
    local deb=$1 architecture=$2 qemu=${3:-} root named package said image
    root=$(mktemp -d)
    named=$(dpkg-deb -f "$deb" Depends | sed 's/ *([^)]*)//g; s/, */\n/g' | sed "s/\$/:$architecture/")
    # The host's merged /usr (/lib, /bin as links), then each file in its
    # folder's real place, so that every name of it resolves as here.
    for link in bin lib lib32 lib64 libx32 sbin; do
        if [ -L "/$link" ]; then ln -s "$(readlink "/$link")" "$root/$link"; fi
    done
    # shellcheck disable=SC2086
    for package in $(closure "$architecture" $named); do
        dpkg -L "$package" 2>/dev/null | while read -r path; do
            if [ -f "$path" ] || [ -L "$path" ]; then
                [ -d "$path" ] && continue
                folder=$(readlink -f "$(dirname "$path")")
                mkdir -p "$root$folder"
                cp -a "$path" "$root$folder/" 2>/dev/null || true
            fi
        done
    done
    dpkg-deb -x "$deb" "$root"
    mkdir -p "$root/tmp"
    printf '\0\0\0\10body' >"$root/image.bin"
    local run=(chroot "$root")
    if [ -n "$qemu" ]; then
        # QEMU falls back to the host's own files where the tree has none,
        # and this host has the target's multiarch libraries: in a mount
        # namespace of its own, the tree's library folders cover the host's.
        # (Never the host's own, which QEMU itself runs on.)
        local binds="" folder own
        own=$(dpkg-architecture -qDEB_BUILD_MULTIARCH 2>/dev/null || gcc -dumpmachine)
        for folder in "$root"/usr/lib/*-linux-gnu*; do
            [ "${folder##*/}" != "$own" ] && [ -d "/usr/lib/${folder##*/}" ] &&
                binds+="mount --bind '$folder' '/usr/lib/${folder##*/}' && "
        done
        run=(unshare -m sh -c "${binds}exec \"\$0\" \"\$@\"" "$qemu" -L "$root")
    fi
    local at=""
    [ -z "$qemu" ] || at=$root
    if said=$("${run[@]}" "$at/usr/bin/tolvane" -h 2>&1) && grep -q '^Usage: Tolvane' <<<"$said" &&
        said=$("${run[@]}" "$at/usr/bin/tolvane-batch" --version 2>&1) && grep -q '^tolvane-batch, Version' <<<"$said"; then
        echo "$deb: both programs run in a tree of its Depends alone"
    else
        fail "$deb: in a tree of its Depends alone: $(tail -n 3 <<<"$said")"
    fi
    # No adapter there (exit 1), but the image summed first: not "SHA-256 failed" (exit 2).
    said=$(cd "$root" && "${run[@]}" "$at/usr/bin/tolvane-batch" -w "$at/image.bin" --report "$at/report.jsonl" 2>&1) || true
    if grep -q 'SHA-256\|cannot be written\|no board was touched' <<<"$said"; then
        fail "$deb: tolvane-batch cannot sum in a tree of its Depends alone: $(tail -n 3 <<<"$said")"
    else
        echo "$deb: tolvane-batch loads libcrypto from its Depends"
    fi
    rm -rf "$root"
}

# linux_leg PRESET ARCHITECTURE RUNNER...
linux_leg() {
    local preset=$1 architecture=$2 build=build/$1
    shift 2
    [ -x "$build/tolvane" ] || { echo "$preset: not built, no packages"; return 0; }
    cmake --build "$build" >/dev/null  # up to date with the sources first
    (cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
    local deb tgz work
    deb=$(ls "$build"/packages/tolvane_*_"$architecture".deb)
    tgz=$(ls "$build"/packages/tolvane-*.tar.gz)
    work=$(mktemp -d)

    local expected
    expected=$(installed "$build")
    # Every Linux package holds the serial-port library (libserialport is
    # installed for each architecture by scripts/setup.sh --platforms).
    grep -qx 'lib/tolvane/libtolvane-serial.so' <<<"$expected" ||
        fail "$preset: no lib/tolvane/libtolvane-serial.so (was libserialport-dev:$architecture installed when it was configured?)"
    # And the udev rule for FTDI adapters, where udev looks for a package's.
    grep -qx 'lib/udev/rules.d/70-tolvane-ftdi.rules' <<<"$expected" ||
        fail "$preset: no lib/udev/rules.d/70-tolvane-ftdi.rules"

    dpkg-deb -x "$deb" "$work/deb"
    check_files "$deb" "$expected" "$(cd "$work/deb/usr" && find . -type f | sed 's|^\./||' | sort)"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "$deb: Architecture is not $architecture"
    grep -q 'libc6 (>= ' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "$deb: no Depends on libc6"
    check_depends "$deb" "$work/deb"
    echo "$deb: Architecture $(dpkg-deb -f "$deb" Architecture), Depends $(dpkg-deb -f "$deb" Depends)"
    check_runs "$deb" "$work/deb/usr/bin/tolvane" "$@"
    check_serial "$deb" "$work/deb/usr/bin/tolvane" "$@"
    [ $# -eq 0 ] || check_loaded "$deb" "$work/deb" "$@"
    check_clean_root "$deb" "$architecture" "${1:-}"
    local page
    for page in "$work"/deb/usr/share/man/man1/tolvane.1.gz "$work"/deb/usr/share/man/man1/tolvane-batch.1.gz; do
        if [ -f "$page" ] && command -v man >/dev/null 2>&1; then
            if MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME'; then
                echo "$deb: man -l renders ${page##*/}"
            else
                fail "$deb: man -l does not render $page"
            fi
        fi
    done

    mkdir "$work/tgz"
    tar -xzf "$tgz" -C "$work/tgz" --strip-components=1
    check_files "$tgz" "$expected" "$(cd "$work/tgz" && find . -type f | sed 's|^\./||' | sort)"
    check_runs "$tgz" "$work/tgz/bin/tolvane" "$@"
    check_serial "$tgz" "$work/tgz/bin/tolvane" "$@"
    rm -rf "$work"
}

# windows_leg PRESET
windows_leg() {
    local preset=$1 build=build/$1
    [ -f "$build/tolvane.exe" ] || { echo "$preset: not built, no packages"; return 0; }
    cmake --build "$build" >/dev/null
    (cd "$build" && cpack -G ZIP >/dev/null)
    local zip work
    zip=$(ls "$build"/packages/tolvane-*-"$preset".zip)
    work=$(mktemp -d)
    (cd "$work" && cmake -E tar xf "$OLDPWD/$zip")
    check_files "$zip" "$(installed "$build")" \
        "$(cd "$work"/tolvane-* && find . -type f | sed 's|^\./||' | sort)"
    if command -v wine >/dev/null 2>&1; then
        check_runs "$zip" "$(echo "$work"/tolvane-*/tolvane.exe)" \
            cmake/toolchains/wine-run.sh "$PWD/$build/wine-prefix"
        # TOLVANE_D2XX=serial finds tolvane-serial.dll beside the program:
        # the scan runs (it lists whatever COM ports Wine has).
        local said
        if said=$(TOLVANE_D2XX=serial cmake/toolchains/wine-run.sh "$PWD/$build/wine-prefix" \
            "$(echo "$work"/tolvane-*/tolvane.exe)" -s 2>&1); then
            echo "$zip: TOLVANE_D2XX=serial loads tolvane-serial.dll"
        else
            fail "$zip: TOLVANE_D2XX=serial does not load the serial library: $(tail -n 3 <<<"$said")"
        fi
    fi
    rm -rf "$work"
}

# macos_leg ARCHITECTURE: the .tar.gz of a macOS build, never published:
# nothing here runs it. CPack strips the libraries; the program stays
# unstripped, since llvm-strip refuses Apple's strip -u -r.
macos_leg() {
    local preset=macos-$1 build=build/macos-$1
    [ -f "$build/tolvane" ] || { echo "$preset: not built, no packages"; return 0; }
    cmake --build "$build" >/dev/null
    (cd "$build" && cpack -G TGZ 2>&1 >/dev/null | grep -v "llvm-strip.*unknown argument '-u'" >&2 || true)
    local tgz work
    tgz=$(ls "$build"/packages/tolvane-*-darwin-"$1".tar.gz)
    work=$(mktemp -d)
    tar -xzf "$tgz" -C "$work" --strip-components=1
    check_files "$tgz" "$(installed "$build")" "$(cd "$work" && find . -type f | sed 's|^\./||' | sort)"
    if python3 scripts/check-macos.py "$work" "$1" >/dev/null; then
        echo "$tgz: holds $(cd "$work" && find . -type f | wc -l) files; Mach-O checks passed"
    else
        fail "$tgz: its binaries fail the Mach-O checks"
    fi
    rm -rf "$work"
}

linux_leg linux "$(dpkg --print-architecture)"
linux_leg linux-aarch64 arm64 qemu-aarch64 -L /
linux_leg linux-armhf armhf qemu-arm -L /
windows_leg windows-x64
windows_leg windows-x86
macos_leg x86_64
macos_leg arm64

[ "$failed" -eq 0 ] || exit 1
echo "package: all packages made and checked"
