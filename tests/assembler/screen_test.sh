#!/usr/bin/env bash
# The progress screen in a real terminal (tmux): rows 1 to 5 and the boot row
# as the user sees them at the end of a run, the error lines of standard error
# below them, then the plain form in a pipe.
set -euo pipefail
zqtran=$1
dir=$(mktemp -d /tmp/zqtran-screen-XXXXXX)
socket="zqscreen-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
printf ' NOP\n FDB UNDEF\n' > "$dir/PROG.ASC"
for i in $(seq 1 25); do printf ' NOP\n' >> "$dir/PROG.ASC"; done
printf ' END\n' >> "$dir/PROG.ASC"
cd "$dir"
tmux -L "$socket" new-session -d -x 100 -y 20 "$zqtran 'PROG;B'; echo \"status \$?\"; sleep 30"
for _ in $(seq 1 100); do
  tmux -L "$socket" capture-pane -p | grep -q '^status' && break
  sleep 0.05
done
screen=$(tmux -L "$socket" capture-pane -p | sed 's/ *$//')
expected=$(cat <<END
MZQ4729 Absolute Assembler   Version 2.62
Cross-assembler for the ZQ4729 family, built for Linux

   Assembling  C:PROG.ASC  line   28
   1 ERROR(S) DETECTED AFTER PASS 2


Boot file:  C:PROG.BOO
File size:  257 bytes
Code size:   28 bytes
Pad size :  228 bytes

PROG.ASC:2:6: error 235: empty term or undefined symbol
status 1
END
)
if [ "$(printf '%s\n' "$screen" | head -n 14)" != "$expected" ]; then
  echo "terminal screen differs:"; printf '%s\n' "$screen"; exit 1
fi
plain=$("$zqtran" 'PROG;-L' 2>/dev/null || true)
expected_plain=$(cat <<END
MZQ4729 Absolute Assembler   Version 2.62
Cross-assembler for the ZQ4729 family, built for Linux
Assembling  C:PROG.ASC  line    1
   28
   0 ERROR(S) DETECTED AFTER PASS 1
   28
   1 ERROR(S) DETECTED AFTER PASS 2


** ERROR 235 on Line     2
END
)
if [ "$plain" != "$expected_plain" ]; then
  echo "plain screen differs:"; printf '%s\n' "$plain"; exit 1
fi
echo "screen ok"
