#!/bin/bash
# `cmake --install` puts the program, the cable tool and the manual page in
# place under a prefix; the installed program runs, and the page renders with
# man (man-db is installed for this when missing) and is found under the
# prefix's share/man.
set -u
build=${KESTREL_BUILD:?KESTREL_BUILD names the build directory}
source=${KESTREL_SOURCE:?KESTREL_SOURCE names the source directory}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

if ! cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log"; rm -f "$prefix.log"
  echo "FAIL: cmake --install"
  exit 1
fi
rm -f "$prefix.log"
check "bin/kestrel is installed" test -x "$prefix/bin/kestrel"
check "bin/nullmodem is installed" test -x "$prefix/bin/nullmodem"
check "share/man/man1/kestrel.1 is the page" cmp -s "$source/kestrel.1" "$prefix/share/man/man1/kestrel.1"

# The installed program, with no terminal and no arguments: the usage line
# and exit status 1, told on standard error.
outcome=$("$prefix/bin/kestrel" </dev/null 2>&1 >/dev/null)
status=$?
check "the installed program runs" [ "$status" = 1 ]
check "and tells its outcome" [ "$outcome" = \
  "kestrel: KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename...] (exit status 1)" ]

if ! command -v man >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=120 install -y -qq man-db \
    >/dev/null 2>&1 </dev/null
fi
if ! command -v man >/dev/null; then
  echo "skipped: the page's rendering (man-db is not installed and cannot be installed)"
else
  page=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/kestrel.1" 2>"$prefix/warnings")
  check "man renders the page" [ -n "$page" ]
  check "no warnings from the formatter" [ ! -s "$prefix/warnings" ]
  for text in "KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename...]" \
    /debug /off /bbs KESTREL_COM1 "tcp-listen:[ADDR:]PORT" "fd:N" "EXIT STATUS" NAME.BAD serial.dat \
    "       telnet:HOST:PORT" "       telnet-listen:[ADDR:]PORT" "       telnet-fd:N"; do
    check "the page tells of $text" grep -qF -- "$text" <<<"$page"
  done
  # The received file's time is told in its paragraph, not in one of its own.
  check "the file's time is told with the received file" \
    grep -q "transfer programs do" <<<"$(sed -nE '/^       NAME +The/,/^$/p' <<<"$page")"
  check "man finds the page under the prefix" \
    bash -c 'MANWIDTH=80 man -M "$1/share/man" kestrel 2>/dev/null | grep -q "^NAME"' _ "$prefix"
fi

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
