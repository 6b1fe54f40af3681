#include "imagedecoder.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "die.h"
#include "image.h"

extern char** environ;

// AddressSanitizer's shadow memory alone takes terabytes of address space:
// under it the limit would refuse every block.
#if defined(__SANITIZE_ADDRESS__)
const bool IMAGE_DECODER_LIMITS_ADDRESS_SPACE = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool IMAGE_DECODER_LIMITS_ADDRESS_SPACE = false;
#else
const bool IMAGE_DECODER_LIMITS_ADDRESS_SPACE = true;
#endif
#else
const bool IMAGE_DECODER_LIMITS_ADDRESS_SPACE = true;
#endif

namespace {

// ---- What the processes say to each other ----------------------------------
// The program asks its decoding process directly: one fixed request and one
// fixed reply a picture, over a sequenced-packet socket. The request carries
// the picture's file, and where it changes, the shared memory that the
// decoding process copies the surface's rows into. The helper is asked only
// for a decoding process, and for what ended one that gave no reply.

// Set to the program's process id, it makes an execution of the program's
// executable the helper, before main runs.
const char HELPER_VARIABLE[] = "VELDT_IMAGE_DECODER";
// The helper's end of its socket to the program.
const int HELPER_SOCKET = 3;

// The shared memory of one picture: room for the largest block a decoder may
// have, which holds the rows of any surface within the pixel limit. Only the
// pages written take memory.
const off_t PIXEL_MEMORY_BYTES = static_cast<off_t>(IMAGE_DECODER_BLOCK_MAX_BYTES);

struct request {
  int32_t tga;     // SDL_image takes the file for a TGA by its name
  int32_t memory;  // new shared memory for the rows comes after the file
  int32_t cpu;     // the processor the program asks on, -1 when unknown
};

enum outcome : int32_t {
  picture_decoded,      // its rows are in the shared memory
  picture_unloadable,   // the file's own failure: refused, crashed, out of time or memory
  picture_too_large,    // over the pixel limit, or refused a block
  picture_unread,       // a failure that may pass: a failed read, a kill from outside
  picture_not_started,  // no decoding process could be started
};

struct reply {
  int32_t outcome;
  int32_t w, h, pitch, bpp;
  int32_t last;  // the decoding process ends after this reply
};

// Whether R's measures describe rows that lie within the shared memory:
// the decoding process checks before it copies them, the program before it
// reads them.
bool measures_fit(const reply& R)
{
  if (R.w < 0 || R.h < 0 || R.pitch < 0 || R.bpp <= 0 || R.bpp > 32) return false;
  const uint64_t RowBytes = (static_cast<uint64_t>(R.w) * R.bpp + 7) / 8;
  return RowBytes <= static_cast<uint64_t>(R.pitch) &&
         static_cast<uint64_t>(R.pitch) * R.h <= static_cast<uint64_t>(PIXEL_MEMORY_BYTES);
}

// To the helper: end the program's decoding process (Ending; past its
// deadline when Late) and tell what ended it, and start a new one (Start),
// whose socket comes with the reply.
struct control_request {
  int32_t ending;
  int32_t late;
  int32_t start;
};

struct control_reply {
  int32_t outcome;  // what ended the decoding process, when it gave no reply
  int32_t error;    // errno, when a new one could not be started
  int32_t pid;      // the new one's
};

// Sends one message with Count descriptors; false when the peer is gone.
bool send_message(int Socket, const void* Data, size_t Bytes, const int* Fds, int Count)
{
  iovec Part = {const_cast<void*>(Data), Bytes};
  msghdr Message = {};
  Message.msg_iov = &Part;
  Message.msg_iovlen = 1;
  alignas(cmsghdr) char Control[CMSG_SPACE(2 * sizeof(int))] = {};
  if (Count > 0) {
    Message.msg_control = Control;
    Message.msg_controllen = CMSG_SPACE(Count * sizeof(int));
    cmsghdr* Header = CMSG_FIRSTHDR(&Message);
    Header->cmsg_level = SOL_SOCKET;
    Header->cmsg_type = SCM_RIGHTS;
    Header->cmsg_len = CMSG_LEN(Count * sizeof(int));
    std::memcpy(CMSG_DATA(Header), Fds, Count * sizeof(int));
  }
  ssize_t Sent;
  do
    Sent = sendmsg(Socket, &Message, MSG_NOSIGNAL);
  while (Sent < 0 && errno == EINTR);
  return Sent == static_cast<ssize_t>(Bytes);
}

// Receives one message of exactly Bytes bytes with up to MaxFds
// descriptors (close-on-exec) into Fds and gives how many came; -1, with
// every descriptor that came closed, for anything else, the peer's end
// among them.
int receive_message(int Socket, void* Data, size_t Bytes, int* Fds, int MaxFds)
{
  iovec Part = {Data, Bytes};
  msghdr Message = {};
  Message.msg_iov = &Part;
  Message.msg_iovlen = 1;
  alignas(cmsghdr) char Control[CMSG_SPACE(4 * sizeof(int))];
  Message.msg_control = Control;
  Message.msg_controllen = sizeof Control;
  ssize_t Got;
  do
    Got = recvmsg(Socket, &Message, MSG_CMSG_CLOEXEC);
  while (Got < 0 && errno == EINTR);
  int Count = 0;
  bool Extra = false;
  for (cmsghdr* H = Got > 0 ? CMSG_FIRSTHDR(&Message) : nullptr; H; H = CMSG_NXTHDR(&Message, H)) {
    if (H->cmsg_level != SOL_SOCKET || H->cmsg_type != SCM_RIGHTS) continue;
    const int N = static_cast<int>((H->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < N; ++i) {
      int Fd;
      std::memcpy(&Fd, CMSG_DATA(H) + i * sizeof(int), sizeof Fd);
      if (Count < MaxFds) {
        Fds[Count++] = Fd;
      } else {
        close(Fd);
        Extra = true;
      }
    }
  }
  if (Got == static_cast<ssize_t>(Bytes) && !Extra && !(Message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return Count;
  for (int i = 0; i < Count; ++i) close(Fds[i]);
  return -1;
}

// Receives a request and its descriptors into Fds.
bool receive_request(int Socket, request& Q, int* Fds)
{
  const int Count = receive_message(Socket, &Q, sizeof Q, Fds, 2);
  if (Count >= 1 && Count == 1 + (Q.memory != 0)) return true;
  for (int i = 0; i < Count; ++i) close(Fds[i]);
  return false;
}

long long now_us()
{
  timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<long long>(T.tv_sec) * 1000000 + T.tv_nsec / 1000;
}

// Waits until Socket has something to read or Deadline (on now_us)
// passes; false then.
bool readable_before(int Socket, long long Deadline)
{
  pollfd Wait = {Socket, POLLIN, 0};
  for (long long Left = Deadline - now_us(); Left > 0; Left = Deadline - now_us()) {
    const int Ready = poll(&Wait, 1, static_cast<int>((Left + 999) / 1000));
    if (Ready > 0) return true;
    if (Ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// ---- A decoding process ------------------------------------------------------

// Written by a decoding process, read by the helper even after it crashed.
struct decoder_status {
  std::atomic<int> block_refused;   // SDL's allocator refused a block as too large
  std::atomic<int> memory_ran_out;  // the system refused a block the bound allowed
};
decoder_status* status = nullptr;

// A decoding process that has held more than this (a large picture, or what
// SDL_image's decoders leaked) ends after its reply, and the next picture
// gets a fresh one.
const long DECODER_RESIDENT_MAX_KIB = 256 << 10;

SDL_malloc_func sdl_malloc = nullptr;
SDL_calloc_func sdl_calloc = nullptr;
SDL_realloc_func sdl_realloc = nullptr;
SDL_free_func sdl_free = nullptr;

bool refuse_block(bool TooLarge)
{
  if (TooLarge) status->block_refused = 1;
  return TooLarge;
}

void* allocated(void* Block)
{
  if (!Block) status->memory_ran_out = 1;
  return Block;
}

void* bounded_malloc(size_t Bytes)
{
  return refuse_block(Bytes > IMAGE_DECODER_BLOCK_MAX_BYTES) ? nullptr : allocated(sdl_malloc(Bytes));
}

void* bounded_calloc(size_t Count, size_t Bytes)
{
  const bool TooLarge = Bytes != 0 && Count > IMAGE_DECODER_BLOCK_MAX_BYTES / Bytes;
  return refuse_block(TooLarge) ? nullptr : allocated(sdl_calloc(Count, Bytes));
}

void* bounded_realloc(void* Block, size_t Bytes)
{
  return refuse_block(Bytes > IMAGE_DECODER_BLOCK_MAX_BYTES) ? nullptr : allocated(sdl_realloc(Block, Bytes));
}

// The bounded functions hand every block they allow to the allocator they
// replace, so blocks from before and after mix freely.
void bound_sdl_allocations()
{
  SDL_GetMemoryFunctions(&sdl_malloc, &sdl_calloc, &sdl_realloc, &sdl_free);
  SDL_SetMemoryFunctions(bounded_malloc, bounded_calloc, bounded_realloc, sdl_free);
}

void set_limit(int Resource, rlim_t Value)
{
  const rlimit Limit = {Value, Value};
  setrlimit(Resource, &Limit);
}

// No core file and no file written: a write to a file fails instead of
// killing the process, so a library's warning on a redirected standard
// error costs no picture. The deadline's alarm and the processor limit end
// the process.
void enter_limits()
{
  set_limit(RLIMIT_CORE, 0);
  set_limit(RLIMIT_FSIZE, 0);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGXCPU, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
  if (IMAGE_DECODER_LIMITS_ADDRESS_SPACE) set_limit(RLIMIT_AS, IMAGE_DECODER_ADDRESS_SPACE_BYTES);
}

// The processor time a decoding process has used counts across its
// pictures, so each picture's limit is set from what it used before.
void limit_processor_time(const rusage& Used)
{
  rlimit Limit;
  if (getrlimit(RLIMIT_CPU, &Limit) != 0) return;
  rlim_t Soft = Used.ru_utime.tv_sec + Used.ru_stime.tv_sec + 1 + IMAGE_DECODER_CPU_SECONDS;
  if (Limit.rlim_max != RLIM_INFINITY && Soft > Limit.rlim_max) Soft = Limit.rlim_max;
  Limit.rlim_cur = Soft;
  setrlimit(RLIMIT_CPU, &Limit);
}

// The shared memory for the rows, mapped whole.
unsigned char* rows_memory = nullptr;

// Maps the shared memory Memory (which it closes) in place of the one before.
void take_memory(int Memory)
{
  if (rows_memory) munmap(rows_memory, PIXEL_MEMORY_BYTES);
  void* Rows = mmap(nullptr, PIXEL_MEMORY_BYTES, PROT_WRITE, MAP_SHARED, Memory, 0);
  close(Memory);
  rows_memory = Rows == MAP_FAILED ? nullptr : static_cast<unsigned char*>(Rows);
}

// Copies the surface's rows into the shared memory and tells the picture's
// measures in R.
outcome copy_rows(const SDL_Surface* Surface, reply& R)
{
  const uint64_t Pixels = static_cast<uint64_t>(Surface->w) * static_cast<uint64_t>(Surface->h);
  if (Pixels > static_cast<uint64_t>(IMAGE_MAX_PIXELS)) return picture_too_large;
  R.w = Surface->w;
  R.h = Surface->h;
  R.pitch = Surface->pitch;
  R.bpp = Surface->format->BitsPerPixel;
  const size_t Bytes = static_cast<size_t>(R.pitch) * static_cast<size_t>(R.h);
  if (!measures_fit(R) || (Bytes > 0 && !Surface->pixels)) return picture_unloadable;
  if (!rows_memory) return picture_unread;  // and the process ends
  if (Bytes > 0) std::memcpy(rows_memory, Surface->pixels, Bytes);
  return picture_decoded;
}

// Decodes the picture in File (which it closes) into the shared memory.
outcome decode(int File, bool Tga, reply& R)
{
  FILE* Stream = lseek(File, 0, SEEK_SET) == 0 ? fdopen(File, "rb") : nullptr;
  SDL_RWops* Source = Stream ? SDL_RWFromFP(Stream, SDL_TRUE) : nullptr;
  if (!Source) {
    if (Stream) std::fclose(Stream);
    else close(File);
    return picture_unread;
  }
  SDL_Surface* Surface = IMG_LoadTyped_RW(Source, 0, Tga ? "TGA" : nullptr);
  const bool ReadFailed = std::ferror(Stream);
  SDL_RWclose(Source);
  if (!Surface) return status->block_refused ? picture_too_large : ReadFailed ? picture_unread : picture_unloadable;
  const outcome Copied = copy_rows(Surface, R);
  SDL_FreeSurface(Surface);
  return Copied;
}

// Waking a process asleep on another processor takes a virtual machine tens
// of microseconds, more than a small picture takes to decode, twice a
// picture. So the decoding process runs on the processor that the program
// asks on and waits on meanwhile (see processor_hold).
void run_on(int Cpu)
{
  static int Pinned = -1;
  if (Cpu < 0 || Cpu == Pinned || Cpu >= CPU_SETSIZE) return;
  cpu_set_t Set;
  CPU_ZERO(&Set);
  CPU_SET(Cpu, &Set);
  if (sched_setaffinity(0, sizeof Set, &Set) == 0) Pinned = Cpu;
}

// Decodes one picture for the program, within the limits; false when the
// program has gone.
bool decode_one(int Socket)
{
  request Q;
  int Fds[2];
  if (!receive_request(Socket, Q, Fds)) return false;
  if (Q.memory) take_memory(Fds[1]);
  run_on(Q.cpu);
  status->block_refused = 0;
  status->memory_ran_out = 0;
  rusage Used = {};
  getrusage(RUSAGE_SELF, &Used);
  limit_processor_time(Used);
  alarm(IMAGE_DECODER_DEADLINE_SECONDS);
  reply R = {};
  R.outcome = decode(Fds[0], Q.tga != 0, R);
  alarm(0);
  getrusage(RUSAGE_SELF, &Used);
  // What a refused block or a failed allocation left behind is not trusted
  // with another picture.
  const bool Clean = R.outcome == picture_decoded || R.outcome == picture_unloadable || R.outcome == picture_unread;
  R.last = !Clean || status->block_refused || status->memory_ran_out || !rows_memory ||
           Used.ru_maxrss > DECODER_RESIDENT_MAX_KIB;
  return send_message(Socket, &R, sizeof R, nullptr, 0) && !R.last;
}

// A decoding process: forked by the helper, it decodes the pictures the
// program sends until the program goes or it should end.
[[noreturn]] void decoder_main(int Socket, pid_t Helper)
{
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The helper may have ended before the signal was asked for.
  if (getppid() != Helper) _exit(0);
  enter_limits();
  bound_sdl_allocations();
  while (decode_one(Socket)) {}
  _exit(0);
}

// ---- The helper --------------------------------------------------------------

pid_t decoder_pid = -1;  // the program's decoding process

// Forks a decoding process and gives the program's end of its socket; -1,
// with errno set, when it cannot.
int start_decoder()
{
  int Pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair) != 0) return -1;
  const pid_t Helper = getpid();
  const pid_t Pid = fork();
  if (Pid == 0) {
    close(Pair[0]);
    close(HELPER_SOCKET);
    decoder_main(Pair[1], Helper);
  }
  const int Error = errno;
  close(Pair[1]);
  if (Pid < 0) {
    close(Pair[0]);
    errno = Error;
    return -1;
  }
  decoder_pid = Pid;
  return Pair[0];
}

// What the end of a decoding process that gave no reply says of its
// picture. A decoder's own fault or a limit is the file's own failure; a
// kill from outside is not.
outcome without_reply(int Status, const rusage& Usage)
{
  if (status->block_refused) return picture_too_large;
  if (!WIFSIGNALED(Status)) return picture_unloadable;  // a sanitizer's report ends it so
  switch (WTERMSIG(Status)) {
    case SIGSEGV: case SIGBUS: case SIGABRT: case SIGFPE: case SIGILL: case SIGSYS: case SIGTRAP:
    case SIGXCPU: case SIGALRM:
      return picture_unloadable;
    case SIGKILL:  // the hard processor limit's, or from outside
      return Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec >= IMAGE_DECODER_CPU_SECONDS ? picture_unloadable
                                                                                         : picture_unread;
    default:
      return picture_unread;
  }
}

// Ends the decoding process and tells what ended it: past its deadline
// (PastDeadline), the file's own failure. The kill leaves the status of a
// process that has begun to end as it is: the program asks only once its
// socket has closed, or once it ignored its deadline.
outcome reap_decoder(bool PastDeadline)
{
  kill(decoder_pid, SIGKILL);
  int Status = 0;
  rusage Usage = {};
  while (wait4(decoder_pid, &Status, 0, &Usage) < 0 && errno == EINTR) {}
  decoder_pid = -1;
  return PastDeadline ? picture_unloadable : without_reply(Status, Usage);
}

// Serves one of the program's requests; false when the program has gone.
bool serve_program()
{
  control_request Q;
  if (receive_message(HELPER_SOCKET, &Q, sizeof Q, nullptr, 0) != 0) return false;
  control_reply R = {picture_unread, 0, -1};
  if (decoder_pid > 0 && (Q.ending == decoder_pid || Q.start)) R.outcome = reap_decoder(Q.late != 0);
  int Socket = -1;
  if (Q.start && (Socket = start_decoder()) < 0) R.error = errno;
  R.pid = decoder_pid;
  const bool Sent = send_message(HELPER_SOCKET, &R, sizeof R, &Socket, Socket < 0 ? 0 : 1);
  if (Socket >= 0) close(Socket);
  return Sent;
}

// The helper: started by the program from its own executable, single
// threaded, so that it may fork. Serves the program until the program goes.
[[noreturn]] void helper_main(pid_t Program)
{
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != Program) _exit(0);
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
  // A terminal's interrupt reaches the whole process group; the program
  // turns it into a quit, and pictures decoding then should not fail.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  void* Shared = mmap(nullptr, sizeof(decoder_status), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (Shared == MAP_FAILED) _exit(1);
  status = new (Shared) decoder_status();
  while (serve_program()) {}
  if (decoder_pid > 0) reap_decoder(true);
  _exit(0);
}

// Runs before every other constructor of the executable and before main: an
// execution started as the helper never reaches them.
__attribute__((constructor(101))) void become_helper_when_asked()
{
  const char* Program = std::getenv(HELPER_VARIABLE);
  if (Program) helper_main(static_cast<pid_t>(std::atol(Program)));
}

// ---- The program's side ------------------------------------------------------

// A process of the program's: its id and the program's socket to it.
struct process_link {
  pid_t pid = -1;
  int socket = -1;
};
process_link helper, decoder;
pid_t helper_owner = -1;  // the process that started the helper, which a fork of it is not

// The program waits for an answer this long beyond the decoding deadline
// before it takes the process it asked for hung.
const int GRACE_SECONDS = 10;

// The environment with the helper's variable set to this process's id.
std::vector<std::string> helper_environment()
{
  std::vector<std::string> Env;
  const size_t NameBytes = sizeof HELPER_VARIABLE - 1;
  for (char** Variable = environ; *Variable; ++Variable)
    if (std::strncmp(*Variable, HELPER_VARIABLE, NameBytes) != 0 || (*Variable)[NameBytes] != '=')
      Env.push_back(*Variable);
  Env.push_back(std::string(HELPER_VARIABLE) + "=" + std::to_string(getpid()));
  return Env;
}

// Starts the helper from this process's executable, its socket as
// descriptor HELPER_SOCKET and no other descriptor of the program's but
// standard error. Gives 0 or an error number.
int spawn_helper(int Socket, pid_t& Pid)
{
  std::vector<std::string> Env = helper_environment();
  std::vector<char*> Envp;
  for (std::string& Variable : Env) Envp.push_back(Variable.data());
  Envp.push_back(nullptr);
  char Name[] = "veldt-image-decoder";
  char* Argv[] = {Name, nullptr};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Socket, HELPER_SOCKET);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&Actions, HELPER_SOCKET + 1);
  const int Error = posix_spawn(&Pid, "/proc/self/exe", &Actions, nullptr, Argv, Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  return Error;
}

// Gives 0 or an error number.
int start_helper()
{
  int Pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair) != 0) return errno;
  // Above the descriptors the helper's own take, so that its copy is made
  // by a real duplication, which clears close-on-exec.
  const int Theirs = fcntl(Pair[1], F_DUPFD_CLOEXEC, HELPER_SOCKET + 1);
  close(Pair[1]);
  pid_t Pid = -1;
  const int Error = Theirs < 0 ? errno : spawn_helper(Theirs, Pid);
  if (Theirs >= 0) close(Theirs);
  if (Error != 0) {
    close(Pair[0]);
    return Error;
  }
  helper = process_link{Pid, Pair[0]};
  helper_owner = getpid();
  return 0;
}

// Drops the links to the helper and the decoding process.
void drop_links()
{
  if (decoder.pid > 0) close(decoder.socket);
  close(helper.socket);
  helper = decoder = process_link();
}

// Ends the helper, and with it the decoding process.
void end_helper()
{
  const pid_t Pid = helper.pid;
  drop_links();
  kill(Pid, SIGKILL);
  while (waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// Drops the links to a helper that ended (reaping it) or that another part
// of the process reaped, and those a forked copy of the program inherited:
// the processes are its parent's. A decoding process dies with its helper.
void drop_ended_links()
{
  if (helper.pid < 0) return;
  const pid_t Ended = helper_owner == getpid() ? waitpid(helper.pid, nullptr, WNOHANG) : helper.pid;
  if (Ended == helper.pid || (Ended < 0 && errno == ECHILD)) drop_links();
}

// Ends the helper with the program's normal end; the parent-death signal
// ends it on any other.
struct helper_end {
  ~helper_end()
  {
    if (helper.pid > 0 && helper_owner == getpid()) end_helper();
  }
} const end_helper_at_exit;

// Asks the helper, starting it first where there is none or it ended; a
// new decoding process's socket comes in Socket (-1 without one). False,
// with Error set (0 when the helper did not answer), when the helper cannot
// be asked.
bool ask_helper(const control_request& Q, control_reply& R, int& Socket, int& Error)
{
  drop_ended_links();
  if (helper.pid < 0 && (Error = start_helper()) != 0) return false;
  Socket = -1;
  const long long Deadline = now_us() + GRACE_SECONDS * 1000000LL;
  if (send_message(helper.socket, &Q, sizeof Q, nullptr, 0) && readable_before(helper.socket, Deadline) &&
      receive_message(helper.socket, &R, sizeof R, &Socket, 1) >= 0)
    return true;
  Error = 0;
  end_helper();
  return false;
}

// Ends the decoding process (past its deadline when Late) and tells what
// ended it; a failure that may pass when the helper cannot tell.
outcome end_decoder(bool Late)
{
  control_reply R = {};
  int Socket = -1, Error = 0;
  const control_request Q = {decoder.pid, Late, 0};
  close(decoder.socket);
  decoder = process_link();
  return ask_helper(Q, R, Socket, Error) ? static_cast<outcome>(R.outcome) : picture_unread;
}

// The shared memory the program's pictures come back in, mapped whole: the
// process that made it (which a fork of it is not), the decoding process
// that has it, and whether a picture holds its rows.
struct shared_memory {
  int fd = -1;
  const unsigned char* rows = nullptr;
  pid_t owner = -1;
  pid_t decoder = -1;
  bool held = false;
} shared;

// Rows of more bytes than this go back to the system once read; the pages
// of smaller pictures stay for the next.
const size_t KEPT_ROWS_BYTES = 1 << 20;

// Starts a decoding process where there is none; false, with Error set,
// when it cannot.
bool have_decoder(int& Error)
{
  drop_ended_links();
  if (decoder.pid > 0) return true;
  const control_request Q = {0, 0, 1};
  control_reply R = {};
  int Socket = -1;
  if (!ask_helper(Q, R, Socket, Error)) return false;
  if (Socket < 0) {
    Error = R.error;
    return false;
  }
  decoder = process_link{R.pid, Socket};
  shared.decoder = -1;  // a new process, whatever its id
  return true;
}

// Sends the request for the picture in File, with Memory where the decoding
// process does not have it, to be decoded on processor Cpu, starting a
// decoding process where there is none or where the one there ended while
// it waited (killed from outside); false, with Error set, when none can be
// started.
bool hand_over(bool Tga, int File, int Memory, int Cpu, int& Error)
{
  for (int Try = 0; Try < 2; ++Try) {
    if (!have_decoder(Error)) return false;
    const bool Give = Memory != shared.fd || shared.decoder != decoder.pid;
    const request Q = {Tga, Give, Cpu};
    const int Fds[2] = {File, Memory};
    if (send_message(decoder.socket, &Q, sizeof Q, Fds, Give ? 2 : 1)) {
      shared.decoder = Memory == shared.fd ? decoder.pid : -1;
      return true;
    }
    end_decoder(false);
  }
  Error = EPIPE;
  return false;
}

// Keeps the calling thread on the processor it runs on while it lives (cpu,
// -1 where it cannot), where the decoding process runs too: the two then
// hand each other that processor, as a call within the program would,
// instead of waking another.
class processor_hold {
 public:
  processor_hold()
  {
    const int Here = sched_getcpu();
    if (Here < 0 || Here >= CPU_SETSIZE || sched_getaffinity(0, sizeof before, &before) != 0) return;
    cpu_set_t Only;
    CPU_ZERO(&Only);
    CPU_SET(Here, &Only);
    if (sched_setaffinity(0, sizeof Only, &Only) == 0) cpu = Here;
  }
  ~processor_hold()
  {
    if (cpu >= 0) sched_setaffinity(0, sizeof before, &before);
  }
  processor_hold(const processor_hold&) = delete;
  processor_hold& operator=(const processor_hold&) = delete;

  int cpu = -1;

 private:
  cpu_set_t before;
};

// The decoding process's answer for the picture in File, its rows in
// Memory, or what ended it before it gave one; Error tells why none could be
// started.
reply decode_remotely(bool Tga, int File, int Memory, int& Error)
{
  reply R = {};
  R.outcome = picture_not_started;
  const processor_hold Here;
  if (!hand_over(Tga, File, Memory, Here.cpu, Error)) return R;
  const long long Deadline = now_us() + (IMAGE_DECODER_DEADLINE_SECONDS + GRACE_SECONDS) * 1000000LL;
  const bool InTime = readable_before(decoder.socket, Deadline);
  if (InTime && receive_message(decoder.socket, &R, sizeof R, nullptr, 0) == 0) {
    if (R.last) end_decoder(false);
    return R;
  }
  // It ended without a reply, or it ignored its deadline and is killed.
  return reply{end_decoder(!InTime), 0, 0, 0, 0, 0};
}

// A descriptor of new shared memory for a picture's rows, sealed at its
// size so that no process can shrink it under the program's reads; -1,
// with errno set, when it cannot be made.
int new_pixel_memory()
{
  const int Memory = memfd_create("veldt-image-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (Memory < 0) return -1;
  if (ftruncate(Memory, PIXEL_MEMORY_BYTES) != 0 || fcntl(Memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
    const int Error = errno;
    close(Memory);
    errno = Error;
    return -1;
  }
  return Memory;
}

// Makes the shared memory where there is none, or where it is a forked
// copy's of its parent's; false, with errno set, when it cannot.
bool have_shared_memory()
{
  if (shared.fd >= 0 && shared.owner == getpid()) return true;
  if (shared.fd >= 0) {
    munmap(const_cast<unsigned char*>(shared.rows), PIXEL_MEMORY_BYTES);
    close(shared.fd);
    shared = shared_memory();
  }
  const int Memory = new_pixel_memory();
  void* Rows = Memory < 0 ? MAP_FAILED : mmap(nullptr, PIXEL_MEMORY_BYTES, PROT_READ, MAP_SHARED, Memory, 0);
  if (Rows == MAP_FAILED) {
    const int Error = errno;
    if (Memory >= 0) close(Memory);
    errno = Error;
    return false;
  }
  shared = shared_memory{Memory, static_cast<const unsigned char*>(Rows), getpid(), -1, false};
  return true;
}

image_decode_result not_started(int Error)
{
  die_fatal({"image decoder fatal: can't start a decoding process: ",
             Error ? std::strerror(Error) : "its helper process did not answer"});
  return image_unloadable;
}

// What a reply other than a decoded picture gives, and whether it lasts.
image_decode_result failure_of(const reply& R, int Error, bool& Lasting)
{
  Lasting = R.outcome == picture_unloadable || R.outcome == picture_too_large;
  if (R.outcome == picture_not_started) return not_started(Error);
  return R.outcome == picture_too_large ? image_too_large : image_unloadable;
}

}  // namespace

image_pixels::~image_pixels() { release(); }

void image_pixels::release()
{
  if (mapping) munmap(mapping, mapped_bytes);
  if (in_shared_memory && shared.owner == getpid()) {
    if (mapped_bytes > KEPT_ROWS_BYTES)
      fallocate(shared.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(mapped_bytes));
    shared.held = false;
  }
  mapping = nullptr;
  mapped_bytes = 0;
  in_shared_memory = false;
  w = h = pitch = bpp = 0;
  bytes = nullptr;
}

image_decode_result imagedecoder_decode(int File, bool Tga, image_pixels& Picture, bool& Lasting)
{
  Picture.release();
  Lasting = false;
  // While a picture holds the shared rows, this one comes in memory of its own.
  const bool Own = shared.held && shared.owner == getpid();
  if (!Own && !have_shared_memory()) return not_started(errno);
  const int Memory = Own ? new_pixel_memory() : shared.fd;
  if (Memory < 0) return not_started(errno);
  int Error = 0;
  const reply R = decode_remotely(Tga, File, Memory, Error);
  const size_t Bytes = static_cast<size_t>(R.pitch) * static_cast<size_t>(R.h);
  const bool Fits = R.outcome == picture_decoded && measures_fit(R);
  void* Mapped = Own && Fits && Bytes > 0 ? mmap(nullptr, Bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, Memory, 0)
                                          : nullptr;
  if (Own) close(Memory);
  if (R.outcome != picture_decoded) return failure_of(R, Error, Lasting);
  // Measures that do not fit are the file's own failure; memory the
  // program lacked for its rows is not.
  Lasting = Mapped != MAP_FAILED;
  if (!Fits || Mapped == MAP_FAILED) return image_unloadable;
  static const unsigned char NoRows = 0;
  Picture.w = R.w;
  Picture.h = R.h;
  Picture.pitch = R.pitch;
  Picture.bpp = R.bpp;
  Picture.bytes = Bytes == 0 ? &NoRows : Own ? static_cast<const unsigned char*>(Mapped) : shared.rows;
  Picture.mapping = Mapped;
  Picture.mapped_bytes = Bytes;
  Picture.in_shared_memory = !Own;
  shared.held = !Own;
  return image_decoded;
}
