#pragma once
// A stored zip written by Python's zipfile for one test: entries in the given
// order, optionally with the last entry's data spoiled so that its CRC-32
// check fails when it is read to its end.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/linex/create_process.h"

// entries: (name in the archive, file whose bytes it holds).
inline bool WriteStoredZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& entries,
                           bool spoilLast = false) {
  static const char kScript[] =
      "import sys, zipfile\n"
      "path, spoil, rest = sys.argv[1], sys.argv[2] == '1', sys.argv[3:]\n"
      "with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:\n"
      "    for name, source in zip(rest[0::2], rest[1::2]):\n"
      "        z.write(source, name)\n"
      "if spoil:\n"
      "    last = zipfile.ZipFile(path).infolist()[-1]\n"
      "    data = bytearray(open(path, 'rb').read())\n"
      "    at = last.header_offset + 30 + len(last.filename.encode()) + len(last.extra) + last.file_size // 2\n"
      "    data[at] ^= 0xFF\n"
      "    open(path, 'wb').write(bytes(data))\n";
  std::string command =
      "/usr/bin/python3 -c " + ShellQuote(kScript) + " " + ShellQuote(zip) + (spoilLast ? " 1" : " 0");
  for (const auto& [name, source] : entries) command += " " + ShellQuote(name) + " " + ShellQuote(source);
  return system(command.c_str()) == 0;
}
