#!/bin/bash
# Stand-in for one of the agent's registration programs (the registration
# tool, the scripting shell, the role-initialisation script). Only inside the
# throw-away root, and only when a test made $STATE:
# - every call appends to $STATE/record: the argument count, "LD=1" when
#   LD_LIBRARY_PATH or LD_PRELOAD is set (else "LD=0"), the program path and
#   the arguments, each ended by a NUL byte;
# - call k (counted over all stand-ins) answers with line k of
#   $STATE/scenario, "<exit code> <output>", the output printed with
#   printf %b; without such a line it exits 0 silently;
# - when $STATE/hold holds k, call k first waits (up to 60 s) for
#   $STATE/release, so that a test can look at the screen meanwhile.
STATE=/var/lib/registration-stand-in
[ -d "$STATE" ] || exit 0
ld=0
[ -n "${LD_LIBRARY_PATH+x}${LD_PRELOAD+x}" ] && ld=1
printf '%s\0' "$#" "LD=$ld" "$0" "$@" >> "$STATE/record"
k=$(( $(cat "$STATE/count" 2>/dev/null || echo 0) + 1 ))
echo "$k" > "$STATE/count"
if [ "$(cat "$STATE/hold" 2>/dev/null)" = "$k" ]; then
  for _ in $(seq 600); do
    [ -e "$STATE/release" ] && break
    sleep 0.1
  done
fi
line=$(sed -n "${k}p" "$STATE/scenario" 2>/dev/null)
[ -n "$line" ] || exit 0
printf '%b' "${line#* }"
exit "${line%% *}"
