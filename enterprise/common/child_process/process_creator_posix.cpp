/*
 * Turns launch parameters into a running child and a control object for it. Run builds the
 * argument list, checks the output sinks, fills a ForkContext and calls ForkProcess; it then moves
 * the installer's pipe ends into the control object and starts the communication. Wait collects
 * the exit code, and the destructor calls it too, so dropping the last reference blocks until the
 * child has ended.
 */
#include "enterprise/common/child_process/process_creator_posix.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/common/cmdline_tokenizer.h"
#include "core/common/resource/message_table.h"
#include "core/linex/linux_misc.h"
#include "enterprise/common/child_process/child_error.h"
#include "enterprise/common/child_process/fork_process.h"

namespace ChildProcess {
namespace {

const char kFile[] = "enterprise/common/child_process/process_creator_posix";

std::vector<Common::UString> ParseCommandLine(const LaunchParameters& p) {
  std::vector<Common::UString> arguments;
  if (p.UseShell) {
    // With the shell, bash takes the first text after -c as the command and further ones as $0, $1
    // and so on: Arguments of {"echo $1", "x", "y"} print y.
    arguments = {Common::UString{'/', 'b', 'i', 'n', '/', 'b', 'a', 's', 'h'}, Common::UString{'-', 'c'}};
    if (p.Arguments.empty())
      arguments.push_back(p.CommandLine);
    else
      arguments.insert(arguments.end(), p.Arguments.begin(), p.Arguments.end());
  } else if (p.Arguments.empty()) {
    std::unique_ptr<Common::TokenEnumerator> tokens;
    try {
      SplitCommandLine(tokens, p.CommandLine.c_str(), kCommandLineShellSyntax);
    } catch (const Common::Error& reason) {
      Common::Error error =
          MakeChildError(ERROR_SPLIT_COMMAND_LINE, GetMessageText(MSG_CHILD_SPLIT_FAILED),
                         Common::MakeErrorLocation(kFile, "ParseCommandLine", __LINE__), p.CommandLine);
      error.AddReason(reason);
      throw error;
    }
    // The enumerator may still be null after the split, which then counts as no tokens.
    for (; tokens && tokens->HasToken(); tokens->Next()) arguments.emplace_back(tokens->GetToken());
  } else {
    arguments = p.Arguments;
  }
  // ForkSnapshot takes the program from the first argument, so an empty list must not get through.
  // A command line that yields no tokens ends here.
  if (arguments.empty())
    throw MakeChildError(ERROR_SPLIT_COMMAND_LINE, GetMessageText(MSG_CHILD_SPLIT_FAILED),
                         Common::MakeErrorLocation(kFile, "ParseCommandLine", __LINE__), p.CommandLine);
  return arguments;
}

void RedirectStdHandle(ForkContext& context, Stream stream, RedirectionMode mode, const Common::UString& path) {
  switch (mode) {
    case RedirectInherit: return;
    case RedirectNull: context.Inherit[stream] = false; return;
    case RedirectFile:
      context.FilePath[stream] = NativeText(path);
      // Points into the text stored in the context, so it has to be set after the assignment and
      // the text must stay unchanged until the fork.
      context.FilePathNative[stream] = context.FilePath[stream].Native.c_str();
      return;
    case RedirectPipe: context.Pipe[stream] = true; return;
  }
  // Reached for a mode value outside the four cases, since each of them returns.
  throw Common::Error(ERROR_BAD_REDIRECTION, Common::MakeErrorLocation(kFile, "RedirectStdHandle", __LINE__));
}

Common::Error EmptyCallback(std::uint32_t line) {
  return Common::Error(ERROR_EMPTY_CALLBACK, GetMessageText(MSG_CHILD_EMPTY_CALLBACK),
                       Common::MakeErrorLocation(kFile, "PrepareCommunication", line));
}

}  // namespace

std::shared_ptr<Control> Run(const LaunchParameters& p) {
  auto creator = std::make_shared<ProcessCreatorPosix>();
  const std::vector<Common::UString> arguments = ParseCommandLine(p);

  ForkContext::Environment environment;
  for (const auto& [name, value] : p.Environment) {
    NativeText nativeName(name);
    // Copied before the move below, which may empty nativeName. If two names have the same native
    // form, the later one replaces the earlier.
    const std::string key = nativeName.Native;
    environment[key] = {std::move(nativeName), NativeText(value)};
  }

  // PrepareCommunication.
  const bool outputPipe = p.StdOutput.Mode == RedirectPipe;
  // Merging makes the error stream's own settings irrelevant, so no sink is required for it. Both
  // sink checks come before the fork, while there is no child to clean up.
  const bool errorPipe = !p.MergeErrorIntoOutput && p.StdError.Mode == RedirectPipe;
  if (outputPipe && !p.StdOutput.Sink) throw EmptyCallback(__LINE__);
  if (errorPipe && !p.StdError.Sink) throw EmptyCallback(__LINE__);
  if (outputPipe || errorPipe) creator->m_communication = std::make_unique<CommunicationLogic>();

  ForkContext context(arguments, p.WorkingDirectory, std::move(environment));
  RedirectStdHandle(context, StreamInput, p.StdInput.Mode, p.StdInput.Path);
  RedirectStdHandle(context, StreamOutput, p.StdOutput.Mode, p.StdOutput.Path);
  if (p.MergeErrorIntoOutput)
    context.Merge = true;
  else
    RedirectStdHandle(context, StreamError, p.StdError.Mode, p.StdError.Path);

  // Once the pid is stored, an exception on the way out destroys the control object, whose
  // destructor reaps the child. Pipe ends not taken below are closed by the context.
  creator->m_pid = ForkProcess(context);
  if (p.StdInput.Mode == RedirectPipe) creator->m_input = context.TakeInstallerEnd(StreamInput);
  if (creator->m_communication) {
    if (outputPipe) creator->m_communication->SetOutput(context.TakeInstallerEnd(StreamOutput), p.StdOutput.Sink);
    if (errorPipe) creator->m_communication->SetError(context.TakeInstallerEnd(StreamError), p.StdError.Sink);
    if (!creator->m_communication->Start(creator->m_pid)) {
      // Nobody would read that stream and the child could block on it for
      // ever: end the child (the control object's destructor reaps it).
      creator->Kill();
      throw Common::Error(ERROR_COMMUNICATION, GetMessageText(MSG_CHILD_COMMUNICATION_ABORTED),
                          Common::MakeErrorLocation(kFile, "Run", __LINE__));
    }
  }
  return creator;
}

ProcessCreatorPosix::~ProcessCreatorPosix() {
  // Closed before waiting: a child that reads its input to the end would otherwise not exit, and
  // Wait would block.
  if (m_input >= 0) SafeClose(m_input);
  m_input = -1;
  Wait();
}

int ProcessCreatorPosix::Wait() {
  // Stays -1 when the child was ended by a signal or has already been waited for. A child that
  // calls exit(3) leaves the status 0x0300, which gives 3 below.
  int result = -1;
  if (m_pid != -1) {
    // The readers end once the child has exited and its output is in; the
    // child stays a zombie until then, so they cannot confuse its pid with
    // another's.
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by the waitpid further down.
    while (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    m_communication.reset();
    int status = 0;
    int rc;
    while ((rc = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (rc >= 0 && !WIFSIGNALED(status)) result = (status >> 8) & 0xFF;
    m_pid = -1;
  }
  m_communication.reset();
  return result;
}

void ProcessCreatorPosix::Kill() {
  // The test matters: kill(-1, SIGKILL) would signal every process the installer may signal. The
  // pid is kept, as Wait still has to reap the child.
  if (m_pid != -1) kill(m_pid, SIGKILL);
}

std::unique_ptr<o_file> ProcessCreatorPosix::TakeInput() {
  if (m_input < 0) return nullptr;
  auto writer = std::make_unique<InputCommunicationLogic>(m_input);
  // The writer has the descriptor now; clearing it keeps the destructor from closing it and makes
  // a second call return null.
  m_input = -1;
  return writer;
}

}  // namespace ChildProcess
