// The document reader and the leaf walk, then the structured operations over whatever document
// the reader accepts: scan, scan-and-transform and the restore inventory. The reader must agree
// with the general JSON parser wherever it accepts, accept exactly when the leaf walk accepts the
// parsed value, and round-trip through the writer; every leaf, finding and record must point at
// what it describes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quilbay/structured/document.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/structured/structured_transform.h"
#include "quilbay/tokens/token_literal.h"

namespace {

using namespace quilbay;
using namespace quilbay::structured;
using quilbay::fuzz::check_finding;

// The string leaves in leaf order, written out plainly: depth first, members in key order.
void reference_leaves(const Json& value, std::string& path, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(path);
  if (!value.is_structured()) return;
  std::size_t index = 0;
  for (const auto& [key, member] : value.items()) {
    const std::size_t length = path.size();
    path += '/';
    if (value.is_object()) append_json_pointer_segment(path, key);
    else path += std::to_string(index++);
    reference_leaves(member, path, out);
    path.resize(length);
  }
}

const std::string& leaf_value(const Json& doc, std::string_view path) {
  const Json* value = resolve_pointer(doc, path);
  FUZZ_CHECK(value != nullptr && value->is_string(), "a leaf path resolves to a string");
  return value->get_ref<const std::string&>();
}

void check_leaves(const Json& doc, const Leaves& list) {
  std::vector<std::string> expected;
  std::string path;
  reference_leaves(doc, path, expected);
  FUZZ_CHECK(list.size() == expected.size(), "one leaf per string value");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Leaf leaf = list[i];
    FUZZ_CHECK(leaf.path == expected[i], "leaves come depth first, members in key order");
    FUZZ_CHECK(leaf.value == leaf_value(doc, leaf.path), "a leaf's value is the string at its path");
    const std::string_view parent_path = leaf.path.substr(0, leaf.path.rfind('/'));
    const Json* parent = resolve_pointer(doc, parent_path);
    FUZZ_CHECK(parent && parent->is_object() == leaf.key.has_value(), "members have keys, elements do not");
    if (leaf.key)
      FUZZ_CHECK(leaf.path.substr(parent_path.size() + 1) == json_pointer_segment(*leaf.key), "the key ends the path");
  }
}

void check_structured_scan(const Json& doc, const Leaves& list, const StructuredScanConfig& config) {
  const auto scanned = scan_structured(doc, config);
  FUZZ_CHECK(scanned.has_value(), "an accepted document scans");
  std::map<std::string, std::size_t, std::less<>> leaf_index;
  for (std::size_t i = 0; i < list.size(); ++i) leaf_index.emplace(std::string(list[i].path), i);
  std::size_t previous = 0;
  for (const StructuredFinding& f : scanned->findings) {
    const auto at = leaf_index.find(f.path);
    FUZZ_CHECK(at != leaf_index.end() && at->second >= previous, "findings grouped by leaf, in leaf order");
    previous = at->second;
    check_finding(leaf_value(doc, f.path), f.finding);
  }
  previous = 0;
  for (const FieldMapping& m : scanned->mappings) {
    const auto at = leaf_index.find(m.path);
    FUZZ_CHECK(at != leaf_index.end() && at->second >= previous && m.entity_type == PERSON, "mappings in leaf order");
    previous = at->second + 1;
  }

  // Redacting what was found changes those spans only: the shape and every other leaf stay.
  StructuredScanAndTransformConfig both{config, {}};
  const auto result = scan_and_transform_structured(doc, both);
  FUZZ_CHECK(result.has_value(), "redacting scan findings cannot fail");
  const auto after = leaves(result->data);
  FUZZ_CHECK(after.has_value() && after->size() == list.size(), "the rewritten document has the same leaves");
  std::set<std::string, std::less<>> rewritten;
  for (const StructuredTransformation& t : result->transformations) {
    rewritten.insert(t.path);
    const std::string& before = leaf_value(doc, t.path);
    const std::string& now = leaf_value(result->data, t.path);
    quilbay::fuzz::check_ranges(before, t.transformation.source_byte_range, t.transformation.source_codepoint_range,
                                "structured source ranges");
    quilbay::fuzz::check_ranges(now, t.transformation.output_byte_range, t.transformation.output_codepoint_range,
                                "structured output ranges");
    const TextRange& out = t.transformation.output_byte_range;
    FUZZ_CHECK(now.substr(out.start, out.end - out.start) == t.transformation.replacement &&
                   t.transformation.replacement == "[" + t.transformation.entity_type + "]",
               "the output range holds the redaction");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK((*after)[i].path == list[i].path, "leaf paths survive the rewrite");
    if (!rewritten.contains(list[i].path)) FUZZ_CHECK((*after)[i].value == list[i].value, "untouched leaves stay");
  }
}

void check_inventory(const Json& doc, const Leaves& list) {
  const auto inventory = restore_inventory(doc);
  std::set<std::string> literals;
  bool parses = true;
  for (const Leaf& leaf : list) {
    const auto tokens = parse_tokens(leaf.value);
    if (!tokens) {
      parses = false;
      continue;
    }
    for (const ParsedToken& t : *tokens) literals.insert(t.token);
  }
  FUZZ_CHECK(inventory.has_value() == parses, "the inventory fails iff some leaf holds a malformed literal");
  if (!inventory) return;
  FUZZ_CHECK(inventory->size() == literals.size(), "one entry per distinct literal");
  std::size_t k = 0;
  for (const std::string& literal : literals) {  // ascending bytewise, as ids are given
    const RestoreInventoryEntry& e = (*inventory)[k];
    FUZZ_CHECK(e.id == std::to_string(k) && e.literal == literal, "entries in literal order, numbered from 0");
    FUZZ_CHECK(build_token_literal(e.token_ref, e.resolved_version, e.payload) == literal, "entries decode their literal");
    ++k;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto flags = in.ConsumeIntegral<std::uint8_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  const auto doc = parse_document_json(text);
  const Json general = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc) {
    FUZZ_CHECK(doc.error().code == ErrorCode::invalid_configuration && doc.error().path == "/data",
               "a refused document is invalid_type at /data");
    // Refused by a document rule rather than by the syntax: the leaf walk must refuse it too.
    // Except where a key repeats: the general parse keeps only its last value, while the reader
    // has applied the rules to the earlier ones as well. Then the value the general parse kept
    // reads back unchanged, and the walk must take it.
    if (!general.is_discarded()) {
      const auto kept = parse_document_json(general.dump());
      if (kept && *kept == general)
        FUZZ_CHECK(leaves(general).has_value(), "the leaf walk takes what the reader takes");
      else
        FUZZ_CHECK(!leaves(general), "the leaf walk refuses what the reader refuses");
    }
    return 0;
  }
  FUZZ_CHECK(!general.is_discarded() && *doc == general, "the reader reads what the general parser reads");
  FUZZ_CHECK(doc->is_structured(), "documents have a container root");

  const std::string written = write_document_json(*doc);
  const auto reread = parse_document_json(written);
  FUZZ_CHECK(reread.has_value() && *reread == *doc, "read -> write -> read gives the document back");
  FUZZ_CHECK(write_document_json(*reread) == written, "writing is deterministic");

  const auto list = leaves(*doc);
  FUZZ_CHECK(list.has_value(), "the leaf walk accepts what the reader accepts");
  check_leaves(*doc, *list);

  StructuredScanConfig config;
  config.discover_person = (flags & 1) == 0;
  config.scan.detect_uuid = (flags & 2) != 0;
  if (flags & 4) config.scan.locale = "de";
  config.scan.format = static_cast<ScanFormat>((flags >> 3) % 3);
  check_structured_scan(*doc, *list, config);
  check_inventory(*doc, *list);
  return 0;
}
