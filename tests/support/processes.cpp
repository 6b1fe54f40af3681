/*
 * Inspects this process's children through /proc: reading each process's stat line to find its
 * parent and state, and its cmdline to find its name. The decoder helper is found as the child
 * whose name matches. process_watch holds a pidfd for each process, so the tests can wait for
 * processes they have not spawned, and kill_and_see_it_end pairs a watch with SIGKILL.
 */
#include "processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The state letter and the parent's id, from /proc/Pid/stat, whose command
// name (in brackets) may hold blanks and brackets of its own.
bool read_stat(pid_t Pid, char& State, pid_t& Parent)
{
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  const std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  // The last ')' ends the command name, so brackets or blanks inside it do not shift the fields
  // read after it; an unreadable or vanished process gives empty text and false.
  const size_t Name = Text.rfind(')');
  if (Name == std::string::npos) return false;
  std::istringstream Rest(Text.substr(Name + 1));
  return static_cast<bool>(Rest >> State >> Parent);
}

}  // namespace

std::vector<pid_t> child_processes(pid_t Parent)
{
  std::vector<pid_t> Children;
  DIR* Proc = opendir("/proc");
  while (dirent* Entry = Proc ? readdir(Proc) : nullptr) {
    // Entries that are not numbers, such as "self", give 0 and are skipped; a process that ends
    // between readdir and read_stat is skipped too.
    const pid_t Pid = static_cast<pid_t>(std::atoi(Entry->d_name));
    char State = 0;
    pid_t Of = -1;
    if (Pid > 0 && read_stat(Pid, State, Of) && Of == Parent) Children.push_back(Pid);
  }
  if (Proc) closedir(Proc);
  return Children;
}

std::string process_name(pid_t Pid)
{
  std::ifstream Command("/proc/" + std::to_string(Pid) + "/cmdline");
  std::string First;
  // The command line's words are separated by NUL bytes, so this reads only the first.
  std::getline(Command, First, '\0');
  return First;
}

char process_state(pid_t Pid)
{
  char State = 0;
  pid_t Parent = -1;
  return read_stat(Pid, State, Parent) ? State : 0;
}

pid_t image_decoder_helper()
{
  for (pid_t Child : child_processes(getpid()))
    if (process_name(Child) == "veldt-image-decoder") return Child;
  return -1;
}

process_watch::process_watch(const std::vector<pid_t>& Pids)
{
  for (pid_t Pid : Pids) {
    const int Fd = static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
    // A process already gone gives no pidfd and is not watched, which is how it counts as ended.
    if (Fd >= 0) Fds.push_back(Fd);
  }
}

process_watch::~process_watch()
{
  for (int Fd : Fds) close(Fd);
}

bool process_watch::all_ended(int TimeoutMs)
{
  using std::chrono::steady_clock;
  const auto Deadline = steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (int Fd : Fds) {
    // One deadline serves all processes, so the whole wait stays within TimeoutMs; once it has
    // passed, poll is given 0 and only checks.
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - steady_clock::now());
    pollfd Ended = {Fd, POLLIN, 0};
    if (poll(&Ended, 1, static_cast<int>(std::max<long long>(Left.count(), 0))) != 1) return false;
  }
  return true;
}

bool kill_and_see_it_end(pid_t Pid, int TimeoutMs)
{
  // The watch is made before the signal, so its pidfd refers to the process that is killed.
  process_watch Watch({Pid});
  kill(Pid, SIGKILL);
  return Watch.all_ended(TimeoutMs);
}
