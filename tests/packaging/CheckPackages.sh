#!/usr/bin/env bash
# Checks that every system file a build used comes from a package that
# scripts/install-deps.sh installs: a machine with only the listed groups
# must build and run the same. Run on a finished Ninja build:
#   CheckPackages.sh <source dir> <build dir> [ninja]
# - the programs users run (everything outside tests/ and fuzz/): every
#   system header their objects include, every system file the build rules
#   of the stub and selfbuild-make name and the linker reads for them, and
#   the programs the demo runs must come from the groups the demo installs
#   (build, display);
# - the tests: every header their objects include and the programs and
#   sources they use must come from the groups of the full test run (all).
# "Come from" means: owned (dpkg -S) by a listed package or by a package one
# of them depends on (Depends, Pre-Depends; Recommends are not counted, as
# they need not be installed).
# SELFBUILD_PACKAGES_LEAVE_OUT: packages to take off the list, to see the
# check fail the way a missing package would make it.
set -euo pipefail

source=$(realpath "$1")
build=$(realpath "$2")
ninja=${3:-ninja}
installDeps=$source/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

leaveOut=" ${SELFBUILD_PACKAGES_LEAVE_OUT:-} "
listed() {
  bash "$installDeps" --list "$@" | sed 's/:.*//' | while read -r p; do
    case "$leaveOut" in *" $p "*) ;; *) echo "$p" ;; esac
  done
}
listed build display >"$work/product.list"
listed all >"$work/all.list"

# Installed packages, what they provide and what they depend on, with
# architecture qualifiers and versions dropped.
dpkg-query -W -f='${db:Status-Abbrev}\t${binary:Package}\t${Provides}\t${Pre-Depends}, ${Depends}\n' \
  | awk -F'\t' '$1 ~ /^ii/ { print $2 "\t" $3 "\t" $4 }' \
  | sed -E 's/:[a-z0-9-]+//g; s/\([^)]*\)//g; s/ //g' >"$work/installed"

# The installed packages a list needs: the list and what it depends on, and
# every installed provider of a virtual name.
closure() {
  awk -F'\t' -v list="$1" '
    NR == FNR {
      installed[$1] = 1
      depends[$1] = $3
      n = split($2, provided, ",")
      for (i = 1; i <= n; i++) if (provided[i] != "") providers[provided[i]] = providers[provided[i]] " " $1
      next
    }
    END {
      while ((getline name < list) > 0) queue[++tail] = name
      while (head < tail) {
        name = queue[++head]
        if (name in seen) continue
        seen[name] = 1
        if (!(name in installed)) {
          # A virtual name: its installed providers.
          n = split(providers[name], via, " ")
          for (i = 1; i <= n; i++) queue[++tail] = via[i]
          continue
        }
        print name
        # Of alternatives, the first one installed, which is the one apt
        # installs on a machine that has none of them.
        n = split(depends[name], groups, ",")
        for (i = 1; i <= n; i++) {
          m = split(groups[i], alternatives, "|")
          for (j = 1; j <= m; j++) {
            if (alternatives[j] in installed || providers[alternatives[j]] != "") {
              queue[++tail] = alternatives[j]
              break
            }
          }
        }
      }
    }' "$work/installed"
}
closure "$work/product.list" | sort -u >"$work/product.closure"
closure "$work/all.list" | sort -u >"$work/all.closure"
if [ ! -s "$work/all.closure" ]; then
  echo "None of the listed packages is installed: run bash scripts/install-deps.sh all first."
  exit 1
fi

# --- The files used, by scope: "product" or "all" ---
: >"$work/used"
use() { # scope, files on standard input
  while read -r file; do
    [ -n "$file" ] && printf '%s\t%s\n' "$1" "$file"
  done >>"$work/used"
}

# Headers, from the dependencies the compiler recorded for every object.
"$ninja" -C "$build" -t deps >"$work/deps"
grep -q '^src/stub/CMakeFiles/selfbuild-stub.dir/.*#deps' "$work/deps" || {
  echo "No recorded dependencies for the stub in $build: build it first."
  exit 1
}
awk -v source="$source/" -v build="$build/" '
  /^[^ ].*#deps/ { scope = ($1 ~ /^(tests|fuzz)\//) ? "all" : "product"; next }
  /^    \// {
    file = $1
    if (index(file, source) == 1 || index(file, build) == 1) next
    print scope "\t" file
  }' "$work/deps" >>"$work/used"

# System files the build rules name as inputs (static libraries, libraries
# that the build reads or links by path): those of the programs users get,
# and those of everything else.
for program in selfbuild-stub selfbuild-make; do
  "$ninja" -C "$build" -t inputs "bin/$program"
done | grep '^/' | grep -v -e "^$source/" -e "^$build/" | use product || true
"$ninja" -C "$build" -t inputs all | grep '^/' | grep -v -e "^$source/" -e "^$build/" | use all || true

# Files the linker reads for the programs users get, from a trace of their
# link commands run again into a scratch file.
for program in selfbuild-stub selfbuild-make; do
  command=$("$ninja" -C "$build" -t commands "bin/$program" | tail -n 1 \
    | awk -v out="-o bin/$program " 'BEGIN { FS = " && " } { for (i = 1; i <= NF; i++) if (index($i, out)) print $i }')
  if [ -z "$command" ]; then
    echo "No link command for bin/$program in $build."
    exit 1
  fi
  command=${command/-o bin\/$program /-o $work/linked }
  (cd "$build" && sh -c "$command -Wl,--trace") >"$work/trace" 2>&1 || {
    echo "Linking $program again failed:"
    cat "$work/trace"
    exit 1
  }
  grep '^/' "$work/trace" | use product
done

# Programs and sources used outside the compiler: what the demo runs, and
# what the tests run or build from.
for program in cmake ninja c++ Xvfb openbox xdotool import; do
  command -v "$program" || echo "/missing/program/$program"
done | use product
# The face the windows are laid out for.
echo /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf | use product
for program in clang++ debootstrap wineserver i686-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++-win32 \
               i686-w64-mingw32-windres x86_64-w64-mingw32-windres lintian help2man dpkg-shlibdeps; do
  command -v "$program" || echo "/missing/program/$program"
done | use all
printf '%s\n' /usr/lib/wine/wine64 /usr/lib/wine/wine /usr/src/googletest/googletest/CMakeLists.txt | use all

# --- Who owns each file ---
# Every spelling dpkg may know a file by, with or without /usr (the package
# lists predate the merged /usr): first as used, and only when no package
# owns that, with links resolved (/usr/bin/c++ is a link that the
# alternatives system made). A link a -dev package holds counts as that
# package's, not as the library package's that holds its target.
# One spelling per file: ".." taken out, links kept.
paste <(cut -f1 "$work/used") <(cut -f2 "$work/used" | xargs -d '\n' realpath -m -s) | sort -u >"$work/used.plain"
mv "$work/used.plain" "$work/used"
cut -f2 "$work/used" | sort -u >"$work/files"
while read -r file; do
  tier=1
  for name in "$(realpath -m -s "$file")" "$(realpath -m "$file")"; do
    printf '%s\t%s\t%s\n' "$file" "$tier" "$name"
    case "$name" in
      /usr/lib/* | /usr/lib64/* | /usr/bin/* | /usr/sbin/*) printf '%s\t%s\t%s\n' "$file" "$tier" "${name#/usr}" ;;
      /lib/* | /lib64/* | /bin/* | /sbin/*) printf '%s\t%s\t%s\n' "$file" "$tier" "/usr$name" ;;
    esac
    tier=2
  done
done <"$work/files" | sort -u >"$work/spellings"
cut -f3 "$work/spellings" | sort -u | xargs -d '\n' dpkg-query -S 2>/dev/null \
  | grep -v '^diversion ' | sed -E 's/^(.*): (\/.*)$/\2\t\1/' >"$work/owners" || true

awk -F'\t' -v product="$work/product.closure" -v all="$work/all.closure" -v owners="$work/owners" \
    -v spellings="$work/spellings" '
  BEGIN {
    while ((getline p < product) > 0) inProduct[p] = 1
    while ((getline p < all) > 0) inAll[p] = 1
    while ((getline line < owners) > 0) {
      split(line, f, "\t")
      gsub(/:[a-z0-9-]+/, "", f[2])
      owner[f[1]] = f[2]
    }
    while ((getline line < spellings) > 0) {
      split(line, f, "\t")
      if (f[3] in owner) {
        key = f[1] SUBSEP f[2]
        found[key] = found[key] (found[key] == "" ? "" : ", ") owner[f[3]]
      }
    }
    for (key in found) {
      split(key, k, SUBSEP)
      if (k[2] == 1 || !((k[1] SUBSEP 1) in found)) owns[k[1]] = found[key]
    }
  }
  {
    scope = $1; file = $2
    if (file ~ /^\/missing\/program\//) {
      sub(/^\/missing\/program\//, "", file)
      printf "%s: not installed (%s)\n", file, scope == "product" ? "the demo runs it" : "the tests run it"
      bad++
      next
    }
    if (!(file in owns)) {
      printf "%s: belongs to no Debian package\n", file
      bad++
      next
    }
    n = split(owns[file], packages, ", ")
    ok = 0
    for (i = 1; i <= n; i++) if (scope == "product" ? (packages[i] in inProduct) : (packages[i] in inAll)) ok = 1
    if (!ok) {
      key = owns[file] SUBSEP scope
      if (!(key in first)) first[key] = file
      count[key]++
      bad++
    }
    checked++
  }
  END {
    for (key in first) {
      split(key, k, SUBSEP)
      # Said once: missing from the groups of the demo.
      if (k[2] == "all" && ((k[1] SUBSEP "product") in first)) continue
      more = count[key] > 1 ? sprintf(" and %d more files", count[key] - 1) : ""
      printf "%s: not in the %s of scripts/install-deps.sh, nor needed by a package there; the build uses its %s%s\n",
             k[1], k[2] == "product" ? "groups build and display" : "groups", first[key], more
    }
    if (bad) {
      printf "%d of the files this build used come from no listed package: add the package to its group in scripts/install-deps.sh\n", bad
      exit 1
    }
    printf "All %d system files this build used come from packages of scripts/install-deps.sh.\n", checked
  }' "$work/used"
