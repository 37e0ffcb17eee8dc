// Floor for the YAML reports: reads every artefact of a corpus whole and runs libyaml's event
// parser over it, UTF-8 input, building nothing.
//   zintu-bench-yaml-scan <dir>

#include <yaml.h>

#include <cstdio>
#include <string>

#include "corpus_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zintu-bench-yaml-scan <dir>\n", stderr);
    return 2;
  }
  unsigned long long files = 0, events = 0, bytes = 0;
  int status = 0;
  std::string text;
  for (const std::string& path : bench::corpus_files(argv[1], "yaml")) {
    if (!bench::read_whole(path, text)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    // A fresh parser per file, deleted after the loop, so no state or error carries over into the
    // next file.
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    for (;;) {
      yaml_event_t event;
      // On failure no event is filled, so nothing is deleted here, and the events already counted
      // for this file stay in the total; parser.problem may be null.
      if (!yaml_parser_parse(&parser, &event)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), parser.problem ? parser.problem : "parse error");
        status = 1;
        break;
      }
      // The stream-end event is counted too, so an empty file adds two events, stream start and
      // stream end.
      const bool end = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
      ++events;
      if (end) break;
    }
    yaml_parser_delete(&parser);
    ++files;
    bytes += text.size();
  }
  std::printf("%llu files, %llu bytes, %llu events\n", files, bytes, events);
  return status;
}
