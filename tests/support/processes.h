// The processes the program starts, seen from outside through /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The processes whose parent is Parent.
std::vector<pid_t> child_processes(pid_t Parent);
// The first word of process Pid's command line; "" once it has gone.
std::string process_name(pid_t Pid);
// Process Pid's state letter ('R' running, 'S' sleeping ...); 0 once it has
// gone.
char process_state(pid_t Pid);
// The program's picture-decoding helper, a child of this process: -1 while
// there is none.
pid_t image_decoder_helper();

// Watches processes from its making on; one that has gone already counts as
// ended.
class process_watch {
 public:
  explicit process_watch(const std::vector<pid_t>& Pids);
  ~process_watch();
  process_watch(const process_watch&) = delete;
  process_watch& operator=(const process_watch&) = delete;

  // Waits for at most TimeoutMs until every process watched has ended
  // (without reaping any); whether they all have.
  bool all_ended(int TimeoutMs);

 private:
  std::vector<int> Fds;
};

// Kills process Pid and waits, for at most TimeoutMs, until it has ended;
// whether it has.
bool kill_and_see_it_end(pid_t Pid, int TimeoutMs = 10000);
