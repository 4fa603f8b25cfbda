// Makes chosen system calls fail for the calling process from now on (a
// seccomp filter), as an old kernel, a missing device or exhausted resources
// would. Meant for a forked test child: the filter cannot be taken back.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct SyscallDenial {
  unsigned number;             // __NR_...
  unsigned error;              // the errno it fails with
  std::uint32_t flags = 0;     // fail only when the argument has one of these bits; 0: always
  unsigned argument = 0;       // which argument `flags` tests (its low half)
  bool equal = false;          // fail only when the argument is `flags` itself (a descriptor's number)
  std::uint32_t alsoBits = 0;  // and only when argument `alsoArgument` has one of these bits; 0: no such test
  unsigned alsoArgument = 0;
};

inline bool DenySyscalls(const std::vector<SyscallDenial>& denials) {
  std::vector<sock_filter> f = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (const SyscallDenial& d : denials) {
    // Each test loads an argument and, when it is not met, jumps past the
    // remaining tests and the denial.
    std::vector<sock_filter> tests;
    auto test = [&](unsigned argument, std::uint16_t comparison, std::uint32_t value) {
      const unsigned offset = offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t);
      tests.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));  // low half
      tests.push_back(BPF_JUMP(BPF_JMP | comparison | BPF_K, value, 0, 0));
    };
    if (d.flags != 0 || d.equal) test(d.argument, d.equal ? BPF_JEQ : BPF_JSET, d.flags);
    if (d.alsoBits != 0) test(d.alsoArgument, BPF_JSET, d.alsoBits);
    for (size_t i = 1; i < tests.size(); i += 2) tests[i].jf = static_cast<std::uint8_t>(tests.size() - i);
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, d.number, 0, static_cast<std::uint8_t>(tests.size() + 1)));
    f.insert(f.end(), tests.begin(), tests.end());
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (d.error & SECCOMP_RET_DATA)));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
