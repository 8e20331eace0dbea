#!/bin/bash
# The program on a real terminal (tmux): with no arguments it draws the framed
# status form in colour, shows the usage line and waits in its end alarm for
# a key; after the key the terminal shows what it showed before, with the
# cursor where it was and the terminal's settings as they were.
set -u
build=${KESTREL_BUILD:?KESTREL_BUILD names the build directory}
program="$build/kestrel"
if ! command -v tmux >/dev/null; then
  echo "skipped: no tmux"
  exit 77 # skipped
fi
[ -x "$program" ] || { echo "FAIL: no program at $program"; exit 1; }

work=$(mktemp -d)
socket="kestrel-terminal-$$"
tmux_() { tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() { tmux_ kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
# Waits (boundedly) until the pane's text holds the pattern.
wait_for() {
  for _ in $(seq 100); do
    tmux_ capture-pane -p -t run | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

cat >"$work/run.sh" <<SCRIPT
stty -g >"$work/stty.before"
echo marker-before
"$program"
echo "exit=\$?"
stty -g >"$work/stty.after"
exec sleep 600
SCRIPT
export LANG=C.UTF-8
tmux_ new-session -d -s run -x 100 -y 30 "bash --norc --noprofile $work/run.sh"

check "the usage line appears" \
  wait_for "KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename...]"
sleep 0.3 # a frame or two for the rest of the form
during=$(tmux_ capture-pane -e -p -t run)
plain=$(tmux_ capture-pane -p -t run)
check "on the alternate screen" [ "$(tmux_ display -p -t run '#{alternate_on}')" = 1 ]
check "the double-line frame is drawn" \
  grep -q '^╔═*╗' <<<"$plain"
check "the frame's bottom is on row 16" \
  grep -q '^╚═*╝' <<<"$(sed -n 17p <<<"$plain")"
check "the sides are drawn" grep -q '^║.*║$' <<<"$plain"
check "the form is black on cyan" grep -q $'\e\\[30m\e\\[46m\\|\e\\[30;46m\\|\e\\[46;30m' <<<"$during"
check "no control byte shows as text" bash -c '! grep -qP "[\x00-\x08\x0e-\x1a\x1c-\x1f]" <<<"$1"' _ "$during"

tmux_ send-keys -t run x
check "a key ends the run" wait_for "exit=1"
after=$(tmux_ capture-pane -p -t run)
check "back on the normal screen" [ "$(tmux_ display -p -t run '#{alternate_on}')" = 0 ]
check "what was shown before is back" [ "$(sed -n 1p <<<"$after")" = marker-before ]
# The outcome line is written where the cursor was put back, below what was shown.
check "the cursor was put back and the outcome line written there" \
  [ "$(sed -n 2p <<<"$after")" = "kestrel: KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename...] (exit status 1)" ]
check "the shell goes on below the outcome line" [ "$(sed -n 3p <<<"$after")" = exit=1 ]
check "nothing of the form is left" bash -c '! grep -q "[╔║╚]" <<<"$1"' _ "$after"
check "the cursor is visible" [ "$(tmux_ display -p -t run '#{cursor_flag}')" = 1 ]
check "the terminal's settings are as they were" cmp -s "$work/stty.before" "$work/stty.after"

if [ "$failures" -ne 0 ]; then
  echo "--- pane during the run:"; echo "$plain"
  echo "--- pane after the run:"; echo "$after"
  exit 1
fi
echo "all passed"
