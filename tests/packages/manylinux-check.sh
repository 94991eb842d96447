#!/usr/bin/env bash
# packaging/manylinux.py on small libraries built here, one per case, for both
# machines the wheels are made for: a library that needs only policy libraries at old
# symbol versions passes with its machine's tag; one that needs a library outside the
# policy, or a glibc symbol version newer than 2.31, is refused with what it needs. A
# file that needs a library of the wheel's own (as the wheel's programs need
# libhalvane.so.0) passes when that library lies beside it and its RUNPATH is $ORIGIN
# alone; not without the RUNPATH, nor with the library elsewhere, nor with a RUNPATH
# that names a folder of the building machine.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/packaging/manylinux.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=${HALVANE_PYTHON:-/usr/bin/python3}
status=0

cat >"$work/plain.c" <<'EOF_C'
#include <string.h>
size_t length(const char* s) { return strlen(s); }
EOF_C
cat >"$work/pulse.c" <<'EOF_C'
#include <pulse/mainloop.h>
void* loop(void) { return pa_mainloop_new(); }
EOF_C
# dlopen moved into libc in glibc 2.34: Debian 12 binds it at that version.
cat >"$work/new-glibc.c" <<'EOF_C'
#include <dlfcn.h>
void* open_it(const char* name) { return dlopen(name, RTLD_NOW); }
EOF_C

# compiler | source | link options | expected: a tag, or words the refusal holds
while IFS='|' read -r compiler source link expected; do
  library=$work/${compiler%%-*}-$source.so
  # shellcheck disable=SC2086
  "$compiler" -shared -fPIC -o "$library" "$work/$source.c" $link
  out=$("$python" "$check" "$library" 2>&1) && passed=1 || passed=
  if [[ "$expected" == manylinux_* ]]; then
    [ -n "$passed" ] && [ "$out" = "$expected" ] && result=ok || result="expected $expected"
  else
    [ -z "$passed" ] && grep -qF -- "$expected" <<<"$out" && result=ok || result="expected a refusal: $expected"
  fi
  if [ "$result" = ok ]; then
    echo "ok: $compiler $source.c: ${out%%$'\n'*}"
  else
    echo "FAIL: $compiler $source.c: $result; got: $out" >&2
    status=1
  fi
done <<'EOF_CASES'
gcc|plain||manylinux_2_31_x86_64
aarch64-linux-gnu-gcc|plain||manylinux_2_31_aarch64
gcc|pulse|-lpulse|needs libpulse.so.0, which manylinux_2_31 does not let a wheel take
gcc|new-glibc||needs GLIBC_2.34 (from libc.so.6), which manylinux_2_31 does not allow on x86_64
aarch64-linux-gnu-gcc|new-glibc||needs GLIBC_2.34 (from libc.so.6), which manylinux_2_31 does not allow on aarch64
EOF_CASES

# A library of the wheel's own, and a user of it beside it in the same folder.
mkdir "$work/wheel" "$work/elsewhere"
gcc -shared -fPIC -Wl,-soname,libown.so.0 -o "$work/wheel/libown.so.0" "$work/plain.c"
cat >"$work/user.c" <<'EOF_C'
#include <stddef.h>
size_t length(const char* s);
size_t twice(const char* s) { return 2 * length(s); }
EOF_C
# name | link options | expected, as above
while IFS='|' read -r name link expected; do
  user=$work/wheel/$name.so
  # shellcheck disable=SC2086
  gcc -shared -fPIC -o "$user" "$work/user.c" -L"$work/wheel" -l:libown.so.0 ${link//@WORK@/$work}
  if [ "$name" = moved ]; then
    mv "$user" "$work/elsewhere/"
    user=$work/elsewhere/$name.so
  fi
  expected=${expected//@WORK@/$work}
  out=$("$python" "$check" "$user" 2>&1) && passed=1 || passed=
  if [[ "$expected" == manylinux_* ]]; then
    [ -n "$passed" ] && [ "$out" = "$expected" ] && result=ok || result="expected $expected"
  else
    [ -z "$passed" ] && grep -qF -- "$expected" <<<"$out" && result=ok || result="expected a refusal: $expected"
  fi
  if [ "$result" = ok ]; then
    echo "ok: $name: ${out%%$'\n'*}"
  else
    echo "FAIL: $name: $result; got: $out" >&2
    status=1
  fi
done <<'EOF_CASES'
beside|-Wl,-rpath,$ORIGIN|manylinux_2_31_x86_64
no-runpath||needs libown.so.0, which manylinux_2_31 does not let a wheel take
moved|-Wl,-rpath,$ORIGIN|needs libown.so.0, which manylinux_2_31 does not let a wheel take
build-path|-Wl,-rpath,$ORIGIN:@WORK@/wheel|looks for libraries in @WORK@/wheel, a folder of the building machine
EOF_CASES
exit $status
