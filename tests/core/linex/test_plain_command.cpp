/*
 * Checks which command lines can be started without a shell, and that doing so changes nothing a
 * caller can observe. The first two tests look at the parser alone: what it refuses, and how it
 * splits what it accepts. The third runs each line both directly and through a real bash, then
 * compares output and status.
 */
#include "core/linex/plain_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/linex/create_process.h"

// POSIX leaves this declaration to the program; bash gets the same environment as the test.
extern char** environ;

namespace {

// The line run by bash itself, as RunProcessCaptureOutput runs it: standard
// output on a pipe, input and error on the null device.
int RunThroughBash(const std::string& line, std::string& output) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the order added, so the write end is copied to 1 before both pipe ends are
  // closed.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"), const_cast<char*>(line.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end stays open, the read loop below would never see the end of
  // the output. Reading comes before waitpid because a child that fills the pipe blocks until
  // someone reads.
  close(pipeEnds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -2;
  // An exit status is 0 to 255, so -1 for a child ended by a signal and -2 for a failed start
  // cannot be mistaken for one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lines the parser must leave to bash: each would run differently if its
// words were taken as they stand.
TEST(PlainCommand, LeavesShellSyntaxToBash) {
  // Some lines have no special characters: echo, true and exit are bash builtins, and a lone
  // assignment names no program. PATH=/x is refused although LANG=C before a command is accepted.
  for (const char* line : {"echo ${BASH_VERSINFO[0]}",
                           "ls *.rpm",
                           "a | b",
                           "a; b",
                           "a && b",
                           "a &",
                           "cat <x",
                           "x >file",
                           "x 2>/tmp/log",
                           "x &>/dev/null",
                           "~/bin/x",
                           "x \"q\"",
                           "x $(y)",
                           "x `y`",
                           "x 'open",
                           "{ x; }",
                           "x {a,b}",
                           "# c",
                           "PATH=/x rpm",
                           "A=1 rpm",
                           "echo plain",
                           "true",
                           "exit 3",
                           "rpm 3>&1",
                           "rpm 2>&7",
                           "",
                           "   ",
                           "LANG=C",
                           "x\\\ny",
                           "x >"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParsePlainCommand(line).has_value());
  }
}

TEST(PlainCommand, WordsAssignmentsAndRedirections) {
  // Adjacent quoted and escaped pieces join into one word, giving it's, while '' remains as an
  // empty word. The order of redirections must survive: 2>&1 before >/dev/null sends errors to the
  // old standard output.
  std::optional<PlainCommand> c =
      ParsePlainCommand("LANG=C '/sbin/mok util' --x 'it'\\''s' a\\ b ''  2>&1 >/dev/null 2>> '/dev/null'");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->assignments, std::vector<std::string>{"LANG=C"});
  EXPECT_EQ(c->words, (std::vector<std::string>{"/sbin/mok util", "--x", "it's", "a b", ""}));
  ASSERT_EQ(c->redirects.size(), 3u);
  EXPECT_EQ(c->redirects[0].fd, 2);
  EXPECT_EQ(c->redirects[0].target, 1);
  EXPECT_EQ(c->redirects[1].fd, 1);
  EXPECT_EQ(c->redirects[1].target, -1);
  EXPECT_TRUE(c->redirects[2].append);
  EXPECT_TRUE(c->forks);
  EXPECT_FALSE(ParsePlainCommand("rpm --version")->forks);
}

// Every line gives the same output and status whether it starts straight
// from its words or through bash.
TEST(PlainCommand, RunsAsBashRunsIt) {
  const std::vector<std::string> lines = {
      "/usr/bin/printf '%s|' a 'b c' 'it'\\''s' '' \\$HOME",
      "LANG=C LC_ALL=C sh -c 'echo $LANG $LC_ALL; echo err >&2' 2>&1",
      "sh -c 'echo out; echo err >&2' 2>&1 >/dev/null",
      "sh -c 'echo out; echo err >&2' >/dev/null",
      "sh -c 'exit 7'",
      "sh -c 'kill -TERM $$' 2>&1",
      "sh -c 'kill -TERM $$'",
      "no-such-program-here --x 2>&1",
      "/no/such/program 2>&1",
      "/dev/null 2>&1",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string direct, shell;
    const int directStatus = RunProcessCaptureOutput(direct, line.c_str(), false, nullptr);
    // A forking bash reports a child killed by TERM as 128 + 15 = 143; without the redirection it
    // is replaced by sh, and the signal gives -1. With 2>&1, the error messages for programs that
    // cannot start must match too.
    EXPECT_EQ(directStatus, RunThroughBash(line, shell));
    EXPECT_EQ(direct, shell);
  }
  // Started straight from its words: bash, which forks for a line with a
  // redirection, is not the parent.
  std::string parent;
  // The single quotes leave $PPID to sh, so it names the process that started sh. The comm file
  // ends in a newline, hence "bash\n" below.
  EXPECT_EQ(RunProcessCaptureOutput(parent, "sh -c 'cat /proc/$PPID/comm' 2>&1", false, nullptr), 0);
  EXPECT_NE(parent, "bash\n");
  EXPECT_FALSE(parent.empty());
}

}  // namespace
