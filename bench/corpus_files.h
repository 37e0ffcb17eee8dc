#pragma once
// The artefact files of a corpus as zintu finds them: <dir>/<service>/*.<ext>, services and
// files in byte order of their names. Shared by the floor programs.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> corpus_files(const std::string& dir, const std::string& ext) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::vector<fs::path> services;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    if (e.is_directory()) services.push_back(e.path());
  std::sort(services.begin(), services.end());
  for (const fs::path& service : services) {
    std::vector<std::string> own;
    for (const fs::directory_entry& e : fs::directory_iterator(service))
      if (e.is_regular_file() && e.path().extension() == "." + ext) own.push_back(e.path().string());
    std::sort(own.begin(), own.end());
    files.insert(files.end(), own.begin(), own.end());
  }
  return files;
}

// The whole file in one buffer, as zintu holds it before parsing.
inline bool read_whole(const std::string& path, std::string& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace bench
