// Runs the extraction tool as a separate process and captures what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d88test {

struct ToolResult {
  int status = -1;  // exit status; -signal if the process was killed
  std::string out;  // everything written to stdout
  std::string err;  // everything written to stderr
};

// Runs `program` with exactly `argv` (argv[0] included; an empty list gives
// argc 0) in working directory `dir`, with no standard input.
ToolResult RunTool(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& dir);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file, or nothing (and *exists false) if it cannot
// be read.
std::vector<uint8_t> ReadFile(const std::string& path, bool* exists = nullptr);

}  // namespace d88test
