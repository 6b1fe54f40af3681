/*
 * Collects what the program traces and prints during one test. Each capture gets a file of its own
 * in the temporary directory, hands its path to die_init and starts gtest's capture of standard
 * output; stdout_text ends that capture, and the destructor ends it if the test never did, then
 * removes the file.
 */
#include "trace_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "die.h"
#include "temp_dir.h"

namespace {
// Numbers the captures made in this process, so successive captures get distinct file names.
int NextCapture = 0;
}

trace_capture::trace_capture() : Capturing(true)
{
  File = (std::filesystem::temp_directory_path() /
          ("veldt-trace-" + std::to_string(getpid()) + "-" + std::to_string(NextCapture++) + ".txt"))
             .string();
  die_init(File);
  testing::internal::CaptureStdout();
}

trace_capture::~trace_capture()
{
  if (Capturing) testing::internal::GetCapturedStdout();
  std::error_code Ignored;
  std::filesystem::remove(File, Ignored);
}

std::string trace_capture::text() const { return read_file(File); }

std::vector<std::string> trace_capture::lines() const { return split_lines(text()); }

std::string trace_capture::last_line() const
{
  std::ifstream In(File, std::ios::binary | std::ios::ate);
  // Only the last 4096 bytes are read, so a last line longer than that comes back cut at its
  // start.
  const std::streamoff Size = In.tellg(), Tail = std::min<std::streamoff>(Size, 4096);
  std::string End(static_cast<size_t>(Tail), '\0');
  In.seekg(Size - Tail);
  In.read(&End[0], Tail);
  const std::vector<std::string> Lines = split_lines(End);
  return Lines.empty() ? std::string() : Lines.back();
}

std::string trace_capture::stdout_text()
{
  // Standard output can be taken only once; later calls give an empty string.
  if (!Capturing) return std::string();
  Capturing = false;
  return testing::internal::GetCapturedStdout();
}
