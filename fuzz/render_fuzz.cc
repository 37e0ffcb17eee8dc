// Any bytes as the one artefact of a service: each YAML report must skip it or render it.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "explore/report.h"
#include "html/report.h"
#include "measure/report.h"
#include "optimize/report.h"

namespace {

// Plain storage, so the exit handler still finds the name after static strings are gone.
char created_dir[] = "/tmp/zintu-render-fuzz-XXXXXX";

std::string& artefact_dir() {
  static std::string dir = [] {
    // A fixed footer time keeps the zone lookup out of every run.
    setenv("SOURCE_DATE_EPOCH", "0", 1);
    std::string d = mkdtemp(created_dir);
    std::string service = d + "/svc";
    mkdir(service.c_str(), 0700);
    // Every fuzzing process makes its own directory; it goes when the process ends.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(created_dir, ec);
    });
    return d;
  }();
  return dir;
}

void check(html::GenerateResult result) {
  if (!result) __builtin_trap();  // the directory is there; listing it cannot fail
  // Exactly one record or one skipped line.
  if (result->count + result->skipped.size() != 1) __builtin_trap();
  // Nothing renderable writes no page; otherwise the page is whole.
  if (result->count == 0) return;
  html::StringPage page;
  result->write_page(page);
  if (!page.str().ends_with("</html>\n")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = artefact_dir();
  const std::string file = dir + "/svc/a.yaml";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  html::RenderOptions options;
  check(explore::ExploreReport::generate(dir, options));
  check(optimize::OptimizeReport::generate(dir, options));
  options.hide_scores = true;
  check(optimize::OptimizeReport::generate(dir, options));
  check(measure::MeasureReport::generate(dir, options));
  return 0;
}
