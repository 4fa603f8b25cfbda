// The DKMS build's output loop over 100 and 200 MB of build output from the
// dkms stand-in, beside `cat > /dev/null` of the same output, inside the
// throw-away root. Prints both times and their ratio; the ratio staying
// the same from 100 to 200 MB shows the loop is linear.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/linex/create_process.h"

int main() {
  if (geteuid() != 0) {
    printf("trelmod build output: skipped (needs root for the throw-away root)\n");
    return 0;
  }
  const std::string state = "/var/lib/standins";
  // The probe's kernel release needs its build tree, or the route stops before DKMS.
  std::string script = "set -e\nS=" + state +
                       "\nmkdir -p $S /var/lib/dkms/trelmod26/0.7.130/source "
                       "/lib/modules/3.10.0-1160.el7.x86_64/build/include\n";
  for (const char* tool : {"depmod", "modprobe", "rmmod", "chkconfig"})
    script += "cp " + ShellQuote(std::string(STANDINS_DIR) + "/" + tool) + " /usr/sbin/" + tool + "\n";
  script +=
      "cp " + ShellQuote(DKMS_STAND_IN) +
      " /usr/sbin/dkms\n"
      "printf '1 Error! Could not locate trelmod26.ko\\n0 \\n' > $S/dkms-install.answers\n"
      "printf '0 make oldconfig\\nmake dep\\nDKMS: Build Completed.\\n' > $S/dkms-build.answers\n"
      "for mb in 100 200; do\n"
      "  echo $((mb * 1000000 / 84)) > $S/dkms-build.filler\n"
      "  rm -f $S/*.count $S/kernel-modules.record\n"
      "  t0=$(date +%s%N); /usr/sbin/dkms build -m trelmod26 -v 0.7.130 2>&1 | cat > /dev/null; t1=$(date +%s%N)\n"
      "  rm -f $S/*.count $S/kernel-modules.record\n"
      "  " +
      ShellQuote(TRELMOD_PROBE) +
      " --log /tmp/bench.log dkms > /tmp/bench.out 2>&1; t2=$(date +%s%N)\n"
      "  grep -q 'result=1' /tmp/bench.out\n"
      "  echo \"$mb $(stat -c %s /tmp/bench.log) $(( (t1 - t0) / 1000000 )) $(( (t2 - t1) / 1000000 ))\"\n"
      "  rm -f /tmp/bench.log\n"
      "done\n";
  std::string command = ShellQuote(THROWAWAY_ROOT) + " --size 1g -- /bin/sh -c " + ShellQuote(script);
  FILE* run = popen(command.c_str(), "r");
  if (run == nullptr) return 1;
  int mb = 0;
  long long logBytes = 0, catMs = 0, buildMs = 0;
  int rows = 0;
  while (fscanf(run, "%d %lld %lld %lld", &mb, &logBytes, &catMs, &buildMs) == 4) {
    ++rows;
    double ratio = catMs > 0 ? static_cast<double>(buildMs) / static_cast<double>(catMs) : 0.0;
    printf("trelmod build output %d MB (log %lld MB): installer %.2f s, cat > /dev/null %.2f s, ratio %.2f\n", mb,
           logBytes / 1000000, buildMs / 1000.0, catMs / 1000.0, ratio);
  }
  int status = pclose(run);
  return status == 0 && rows == 2 ? 0 : 1;
}
