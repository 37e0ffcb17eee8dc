// Any bytes: parsing gives a tree or an error, and every top-level record reads or fails.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "artefact/read.h"
#include "artefact/records.h"
#include "measure/records.h"
#include "yaml/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = yaml::YamlValue::parse(text);
  if (!tree) return 0;
  (void)yaml::YamlValue::strip_tags(*tree).find("schemaVersion");
  (void)artefact::read_record<artefact::ExploreArtefact>(*tree);
  (void)artefact::read_record<artefact::OptimizeArtefact>(*tree);
  (void)artefact::read_record<measure::BaselineArtefact>(*tree);
  return 0;
}
