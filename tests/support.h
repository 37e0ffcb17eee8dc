#pragma once
// Helpers shared by the test programs: running the built binary, temporary directories.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "html/sink.h"

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// Runs the built zintu binary with `args`; `env` entries are set (an empty value unsets).
RunResult run_zintu(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {});

/// Runs the built zintu binary with standard output a pipe whose reader has already gone;
/// returns what run_zintu returns (out stays empty).
RunResult run_zintu_reader_gone(const std::vector<std::string>& args);

/// Runs the built zintu binary with `args` from /bin/sh after the shell command `setup`
/// (a ulimit, say), which the program inherits.
RunResult run_zintu_in_shell(const std::string& setup, const std::vector<std::string>& args);

/// Runs the built zintu binary with its address space limited to `bytes` (RLIMIT_AS), so that
/// allocations beyond it fail; returns what run_zintu returns.
RunResult run_zintu_with_address_space(const std::vector<std::string>& args, std::uint64_t bytes);

/// A fresh directory below the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// Writes `content` to `relative` below the directory, creating parents.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

/// Sets (or with nullopt unsets) one environment variable for the lifetime of the object,
/// and has the C library read the time zone again both times.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// Hands a widget a page whose text is appended to `text` at the end of the full expression:
///   html::append_escaped(Into(text), "a&b");
class Into {
 public:
  explicit Into(std::string& text) : text_(text) {}
  ~Into() { text_ += page_.str(); }
  Into(const Into&) = delete;
  Into& operator=(const Into&) = delete;
  operator html::Page&() { return page_; }

 private:
  std::string& text_;
  html::StringPage page_;
};

/// The bytes of a file.
std::string read_file(const std::filesystem::path& path);
/// Splits text into lines at line feeds (no trailing empty line).
std::vector<std::string> lines(const std::string& text);
/// The repository's source directory (fixtures, examples).
std::filesystem::path source_dir();

}  // namespace testing_support
