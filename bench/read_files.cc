// Floor of floors: reads every artefact of a corpus whole into memory and does nothing else.
//   zintu-bench-read <dir> <yaml|xml>

#include <cstdio>
#include <string>

#include "corpus_files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zintu-bench-read <dir> <yaml|xml>\n", stderr);
    return 2;
  }
  unsigned long long files = 0, bytes = 0, sum = 0;
  int status = 0;
  std::string text;
  for (const std::string& path : bench::corpus_files(argv[1], argv[2])) {
    if (!bench::read_whole(path, text)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    ++files;
    bytes += text.size();
    if (!text.empty()) sum += static_cast<unsigned char>(text[text.size() / 2]);  // keep the read observable
  }
  std::printf("%llu files, %llu bytes (%llu)\n", files, bytes, sum);
  return status;
}
