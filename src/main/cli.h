#pragma once
// The program's entry: command line, report-kind table, diagnostics and the page's output.

#include <string_view>

#include "html/report.h"

namespace zintu_main {

/// One entry of the report-kind table.
struct ReportKind {
  html::GenerateResult (*generate)(const std::string& dir, const html::RenderOptions& options);
  std::string_view schema_tag;  // what the kind's artefacts must state
  std::string_view noun;        // plural that counts the kind's records
  std::string_view pattern;     // file pattern shown to users
  bool accepts_hide_scores;
};

/// The program: reads the argument vector once and returns the exit status (0, 1 or 2).
int run(int argc, char** argv);

}  // namespace zintu_main
