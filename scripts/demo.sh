#!/usr/bin/env bash
# The main job, shown end to end. Argument: the build directory.
# The package container and the archive it carries, then inside the
# throw-away root: dornick installs the sample agent from it, the uninstall
# script it installed removes it again with --auto --purge, and a check finds
# nothing of the product left. It prints a short account (the final report,
# the packages installed, what the uninstaller removed, what is left); the
# whole log goes to <build>/demo/demo.log. Exit status 0 only when every step
# worked; otherwise 1, after a line naming the step that failed.
#
#   DEMO_DORNICK=PATH  run PATH instead of the built dornick (a stand-in, to
#                      try the demo's own checks)
set -euo pipefail
build=${1:-build/gcc}
[ -d "$build" ] || { echo "demo: no build directory $build; run 'make build' first" >&2; exit 1; }
build=$(cd "$build" && pwd)
pellhaus=$build/bin/pellhaus
dornick=${DEMO_DORNICK:-$build/bin/dornick}
case $dornick in /*) ;; *) dornick=$PWD/$dornick ;; esac
for program in "$pellhaus" "$dornick"; do
  [ -x "$program" ] || { echo "demo: $program is missing; run 'make build' first" >&2; exit 1; }
done
source=$(cd -- "$(dirname -- "$0")/.." && pwd)
out=$build/demo
rm -rf -- "$out"
mkdir -p -- "$out"
log=$out/demo.log

failed() {
  echo "demo: FAILED at the $1 step${2:+: $2}"
  echo "demo: the whole log is in $log"
  exit 1
}

echo "== the package container $pellhaus"
{
  "$pellhaus" && echo &&
    echo "== its .zip section" && readelf -SW "$pellhaus" | grep -E '^\s+\[Nr\]|\] \.zip ' && echo &&
    echo "== the archive in it" &&
    objcopy --dump-section .zip="$out/section.zip" "$pellhaus" "$out/copy" &&
    unzip -l "$out/section.zip" | sed "s|$out/section.zip|$pellhaus (.zip section)|" && echo
} >"$log" 2>&1 || failed "package container" "reading its archive failed"
# The last line of the listing: size and number of entries.
echo "   its archive: $(tail -n 2 "$log" | head -n 1 | awk '{ print $2 " files, " $1 " bytes" }')"
rm -f -- "$out/section.zip" "$out/copy"

# Inside the throw-away root, with the system tools' stand-ins of the
# end-to-end tests (package tools, systemctl, kernel-module tools). Only
# $out is bound from the machine: the log and the account's files go there.
# Exit status: 0, or 1 after "step<TAB>what" in $out/failed.
inside='
out=$1 dornick=$2 bundle=$3 standins=$4
exec >>"$out/demo.log" 2>&1
fail() { printf "%s\t%s\n" "$1" "$2" > "$out/failed"; exit 1; }
# The product'\''s folders, and those of them that exist.
product_dirs="/root/.Zorvani /usr/lib/Zorvani /var/lib/Zorvani /var/log/Zorvani /var/run/Zorvani /opt/zorvani /var/log/zorvani /etc/Zorvani"
present() { for d in $product_dirs; do if [ -e "$d" ]; then echo "$d"; fi; done; }

set_up() {
  mkdir -p /var/lib/standins /var/lib/service-stand-in /var/lib/registration-stand-in \
    "/lib/modules/$(uname -r)/build/include" || return 1
  mv /usr/bin/rpm /usr/bin/rpm.real || return 1
  for t in yum apt-get apt-cache dpkg rpm systemctl; do cp "$standins/$t" /usr/bin/$t || return 1; done
  for t in depmod modprobe rmmod chkconfig weak-modules mokutil sign-file; do cp "$standins/$t" /usr/sbin/$t || return 1; done
  # The account password goes in a file only root can read.
  (umask 077; echo "--password=demo-password" > /root/demo.options)
}
echo "== setting up the stand-ins"
set_up || fail "set-up" "the stand-ins could not be put in place"

echo
echo "== install: $dornick --auto --packages-bundle $bundle"
"$dornick" --auto --packages-bundle "$bundle" --options-file /root/demo.options \
  --vesk https://127.0.0.1:9 --login demo > "$out/install.out" 2>&1
status=$?
cat "$out/install.out"
echo "dornick exit status: $status"
[ "$status" -eq 0 ] || fail "install" "dornick ended with status $status"
echo
echo "== what the stand-ins recorded"
echo "-- packages installed (rpm -U into the private database):"
grep "^-U " /var/lib/standins/rpm.argv | sed "s|^|   rpm |" | tee "$out/packages"
echo "-- services (init scripts):"; sed "s|^|   |" /var/lib/service-stand-in/calls
echo "-- registration tool:"; tr "\0" " " < /var/lib/registration-stand-in/record; echo
echo
uninstall=/usr/lib/Zorvani/Morvantide/uninstall/uninstall
[ -x "$uninstall" ] || fail "install" "it left no uninstall script $uninstall"
echo "== $(dirname "$uninstall")"
ls -l "$(dirname "$uninstall")"
echo "-- its uninstall script:"; cat "$uninstall"
echo
echo "== /var/log/ombrast-setup.log"
cat /var/log/ombrast-setup.log
echo

present > "$out/before"
: > /var/lib/standins/rpm.argv
echo "== uninstall: $uninstall --auto --purge"
"$uninstall" --auto --purge
status=$?
echo "uninstall exit status: $status"
[ "$status" -eq 0 ] || fail "uninstall" "the uninstall script ended with status $status"
present > "$out/after"
grep "^-e " /var/lib/standins/rpm.argv | sed "s|^|   rpm |" > "$out/erased"
echo

echo "== what is left"
left=$(cat "$out/after")
for d in $left; do echo "$d:"; find "$d" -maxdepth 3 | sed "s|^|   |" | head -20; done
packages=
[ ! -d /var/lib/Zorvani/.rpmdb ] || packages=$(rpm.real -qa --dbpath /var/lib/Zorvani/.rpmdb 2>/dev/null)
echo "packages in the private database: ${packages:-none}"
[ -z "$left" ] || fail "nothing-left check" "left behind: $(echo $left)"
[ -z "$packages" ] || fail "nothing-left check" "packages still in the private database: $(echo $packages)"
exit 0
'
echo "== inside the throw-away root: install, uninstall, what is left"
status=0
"$source/scripts/throwaway-root" --bind "$out" -- /bin/bash -c "$inside" demo \
  "$out" "$dornick" "$pellhaus" "$source/tests/e2e/standins" || status=$?

# The account, from what the steps left in $out.
if [ -f "$out/install.out" ]; then
  report=$(sed -n '/^Congratulations!/,$p; /^Installation of the .* packages has finished/,$p' "$out/install.out")
  if [ -n "$report" ]; then
    echo "-- the final report:"
  else
    echo "-- no final report; dornick's last lines:"
    report=$(tail -n 5 "$out/install.out")
  fi
  printf '%s\n' "$report" | sed 's/^/   /'
fi
if [ -s "$out/packages" ]; then
  echo "-- packages installed:"
  grep -oE '[^/ ]+\.rpm\>' "$out/packages" | sed 's/^/   /'
fi
if [ -f "$out/after" ]; then
  echo "-- the uninstaller removed:"
  sed -E 's/ --dbpath [^ ]*//; s/ --?[a-z-]+//g; s/^ *rpm */   package /' "$out/erased"
  comm -23 <(sort "$out/before") <(sort "$out/after") | sed 's/^/   /'
  echo "-- left: $(if [ -s "$out/after" ]; then echo $(cat "$out/after"); else echo nothing; fi)"
fi
if [ -f "$out/failed" ]; then
  IFS=$'\t' read -r step what < "$out/failed"
  failed "$step" "$what"
fi
[ "$status" -eq 0 ] || failed "throw-away root" "it ended with status $status"
echo "demo: every step worked; the whole log is in $log"
