// Any bytes: the document tree must accept or refuse them without crashing, and what it
// accepts must survive a full walk, the verdict-record reader and the page.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "verdict/page.h"
#include "verdict/reader.h"
#include "xml/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = xml::Document::parse(text);
  if (!doc) {
    if (doc.error().message.empty()) __builtin_trap();
    return 0;
  }
  // Walk every element without recursion, touching every name and attribute.
  std::size_t bytes = 0;
  std::vector<xml::Element> pending{doc->root()};
  while (!pending.empty()) {
    xml::Element e = pending.back();
    pending.pop_back();
    bytes += e.local_name().size() + e.namespace_uri().size();
    for (std::size_t k = 0; k < e.attribute_count(); ++k) bytes += e.attribute_at(k).value.size();
    for (xml::Element child : e.children()) pending.push_back(child);
  }
  (void)bytes;
  // The reader is only ever given a root the report has checked; give it every root anyway.
  std::vector<html::Note> notes;
  auto run = verdict::distil(doc->root(), "fuzz/input.xml", notes);
  // What the reader accepts must render.
  if (run) {
    std::vector<verdict::VerdictRun> runs;
    runs.push_back(std::move(*run));
    html::StringPage page;
    verdict::render(page, runs);
    if (!page.str().ends_with("</html>\n")) __builtin_trap();
  }
  return 0;
}
