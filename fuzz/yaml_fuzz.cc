// Any bytes: parsing gives a tree or an error, and every top-level record reads or fails.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "artefact/read.h"
#include "artefact/records.h"
#include "measure/records.h"
#include "yaml/tree.h"
#include "yaml/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = yaml::Tree::parse(text);
  auto value = yaml::YamlValue::parse(text);
  // Both forms agree on whether the text parses, and on the message when it does not.
  if (tree.has_value() != value.has_value()) __builtin_trap();
  if (!tree) {
    if (tree.error().message != value.error().message) __builtin_trap();
    return 0;
  }
  (void)tree->root().stripped().find("schemaVersion");
  (void)artefact::read_record<artefact::ExploreArtefact>(tree->root());
  (void)artefact::read_record<artefact::OptimizeArtefact>(tree->root());
  (void)artefact::read_record<measure::BaselineArtefact>(tree->root());
  // The owning form reads the same as the compact one.
  auto explore = artefact::read_record<artefact::ExploreArtefact>(*value);
  auto direct = artefact::read_record<artefact::ExploreArtefact>(tree->root());
  if (explore.has_value() != direct.has_value()) __builtin_trap();
  if (!explore && explore.error() != direct.error()) __builtin_trap();
  return 0;
}
