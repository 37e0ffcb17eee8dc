// Floor for the verdict report: reads every record of a corpus whole and runs expat over it with
// namespace processing and one trivial handler that counts elements.
//   zintu-bench-xml-scan <dir>

#include <expat.h>

#include <cstdio>
#include <string>

#include "corpus_files.h"

namespace {

void count_element(void* data, const XML_Char*, const XML_Char**) { ++*static_cast<unsigned long long*>(data); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zintu-bench-xml-scan <dir>\n", stderr);
    return 2;
  }
  unsigned long long files = 0, elements = 0, bytes = 0;
  int status = 0;
  std::string text;
  for (const std::string& path : bench::corpus_files(argv[1], "xml")) {
    if (!bench::read_whole(path, text)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, count_element);
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), XML_ErrorString(XML_GetErrorCode(parser)));
      status = 1;
    }
    XML_ParserFree(parser);
    ++files;
    bytes += text.size();
  }
  std::printf("%llu files, %llu bytes, %llu elements\n", files, bytes, elements);
  return status;
}
