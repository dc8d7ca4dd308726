#!/bin/sh
# Signed Windows sets end to end: a certificate made here with openssl, sets
# made by the Linux selfbuild-make for the Windows stub and signed with
# osslsigncode (by --sign-command, and afterwards with the checksum file
# renewed by hand as the README shows), checked by osslsigncode, rebuilt
# byte for byte by selfbuild-join and by the stub under Wine; signatures
# that do not end the file, and signing commands that fail or change the
# data, refused with their messages.
#   SignedSets.sh <native bin> <stub.exe> <folder> [<wine-run.sh>]
# Without wine-run.sh (a stub built without its options) the stub's own
# rebuild is left out.
set -eu
bin=$1 stub=$2 dir=$3 winerun=${4:-}
make=$bin/selfbuild-make
join=$bin/selfbuild-join

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# Runs a command that must end with the given status and say text on
# standard error (or standard output).
expect() {
  status=$1 text=$2
  shift 2
  set +e
  output=$("$@" 2>&1)
  got=$?
  set -e
  [ "$got" = "$status" ] || fail "$* ended with $got, not $status: $output"
  case $output in *"$text"*) ;; *) fail "$* did not say \"$text\": $output" ;; esac
}
# The Windows path of a file here, for the stub under Wine.
windows() { printf 'Z:%s' "$1" | tr / '\\'; }

rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 \
  -subj "/CN=Self-Build Test Sender" 2>/dev/null
export CERT="$dir/cert.pem" KEY="$dir/key.pem"
head -c 300001 /dev/urandom >original.bin

# The signing command finds the file in "$1"; the folder's name holds a
# quote and a space, which must reach osslsigncode as they are.
sign='osslsigncode sign -certs "$CERT" -key "$KEY" -n Photos -in "$1" -out "$1.signed" >/dev/null && mv "$1.signed" "$1"'
set1="$dir/it's signed"
"$make" original.bin -o "$set1/Photos.exe" --stub "$stub" --pieces 3 --file-name photos.bin -q --sign-command "$sign"
osslsigncode verify -CAfile cert.pem -in "$set1/Photos.exe" >verify.log 2>&1 || fail "osslsigncode verify: $(cat verify.log)"
# osslsigncode wrote a new file, moved over the one made: still a program.
[ -x "$set1/Photos.exe" ] || fail "the signed self-build file is not executable"
expect 0 "Signature:" "$join" "$set1/Photos.exe" --info
expect 0 "checksums match" "$join" "$set1/Photos.exe" --check
"$join" "$set1/Photos.exe" -o "$dir/out1" -q
cmp original.bin "$dir/out1/photos.bin"

# The whole file in the self-build file: no piece file to move bytes to, so
# signing pads it, and the header's size tells the padding from the data.
whole="$dir/whole"
"$make" original.bin -o "$whole/Photos.exe" --stub "$stub" --file-name photos.bin -q --sign-command "$sign"
[ $(( ($(wc -c <"$stub") + 445 + 300001) % 8 )) != 0 ] || fail "the whole-file set needs no padding: test nothing"
expect 0 "checksums match" "$join" "$whole/Photos.exe" --check
"$join" "$whole/Photos.exe" -o "$dir/out-whole" -q
cmp original.bin "$dir/out-whole/photos.bin"

# Signed after it was made: the checksum file lists the unsigned file until
# its line is renewed.
set2="$dir/afterwards"
"$make" original.bin -o "$set2/Photos.exe" --stub "$stub" --piece-size 100000 --file-name photos.bin -q
cd "$set2"
osslsigncode sign -certs "$CERT" -key "$KEY" -in Photos.exe -out Photos.signed.exe >/dev/null
mv Photos.signed.exe Photos.exe
expect 3 "Photos.exe does not match its checksum in" "$join" Photos.exe --check
# The README's renewal, word for word.
line=$(sha256sum Photos.exe)
sed -i "s/^[0-9a-f]\{64\}  Photos\.exe\$/$line/" Photos.sha256
cd "$dir"
osslsigncode verify -CAfile cert.pem -in "$set2/Photos.exe" >verify.log 2>&1 || fail "osslsigncode verify: $(cat verify.log)"
expect 0 "checksums match" "$join" "$set2/Photos.exe" --check
"$join" "$set2/Photos.exe" -o "$dir/out2" -q
cmp original.bin "$dir/out2/photos.bin"

# Damaged: bytes appended behind the signature, and a table pointing
# outside the file.
bad="$dir/bad"
mkdir "$bad"
cp "$set1"/Photos.00* "$bad/"
cp "$set1/Photos.exe" "$bad/Photos.exe"
printf 'appended' >>"$bad/Photos.exe"
expect 3 "is damaged" "$join" "$bad/Photos.exe" --check
cp "$set1/Photos.exe" "$bad/Photos.exe"
pe=$(od -An -tu4 -j60 -N4 "$bad/Photos.exe" | tr -d ' ')
magic=$(od -An -tx2 -j$((pe + 24)) -N2 "$bad/Photos.exe" | tr -d ' ')
if [ "$magic" = 020b ]; then directories=$((pe + 24 + 112)); else directories=$((pe + 24 + 96)); fi
printf '\360\377\377\177' | dd of="$bad/Photos.exe" bs=1 seek=$((directories + 32)) conv=notrunc 2>/dev/null
expect 3 "is damaged" "$join" "$bad/Photos.exe" --check

# A signing command that fails, and one that changes the data: nothing is
# left behind.
expect 1 "the signing command failed (exit status 7)" \
  "$make" original.bin -o "$dir/failed/Photos.exe" --stub "$stub" --pieces 3 --sign-command 'exit 7'
[ -z "$(ls -A "$dir/failed")" ] || fail "a failed signing left $(ls -A "$dir/failed")"
expect 1 "changed more of" \
  "$make" original.bin -o "$dir/changed/Photos.exe" --stub "$stub" --pieces 3 --sign-command 'printf x >>"$1"'
[ -z "$(ls -A "$dir/changed")" ] || fail "a signing that changed the data left $(ls -A "$dir/changed")"

# The stub itself rebuilds both signed sets under Wine, checking them.
if [ -n "$winerun" ]; then
  for set in "$set1" "$set2" "$whole"; do
    out="$dir/stub-out-$(basename "$set" | tr -dc a-z)"
    mkdir -p "$out"
    expect 0 "photos.bin" "$winerun" "$set/Photos.exe" -o "$(windows "$out")"
    cmp original.bin "$out/photos.bin"
  done
  expect 3 "is damaged" "$winerun" "$bad/Photos.exe" --check
fi
echo "signed sets: all checks passed"
