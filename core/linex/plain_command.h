#pragma once
// A shell line simple enough to start without the shell: words, single
// quotes, backslash escapes, locale assignments in front and redirections of
// standard output and error to each other or to /dev/null. Such a line runs
// exactly as bash would run it, so the child can be started from an argument
// vector and bash's start-up saved. Anything else (expansions, globs,
// operators, other redirections) is left to bash.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PlainCommand {
  struct Redirect {
    int fd = 1;
    int target = -1;  // a descriptor to copy, or -1 for /dev/null
    bool append = false;
  };
  std::vector<std::string> assignments;  // NAME=value, in order
  std::vector<std::string> words;        // the program and its arguments
  std::vector<Redirect> redirects;       // in order of application
  bool forks = false;  // bash would keep itself as the parent (it does so for a line with redirections)
};

std::optional<PlainCommand> ParsePlainCommand(std::string_view line);
