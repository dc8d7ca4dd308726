#!/bin/sh
# Takes the pictures of the Windows stub's windows for docs/ (windows-*.png
# at 96 dots per inch, windows-*-150.png at 144, that is 150%): the 64-bit
# build under wine64 on a private Xvfb, driven by the end-to-end test
# program. Needs a built build-win64 (or the build folder given).
#   tests/win32/make-windows-screenshots.sh [build folder]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-win64}" && pwd)
tests=$build/tests/win32
if [ ! -f "$tests/wine/template/system.reg" ]; then
  ctest --test-dir "$build" -R '^win32\.prefix$' --output-on-failure
fi
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
for dpi in 96 144; do
  SELFBUILD_WINE_DISPLAY=1 SELFBUILD_SCREENSHOTS="Z:$(printf '%s' "$pictures" | tr / '\\')" \
    SELFBUILD_SCREENSHOTS_DPI=$dpi \
    "$tests/wine-run.sh" "$build/bin/selfbuild_win32_e2e.exe" \
    --gtest_also_run_disabled_tests --gtest_filter=StubWineTest.DISABLED_Screenshots
done
# The verified message, at 96 dots per inch only.
SELFBUILD_WINE_DISPLAY=1 SELFBUILD_SCREENSHOTS="Z:$(printf '%s' "$pictures" | tr / '\\')" \
  SELFBUILD_SCREENSHOTS_DPI=96 \
  "$tests/wine-run.sh" "$build/bin/selfbuild_win32_checksum_e2e.exe" \
  --gtest_also_run_disabled_tests --gtest_filter=StubWineChecksumTest.DISABLED_Screenshots
for picture in "$pictures"/*.bmp; do
  name=$(basename "$picture" .bmp)
  convert "$picture" "$root/docs/$name.png"
  echo "docs/$name.png"
done
