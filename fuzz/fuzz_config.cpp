// The configuration parsers over hostile JSON: scan, transformation (allowlists included),
// scan-and-transform, structured scan, structured scan-and-transform and the request context.
// The first byte picks the parser, the rest is the document. A refusal must be an
// invalid_configuration error with a reason and a path that points into the document (at the
// offending value, or at the member whose absence is the fault); an accepted transformation
// configuration must allowlist exactly what its rules say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "fuzz_support.h"
#include "quilbay/config/scan_config.h"
#include "quilbay/structured/document.h"
#include "quilbay/structured/field_mapping.h"
#include "quilbay/structured/structured_transform.h"
#include "quilbay/transform/allowlist.h"
#include "quilbay/transform/privacy_context.h"
#include "quilbay/transform/scan_and_transform.h"
#include "quilbay/transform/transformation_config.h"

namespace {

using namespace quilbay;

// The parent of a pointer: everything before its last "/".
std::string_view parent(std::string_view path) { return path.substr(0, path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/')); }

// `prefix` is where the document sits in the caller's argument ("/context" for the request
// context, whose errors name the argument itself).
void check_config_error(const Json& doc, const PrivacyError& error, std::string_view prefix = "") {
  quilbay::fuzz::check_error_shape(error);
  FUZZ_CHECK(error.code == ErrorCode::invalid_configuration && error.reason && error.path && !error.finding_index,
             "configuration errors are invalid_configuration with a reason and a path");
  FUZZ_CHECK(error.path->starts_with(prefix), "configuration errors point into the document");
  const std::string_view path = std::string_view(*error.path).substr(prefix.size());
  // A missing member is named by the pointer it would have; its object exists. Anything else
  // names a value that is there.
  const std::string_view must_resolve = *error.reason == ErrorReason::missing_field ? parent(path) : path;
  FUZZ_CHECK(structured::resolve_pointer(doc, must_resolve) != nullptr, "error paths point at a value of the document");
}

void string_leaves(const Json& value, std::vector<std::string>& out, int depth = 0) {
  if (depth > 16 || out.size() > 64) return;
  if (value.is_string()) out.push_back(value.get<std::string>());
  if (value.is_structured())
    for (const auto& [key, member] : value.items()) {
      if (value.is_object()) out.push_back(key);
      string_leaves(member, out, depth + 1);
    }
}

// What the rules say, one pattern at a time: a text is allowlisted iff it is on the exact list of
// its entity type or some pattern of that type matches all of it.
bool reference_allowlisted(const TransformationConfig& config, const std::string& entity_type, const std::string& text) {
  if (auto exact = config.exact_allowlists.find(entity_type); exact != config.exact_allowlists.end())
    if (exact->second.contains(text)) return true;
  auto rules = config.regex_allowlists.find(entity_type);
  if (rules == config.regex_allowlists.end()) return false;
  for (const RegexAllowRule& rule : rules->second) {
    RE2::Options options;
    options.set_case_sensitive(rule.case_sensitive);
    options.set_log_errors(false);
    options.set_max_mem(static_cast<std::int64_t>(MAX_REGEX_PROGRAM_BYTES + MAX_REGEX_AUTOMATON_BYTES));
    const RE2 pattern(rule.pattern, options);
    FUZZ_CHECK(pattern.ok(), "every stored pattern compiles on its own");
    if (RE2::FullMatch(text, pattern)) return true;
  }
  return false;
}

void check_transformation(const Json& doc, const TransformationConfig& config) {
  std::vector<std::string> probes;
  string_leaves(doc, probes);
  FUZZ_CHECK(config.compiled_regex_allowlists.size() == config.regex_allowlists.size(),
             "every entity type with rules has compiled groups");
  for (const auto& [entity_type, rules] : config.regex_allowlists) {
    FUZZ_CHECK(std::ranges::is_sorted(rules) && std::ranges::adjacent_find(rules) == rules.end(),
               "stored rules are sorted and distinct");
    for (const std::string& probe : probes)
      FUZZ_CHECK(config.is_allowlisted(entity_type, probe) == reference_allowlisted(config, entity_type, probe),
                 "allowlisting follows the rules exactly");
  }
  for (const auto& [entity_type, values] : config.exact_allowlists)
    for (const std::string& probe : probes)
      FUZZ_CHECK(config.is_allowlisted(entity_type, probe) == reference_allowlisted(config, entity_type, probe),
                 "allowlisting follows the rules exactly");
  for (const std::string& probe : probes) {
    const auto path = strategy_path_for(config, probe);
    const StrategyKind kind = config.strategy_for(probe).kind();
    FUZZ_CHECK(path.has_value() == (kind == StrategyKind::Pseudonymize || kind == StrategyKind::Tokenize),
               "strategies with a reference have a strategy path");
    if (path) FUZZ_CHECK(structured::resolve_pointer(doc, *path) != nullptr, "strategy paths point into the document");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;

  switch (data[0] % 6) {
    case 0: {
      const auto config = parse_scan_config(doc);
      if (!config) check_config_error(doc, config.error());
      break;
    }
    case 1: {
      const auto config = parse_transformation_config(doc);
      if (!config) check_config_error(doc, config.error());
      else check_transformation(doc, *config);
      break;
    }
    case 2: {
      const auto config = parse_scan_and_transform_config(doc);
      if (!config) check_config_error(doc, config.error());
      else check_transformation(doc.at("transform"), config->transform);
      break;
    }
    case 3: {
      const auto config = structured::parse_structured_scan_config(doc);
      if (!config) {
        check_config_error(doc, config.error());
      } else {
        FUZZ_CHECK(!config->scan.entities, "structured scans select no entities");
        for (const std::string& path : config->mappings)
          FUZZ_CHECK(structured::is_field_path(path) && !config->exclude.contains(path),
                     "mappings are field paths, never excluded");
      }
      break;
    }
    case 4: {
      const auto config = structured::parse_structured_scan_and_transform_config(doc);
      if (!config) check_config_error(doc, config.error());
      else check_transformation(doc.at("transform"), config->transform);
      break;
    }
    case 5: {
      const auto scope = parse_privacy_context(doc);
      if (!scope) check_config_error(doc, scope.error(), "/context");
      else FUZZ_CHECK(!is_blank(*scope) && *scope == doc.at("scope").get<std::string>(), "the scope is kept unchanged");
      break;
    }
  }
  return 0;
}
