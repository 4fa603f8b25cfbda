#!/usr/bin/env bash
# The unattended install of the sample agent (--skip-svc-start: no fixed
# waits for services) beside rpm -U of the same packages into a private
# database, both inside one throw-away root with the tests' stand-ins for the
# system tools, and beside its floor: the child commands the install ran
# (recorded once with strace), replayed alone in the same order in the same
# kind of root, with the files they read put in place before the clock starts.
# Once with the root's upper layer on tmpfs and once on a folder of the disk,
# where the syncs are paid as on a machine. Then the same install from the
# sample bundle beside one that also holds 200 package entries no feature
# uses. Each install in a fresh root, the rows alternating. Then the peak resident size of the install from the
# sample bundle and from a bundle of about 1 GiB, each in a fresh throw-away
# root: the installer streams the bundle's entries, so the figure should not
# grow with the bundle. Argument: the build directory.
set -euo pipefail
build=$(cd "${1:-build/gcc}" && pwd)
root=$(pwd)
dornick=$build/products/pondrel/install/msi/linux_install/dornick
bundle=$build/bin/pellhaus
rpms=$build/sample_agent/bundle
standins=$root/tests/e2e/standins
[ -x "$dornick" ] && [ -x "$bundle" ] || { echo "bench-install: build dornick and pellhaus first" >&2; exit 1; }
command -v strace >/dev/null && command -v python3 >/dev/null ||
  { echo "bench-install: the floor is recorded with strace and read with python3: install them" >&2; exit 1; }

# Shell lines that put the stand-ins in place inside the root. rpm itself is
# the machine's: its stand-in only passes each call on to it here, through a
# shell of its own that rpm -U beside the install does not pay for.
stage='
  mkdir -p /var/lib/standins "/lib/modules/$(uname -r)/build/include"
  for t in yum apt-get apt-cache dpkg systemctl; do cp "$standins/$t" /usr/bin/$t; done
  for t in depmod modprobe rmmod chkconfig weak-modules mokutil sign-file; do cp "$standins/$t" /usr/sbin/$t; done
'

# Everything big lives in a scratch directory of the build tree, removed
# however the script ends; the throw-away roots see it through --bind.
scratch=$(mktemp -d "$build/bench-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
rounds=5

# The throw-away root for one run: upper layer on tmpfs, or with disk=1 on a
# fresh folder of the build tree's disk (removed after the run).
in_root() {
  if [ "${disk-}" = 1 ]; then
    local upper
    upper=$(mktemp -d "$scratch/upper.XXXXXX")
    "$root/scripts/throwaway-root" --bind "$scratch" --upper-on "$upper" "$@"
    local status=$?
    rm -rf "$upper"
    return $status
  fi
  "$root/scripts/throwaway-root" --bind "$scratch" "$@"
}

# One install in a fresh throw-away root; prints its milliseconds and the
# digest of the packages it left in its database. With a second argument,
# rpm -U of the sample packages into a private database in the same root
# follows, and its milliseconds are printed too.
install_ms() {
  in_root -- /bin/bash -c '
    set -e
    dornick=$1 bundle=$2 standins=$3 rpms=$4 peer=$5 dbpath=$6
    '"$stage"'
    now() { date +%s%N; }
    a=$(now)
    "$dornick" --auto --skip-svc-start --skip-registration --packages-bundle "$bundle" >/dev/null 2>&1
    b=$(now)
    line="$(( (b - a) / 1000000 )) $(rpm -qa --dbpath "$dbpath" | sort | md5sum | cut -c1-32)"
    if [ -n "$peer" ]; then
      mkdir -p /tmp/bench-db
      rpm -U --nodeps --noscripts --dbpath /tmp/bench-db \
        "$rpms"/trelmod26_modules-*.rpm "$rpms"/dkms-2*.rpm "$rpms"/MorvantideAgent-*.rpm >/dev/null 2>&1
      c=$(now)
      line="$line $(( (c - b) / 1000000 ))"
    fi
    echo "$line"
  ' bench "$dornick" "$1" "$standins" "$rpms" "${2-}" "$dbpath"
}

# The install's child commands, recorded once in a root of their own with
# what the installer wrote into its temporary folders that they read; the
# packages it extracted are the sample packages themselves. Gives
# $replay/prep.sh (puts those files in place) and $replay/run.sh (the
# commands, in order, each with its output thrown away). A child that opens
# a file the installer wrote elsewhere before it (its configuration, the
# uninstaller's files) would find nothing there in the floor and could do
# less: the floor is then no fair floor, and the bench fails.
replay=$scratch/replay
mkdir -p "$replay"
"$root/scripts/throwaway-root" --bind "$scratch" -- /bin/bash -c '
  set -e
  dornick=$1 bundle=$2 standins=$3 trace=$4
  '"$stage"'
  strace -f -qq -xx -y -s 8192 -e trace=execve,clone,clone3,vfork,fork,write,open,openat,rename,renameat,renameat2 -o "$trace" \
    "$dornick" --auto --skip-svc-start --skip-registration --packages-bundle "$bundle" >/dev/null 2>&1
' bench "$dornick" "$bundle" "$standins" "$replay/trace"
python3 - "$replay/trace" "$replay" "$rpms" <<'PARSE'
import os, re, shlex, sys
trace, out, rpms = sys.argv[1:4]
def decode(hex_text):
    return bytes.fromhex(hex_text.replace('\\x', ''))
def strings(text):
    return [decode(s).decode('utf-8', 'surrogateescape') for s in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', text)]
own = None     # the installer's thread ids
children = []  # its child processes, in the order started
command = {}   # pid -> (program, argv) of its first exec
pending = {}   # pid -> an unfinished call
files = {}     # path -> what the installer wrote there
written = {}   # path -> line of the installer's first write or rename there
opened = []    # (line, pid, path) of the children's opens for reading
def path_at(folder, name):
    return name if name.startswith('/') or folder is None else folder + '/' + name
for number, raw in enumerate(open(trace, encoding='utf-8', errors='surrogateescape')):
    m = re.match(r'^(\d+)\s+(.*)$', raw.rstrip('\n'))
    if not m: continue
    pid, text = int(m.group(1)), m.group(2)
    if text.endswith('<unfinished ...>'):
        pending[pid] = text[:-len('<unfinished ...>')]
        continue
    resumed = re.match(r'^<\.\.\. \w+ resumed>(.*)$', text)
    if resumed: text = pending.pop(pid, '') + resumed.group(1)
    call = re.match(r'^(\w+)\((.*)\)\s+= (-?\d+)', text)
    if not call: continue
    name, args, ret = call.group(1), call.group(2), int(call.group(3))
    if own is None:
        if name == 'execve' and ret == 0: own = {pid}
    elif pid in own and name in ('clone', 'clone3', 'fork', 'vfork') and ret > 0:
        (own.add if 'CLONE_THREAD' in args else children.append)(ret)
    elif name == 'execve' and ret == 0 and pid not in command:
        # A child's exec may come before its parent's clone returns.
        words = strings(args)
        command[pid] = (words[0], words[1:])
    elif name in ('open', 'openat') and ret >= 0:
        o = re.match(r'^(?:(?:AT_FDCWD|\d+)(?:<((?:\\x[0-9a-f]{2})*)>)?, )?"((?:\\x[0-9a-f]{2})*)"', args)
        if o:
            folder = decode(o.group(1)).decode('utf-8', 'surrogateescape') if o.group(1) is not None else None
            path = path_at(folder, decode(o.group(2)).decode('utf-8', 'surrogateescape'))
            if pid in own:
                if re.search(r'O_WRONLY|O_RDWR', args): written.setdefault(path, number)
            elif 'O_WRONLY' not in args:
                opened.append((number, pid, path))
    elif name.startswith('rename') and pid in own and ret == 0:
        words = re.findall(r'(?:(?:AT_FDCWD|\d+)<((?:\\x[0-9a-f]{2})*)>, )?"((?:\\x[0-9a-f]{2})*)"', args)
        if len(words) == 2:
            folder = decode(words[1][0]).decode('utf-8', 'surrogateescape') if words[1][0] else None
            written.setdefault(path_at(folder, decode(words[1][1]).decode('utf-8', 'surrogateescape')), number)
    elif name == 'write' and pid in own:
        w = re.match(r'^\d+<((?:\\x[0-9a-f]{2})*)>, "((?:\\x[0-9a-f]{2})*)", (\d+)$', args)
        if w and int(w.group(3)) == ret and len(decode(w.group(2))) == ret:
            files.setdefault(decode(w.group(1)).decode('utf-8', 'surrogateescape'), bytearray()).extend(decode(w.group(2)))
temporary = re.compile(r'^/(?:var/)?tmp/(?:dornick|RPMS)\.[A-Za-z0-9]{6}/')
unfair = sorted({path for line, pid, path in opened
                 if path in written and written[path] < line and not temporary.match(path)
                 and not path.startswith('/dev/')})
if unfair:
    sys.exit('bench-install: the floor cannot replay what these child commands read of the install: ' + ' '.join(unfair))
os.makedirs(out + '/files', exist_ok=True)
prep, run, made = [], [], []
for pid in children:
    if pid not in command: continue
    program, argv = command[pid]
    for a in argv[1:]:
        for folder in re.findall(r'(/(?:var/)?tmp/(?:dornick|RPMS)\.[A-Za-z0-9]{6})', a):
            if folder in made: continue
            made.append(folder)
            prep.append('mkdir -p ' + shlex.quote(folder))
            for path, data in files.items():
                if path.startswith(folder + '/') and not path.endswith('.rpm'):
                    kept = '%s/files/%d-%s' % (out, len(made), os.path.basename(path))
                    open(kept, 'wb').write(data)
                    prep.append('cp %s %s' % (shlex.quote(kept), shlex.quote(path)))
        package = re.match(r'^/var/tmp/RPMS\.[A-Za-z0-9]{6}/([^/]+\.rpm)$', a)
        if package: prep.append('cp %s %s' % (shlex.quote(rpms + '/' + package.group(1)), shlex.quote(a)))
    run.append(' '.join(shlex.quote(w) for w in [program] + argv[1:]) + ' </dev/null >/dev/null 2>&1')
if not run: sys.exit('bench-install: the recorded install ran no child command')
open(out + '/prep.sh', 'w').write('\n'.join(prep) + '\n')
open(out + '/run.sh', 'w').write('\n'.join(run) + '\n')
PARSE
rm -f "$replay/trace"
# The private database the install's rpm -U writes, to compare what both left.
dbpath=$(sed -n 's/.* -U .*--dbpath \([^ ]*\) .*/\1/p' "$replay/run.sh" | head -n 1)
[ -n "$dbpath" ] || { echo "bench-install: the recorded install ran no rpm -U" >&2; exit 1; }

# The floor in a fresh root: the recorded commands alone; prints their
# milliseconds and the digest of the packages they left in the database.
floor_ms() {
  in_root -- /bin/bash -c '
    standins=$1 replay=$2 dbpath=$3
    '"$stage"'
    bash "$replay/prep.sh"
    now() { date +%s%N; }
    a=$(now)
    bash "$replay/run.sh"
    b=$(now)
    echo "$(( (b - a) / 1000000 )) $(rpm -qa --dbpath "$dbpath" | sort | md5sum | cut -c1-32)"
  ' bench "$standins" "$replay" "$dbpath"
}

# Median and range of a column of numbers.
summary='function summary(v, n,   i, j, t) {
  for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  return sprintf("%.0f ms (%.0f-%.0f)", median, v[1], v[n])
}'

# The sample bundle with 200 more package entries that no feature names
# (copies of one small package, spread through the archive order).
unused_rpm=$(ls "$build"/tests/products/pondrel/install/msi/linux_install/package_fixtures/fixture-plain-*.rpm 2>/dev/null | head -n 1)
[ -n "$unused_rpm" ] || { echo "bench-install: build the package fixtures first" >&2; exit 1; }
{
  cat "$build/container/pellhaus.list"
  for i in $(seq -w 1 200); do printf "aux-%s.rpm\t%s\n" "$i" "$unused_rpm"; done
} >"$scratch/unused.list"
"$build/tools/zip_writer" --sort --list "$scratch/unused.list" --output "$scratch/unused.zip"
objcopy --add-section .zip="$scratch/unused.zip" --set-section-alignment .zip=1 \
  "$build/container/pellhaus-program" "$scratch/pellhaus-unused"
rm -f "$scratch/unused.zip"

# The rows alternate, each run in a fresh root. Every install and every
# floor must leave the same packages in the database.
installs=() peers=() floors=() dinstalls=() dpeers=() dfloors=() plain=() unused=() digests=()
for round in $(seq 1 $rounds); do
  set -- $(install_ms "$bundle" peer)
  installs+=("$1") digests+=("$2") peers+=("$3")
  set -- $(floor_ms)
  floors+=("$1") digests+=("$2")
  set -- $(disk=1 install_ms "$bundle" peer)
  dinstalls+=("$1") digests+=("$2") dpeers+=("$3")
  set -- $(disk=1 floor_ms)
  dfloors+=("$1") digests+=("$2")
  set -- $(install_ms "$bundle")
  plain+=("$1") digests+=("$2")
  set -- $(install_ms "$scratch/pellhaus-unused")
  unused+=("$1") digests+=("$2")
done
if [ "$(printf '%s\n' "${digests[@]}" | sort -u | wc -l)" -ne 1 ]; then
  echo "bench-install: the installs and their floors left different packages: ${digests[*]}" >&2
  exit 1
fi
row() { # what, install, rpm -U, floor
  awk -v what="$1" -v d="$2" -v r="$3" -v f="$4" "$summary"'
  BEGIN {
    n = split(d, dv); split(r, rv); split(f, fv)
    a = summary(dv, n); am = median; b = summary(rv, n); bm = median; c = summary(fv, n); cm = median
    printf "install of the sample agent (--skip-svc-start), %s: dornick %s, rpm -U %s, ratio %.1f; floor (its child commands alone) %s, install/floor %.2f (medians of %d runs)\n", what, a, b, am / (bm > 0 ? bm : 1), c, am / (cm > 0 ? cm : 1), n
  }'
}
row "upper layer on tmpfs" "${installs[*]}" "${peers[*]}" "${floors[*]}"
row "upper layer on disk" "${dinstalls[*]}" "${dpeers[*]}" "${dfloors[*]}"
awk -v p="${plain[*]}" -v u="${unused[*]}" "$summary"'
BEGIN {
  n = split(p, pv); split(u, uv)
  a = summary(pv, n); pm = median; b = summary(uv, n); um = median
  printf "200 unused bundle entries: install %s, with them %s, added %.3f s (medians of %d runs)\n", a, b, (um - pm) / 1000, n
}'

# The 1 GiB bundle: the sample agent's archive whose agent package also
# carries 1 GiB of random bytes, stored (as the container is assembled in
# container/CMakeLists.txt), so the installer extracts and installs it like
# any other package. It is built with the sample agent's package recipe, from
# the sample package's own name, version, relations and files. Everything big
# (at most about 3 GiB at a time: bundle, extracted and installed package)
# lives in a scratch directory of the build tree, removed however the script
# ends; the throw-away roots see it through --bind, so the big files reach
# neither their memory-backed upper layers nor anything else of the machine.
# The big file is installed below the scratch directory, where the install's
# check finds it.
ballast=$scratch/installed/ballast
agent_rpm=$(cd "$rpms" && echo MorvantideAgent-*.rpm)
"$root/scripts/throwaway-root" --bind "$scratch" -- /bin/bash -c '
  set -e
  root=$1 build=$2 rpms=$3 agent_rpm=$4 scratch=$5 ballast=$6
  q() { rpm -qp "$@" "$rpms/$agent_rpm"; }
  name=$(q --qf "%{NAME}")
  requires=$(q --requires | grep -v "^rpmlib(" | paste -sd, -)
  provides=$(q --provides | grep -v "^$name[ (]" | paste -sd, -)
  w=$scratch/rpm
  mkdir -p "$w/top" "$w/tmp" "$w/db" "$w/payload${ballast%/*}" "$scratch/out"
  cp -a "$root/sample_agent/$name/." "$w/payload/"
  head -c 1073741824 /dev/urandom >"$w/payload$ballast"
  HOME=$w rpmbuild -bb --quiet --dbpath "$w/db" \
    --define "_topdir $w/top" --define "_tmppath $w/tmp" --define "_rpmdir $scratch/out" \
    --define "_build_name_fmt $agent_rpm" --define "_binary_payload w.ufdio" \
    --define "pkg_name $name" --define "pkg_version $(q --qf "%{VERSION}")" \
    --define "pkg_release $(q --qf "%{RELEASE}")" --define "pkg_arch $(q --qf "%{ARCH}")" \
    --define "pkg_summary $(q --qf "%{SUMMARY}")" \
    ${requires:+--define "pkg_requires $requires"} ${provides:+--define "pkg_provides $provides"} \
    --define "payload_dir $w/payload" --define "file_list $w/files.list" "$root/sample_agent/package.spec"
  rm -rf "$w"
  big=$scratch/out/$agent_rpm
  { grep -v "^$agent_rpm	" "$build/container/pellhaus.list"; printf "%s\t%s\tstored\n" "$agent_rpm" "$big"; } >"$scratch/list"
  "$build/tools/zip_writer" --sort --list "$scratch/list" --output "$scratch/bundle.zip"
  rm -f "$big"
  objcopy --add-section .zip="$scratch/bundle.zip" --set-section-alignment .zip=1 \
    "$build/container/pellhaus-program" "$scratch/pellhaus"
  rm -f "$scratch/bundle.zip"
' bench "$root" "$build" "$rpms" "$agent_rpm" "$scratch" "$ballast"

# Peak resident size of one install from the bundle: the installer's own
# (VmHWM, read until it exits) and the largest of it and its child processes
# (GNU time), and how much they wrote (/proc/<pid>/io counts the reaped
# children too: the extracted packages, then the installed files).
# With a second argument, the file that the install must have left, 1 GiB
# (removed once looked at). Prints "<bundle bytes> <own KiB> <with children
# KiB> <written bytes>".
peak() {
  "$root/scripts/throwaway-root" --bind "$scratch" -- /bin/bash -c '
    set -e
    dornick=$1 bundle=$2 standins=$3 scratch=$4 installed=$5
    '"$stage"'
    mkdir -p "$scratch/tmp"
    tmp=$(mktemp -d "$scratch/tmp/run.XXXXXX")
    /usr/bin/time -f %M -o "$tmp/tree" /bin/sh -c "echo \$\$ >\"\$0\"; exec \"\$@\"" "$tmp/pid" \
      "$dornick" --auto --skip-svc-start --skip-registration --tmp-dir "$tmp" --packages-bundle "$bundle" \
      >/dev/null 2>&1 &
    timer=$!
    while [ ! -s "$tmp/pid" ] && kill -0 $timer 2>/dev/null; do sleep 0.01; done
    pid=$(cat "$tmp/pid") own=0 written=0
    # The line goes once the process has exited (a zombie has no memory).
    while line=$(grep "^VmHWM:" "/proc/$pid/status" 2>/dev/null); do
      set -- $line
      own=$2
      io=$(sed -n "s/^wchar: //p" "/proc/$pid/io" 2>/dev/null) && [ -n "$io" ] && written=$io
      sleep 0.02
    done
    status=0
    wait $timer || status=$?
    [ $status -eq 0 ] || { echo "bench-install: the install from $bundle ended with status $status" >&2; exit 1; }
    if [ -n "$installed" ]; then
      size=$(stat -c %s "$installed" 2>/dev/null || echo 0)
      rm -f "$installed"
      [ "$size" -eq 1073741824 ] || { echo "bench-install: the install from $bundle left no 1 GiB $installed" >&2; exit 1; }
    fi
    echo "$(stat -c %s "$bundle") $own $(cat "$tmp/tree") $written"
  ' bench "$dornick" "$1" "$standins" "$scratch" "${2-}"
}

small=$(peak "$bundle")
big=$(peak "$scratch/pellhaus" "$ballast")
awk -v small="$small" -v big="$big" 'BEGIN {
  split(small, s); split(big, b)
  printf "peak RSS of the install: from the %.1f MiB sample bundle dornick %.1f MiB (with its child processes %.1f MiB);", s[1] / 1048576, s[2] / 1024, s[3] / 1024
  printf " from a %.1f MiB bundle dornick %.1f MiB (with its child processes %.1f MiB), having written with them %.0f MiB\n", b[1] / 1048576, b[2] / 1024, b[3] / 1024, b[4] / 1048576
}'
