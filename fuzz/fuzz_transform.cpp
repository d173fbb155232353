// `transform` with a configuration and findings drawn from the input, valid and invalid. An
// invalid finding must be refused with the index and field of the first one that is invalid; a
// valid set must be selected without overlaps and rewritten so that the output is exactly the text
// with each selected span replaced as its record says. When everything selected is tokenized, the
// rewrite goes on through token results and back through restoration, which must give the
// original text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "internal/unicode.h"
#include "quilbay/tokens/restore.h"
#include "quilbay/tokens/token_literal.h"
#include "quilbay/tokens/tokenize.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/plan.h"
#include "quilbay/transform/transformation_config.h"

namespace {

using namespace quilbay;
using quilbay::fuzz::check_ranges;
using quilbay::fuzz::check_ranges_maybe_empty;

// A few entity types, one with the characters JSON Pointers escape and one that differs only by
// a trailing space.
constexpr std::string_view ENTITY_TYPES[] = {"EMAIL", "PHONE", "EMAIL ", "a/b~c", "Zoë"};

std::string pick_entity(FuzzedDataProvider& in) { return std::string(in.PickValueInArray(ENTITY_TYPES)); }

// Once the input runs out, a ranged draw returns its lower bound, so a short input ends in case 0,
// plain redaction, and still yields a complete configuration.
TransformationStrategy pick_strategy(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return {TransformationStrategy::Redact{}};
    case 1: return {TransformationStrategy::Remove{}};
    case 2: {
      const char32_t character = in.PickValueInArray({U'*', U'#', U'\u2022', U'\U0001F512', U' ', U'\n', U'x'});
      // The reveal is optional and its count goes up to 12, which can exceed the number of code
      // points in a match; the check of masked output clamps for that.
      std::optional<MaskReveal> reveal;
      if (in.ConsumeBool())
        reveal = MaskReveal{in.ConsumeBool() ? RevealDirection::First : RevealDirection::Last,
                            in.ConsumeIntegralInRange<std::uint64_t>(0, 12)};
      auto mask = MaskConfig::make(character, reveal);
      if (!mask) return {TransformationStrategy::Redact{}};  // white space and controls are refused
      return {*mask};
    }
    case 3: return {PseudonymizeConfig{in.PickValueInArray({"k1", "k0"}), std::nullopt}};
    default: return {TokenizeConfig{"vault"}};
  }
}

// Mixes an absent value, a probability within 0 to 1, special values and arbitrary finite floats,
// so both acceptance and refusal of a confidence get exercised.
std::optional<float> pick_confidence(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return std::nullopt;
    case 1: return in.ConsumeProbability<float>();
    // These sit at the edges of 0 to 1: -0.0 compares equal to zero, -1e-30 lies just below it and
    // 1.0000001 just above one, while NaN fails every ordered comparison.
    case 2: return in.PickValueInArray({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                        -0.0f, 1.0000001f, -1e-30f});
    default: return in.ConsumeFloatingPoint<float>();
  }
}

// A finding: a real span of the text (byte offsets snapped forward to boundaries), sometimes
// spoiled in one field.
Finding make_finding(std::string_view text, FuzzedDataProvider& in) {
  Finding f;
  f.entity_type = pick_entity(in);
  f.detector_name = "fuzz";
  // Moves an offset forward until it starts a code point. In "Zoë" the last letter takes bytes 2
  // and 3, so offset 3 becomes 4. The end of the text counts as a stop, which keeps the result
  // within bounds.
  auto snap = [&](std::uint64_t p) {
    while (p < text.size() && !quilbay::fuzz::is_boundary(text, p)) ++p;
    return p;
  };
  std::uint64_t a = snap(in.ConsumeIntegralInRange<std::uint64_t>(0, text.size()));
  std::uint64_t b = snap(in.ConsumeIntegralInRange<std::uint64_t>(0, text.size()));
  // The two offsets are drawn independently. Ordering them keeps b - a from wrapping; equal
  // offsets remain and give an empty span.
  if (a > b) std::swap(a, b);
  f.byte_range = {a, b};
  // Both counts run from the start of the text, so they describe the same span as the byte range:
  // bytes 0 to 4 of "Zoë" are code points 0 to 3.
  f.codepoint_range = {quilbay::fuzz::codepoints(text, 0, a), quilbay::fuzz::codepoints(text, 0, b)};
  f.matched_text = std::string(text.substr(a, b - a));
  f.confidence = pick_confidence(in);
  // Rolls 5 to 9 leave the finding as built. The spoiling comes last so that the other fields
  // still describe the real span and disagree with the changed one. A spoiled field can also land
  // on its old value, so validity is decided later by the validator, not here.
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: f.byte_range.start = in.ConsumeIntegral<std::uint64_t>(); break;
    case 1: f.byte_range.end = in.ConsumeIntegralInRange<std::uint64_t>(0, text.size() + 2); break;
    // A step of 0 leaves the finding consistent, and -1 on an end of 0 wraps to the largest
    // unsigned value.
    case 2: f.codepoint_range.end += in.ConsumeIntegralInRange<int>(-1, 1); break;
    case 3: f.codepoint_range.start = in.ConsumeIntegral<std::uint64_t>(); break;
    // Flipping the lowest bit of the last byte always changes the text but keeps its length, and
    // an ASCII or continuation byte stays one. The finding then disagrees with its span in content
    // alone.
    case 4: if (!f.matched_text.empty()) f.matched_text.back() ^= 1; break;
    default: break;
  }
  return f;
}

std::string utf8(char32_t c) {
  std::string out;
  internal::append_utf8(out, c);
  return out;
}

// Recomputes the replacement from the source finding for redaction, removal and masking.
// Pseudonyms and tokens depend on values supplied from outside, so for them only the recorded
// strategy is compared.
void check_replacement(const Transformation& t, const Finding& source, const TransformationConfig& config) {
  const TransformationStrategy& strategy = config.strategy_for(source.entity_type);
  FUZZ_CHECK(t.strategy == strategy, "a record keeps the strategy applied");
  switch (strategy.kind()) {
    case StrategyKind::Redact:
      FUZZ_CHECK(t.replacement == "[" + source.entity_type + "]", "redaction names the entity type");
      break;
    case StrategyKind::Remove:
      FUZZ_CHECK(t.replacement.empty(), "removal leaves nothing");
      break;
    case StrategyKind::Mask: {
      // Code point by code point: revealed ones are the source's, the rest the mask character.
      const MaskConfig& mask = *strategy.mask();
      std::vector<std::string> source_points, output_points;
      // Starts a new string at each boundary and appends the bytes to it, so "Zoë" gives three
      // strings. Byte 0 has to be a boundary, since back() on an empty vector is undefined.
      const auto split = [](std::string_view s, std::vector<std::string>& out) {
        for (std::size_t k = 0; k < s.size(); ++k) {
          if (quilbay::fuzz::is_boundary(s, k)) out.emplace_back();
          out.back() += s[k];
        }
      };
      split(source.matched_text, source_points);
      split(t.replacement, output_points);
      FUZZ_CHECK(source_points.size() == output_points.size(), "masking keeps the number of code points");
      const std::uint64_t n = source_points.size();
      // Clamping to n keeps n - shown from wrapping below zero. With 3 code points and a count of
      // 12, all 3 are shown.
      const std::uint64_t shown = mask.reveal ? std::min(mask.reveal->count, n) : 0;
      for (std::uint64_t k = 0; k < n; ++k) {
        // For five code points and a count of 2, First reveals positions 0 and 1, and Last reveals
        // 3 and 4.
        const bool revealed = mask.reveal && (mask.reveal->direction == RevealDirection::First ? k < shown : k >= n - shown);
        FUZZ_CHECK(output_points[k] == (revealed ? source_points[k] : utf8(mask.character)),
                   "revealed code points are the source's, the others the mask character");
      }
      break;
    }
    default:
      break;
  }
}

// The output is the text with each selected span replaced by its record's replacement.
void check_rewrite(std::string_view text, const std::vector<Finding>& selected, const TransformResult& result,
                   const TransformationConfig& config) {
  FUZZ_CHECK(result.transformations.size() == selected.size(), "one record per selected finding");
  std::string expected;
  // Offset in the source text up to which the expected output has been built.
  std::uint64_t copied = 0;
  std::uint64_t removed = 0, added = 0;
  for (std::size_t k = 0; k < selected.size(); ++k) {
    const Finding& f = selected[k];
    const Transformation& t = result.transformations[k];
    FUZZ_CHECK(t.entity_type == f.entity_type && t.source_byte_range == f.byte_range &&
                   t.source_codepoint_range == f.codepoint_range && t.detector_name == f.detector_name,
               "records follow the selection in order");
    check_ranges(text, t.source_byte_range, t.source_codepoint_range, "record source ranges");
    // Copies the untouched gap before this span. The subtraction relies on sorted spans that do
    // not overlap, which is why the selection is checked before any rewrite is.
    expected.append(text.substr(copied, f.byte_range.start - copied));
    // Must run before the replacement is appended, while the size of the expected text is still
    // the start of the replacement. In "to a@b now", replacing bytes 3 to 6 with "[EMAIL]" gives
    // the output range 3 to 10.
    FUZZ_CHECK(t.output_byte_range == (TextRange{expected.size(), expected.size() + t.replacement.size()}),
               "the output range spans the replacement");
    expected += t.replacement;
    copied = f.byte_range.end;
    removed += f.byte_range.end - f.byte_range.start;
    added += t.replacement.size();
    check_replacement(t, f, config);
  }
  expected.append(text.substr(copied));
  // A second, independent account of the size: 10 bytes minus 3 removed plus 7 added is 14 for "to
  // [EMAIL] now".
  FUZZ_CHECK(result.text.size() == text.size() - removed + added, "output length is what the records say");
  FUZZ_CHECK(result.text == expected, "the output is the text with the selected spans replaced");
  // Output ranges index the finished text, so they are checked once it is known to be right.
  // Removal leaves an empty output range, hence the variant that allows one.
  for (const Transformation& t : result.transformations)
    check_ranges_maybe_empty(result.text, t.output_byte_range, t.output_codepoint_range, "record output ranges");
}

void check_selection(std::string_view text, std::span<const Finding> findings, const std::vector<Finding>& selected,
                     const TransformationConfig& config) {
  for (std::size_t k = 0; k < selected.size(); ++k) {
    const Finding& f = selected[k];
    quilbay::fuzz::check_finding(text, f);
    FUZZ_CHECK(config.selects(f.entity_type) && !config.is_allowlisted(f.entity_type, f.matched_text),
               "only selected, not allowlisted entity types");
    FUZZ_CHECK(std::ranges::find(findings, f) != findings.end(), "the selection holds copies of input findings");
    if (k > 0) {
      const Finding& p = selected[k - 1];
      // Ends are exclusive, so touching spans such as 0 to 3 and 3 to 5 are allowed. Comparing
      // neighbours is enough, because each end is at most the next start.
      FUZZ_CHECK(p.byte_range.end <= f.byte_range.start, "selected findings are sorted and do not overlap");
    }
  }
}

// Tokenize everything, answer every item, then restore with the values: the original text.
void tokenize_and_restore(std::string_view text, std::span<const Finding> findings, const std::vector<Finding>& selected,
                          const TransformationConfig& config) {
  const auto items = required_tokenization_items(text, findings, config, "scope");
  // A refusal is accepted only for this one reason, and then there is no rewrite to restore, so
  // the round trip ends here.
  if (!items) {
    FUZZ_CHECK(items.error().code == ErrorCode::invalid_token, "tokenizing fails only over an existing literal");
    FUZZ_CHECK(!scan_existing_tokens(text).empty(), "only a text with literals can overlap one");
    return;
  }
  FUZZ_CHECK(items->size() == selected.size(), "one item per tokenized finding");
  std::vector<TokenizeResult> answers;
  // The item's own id doubles as the token payload, which lets the restoring half find the item
  // again from the literal alone.
  for (const TokenizeItem& item : *items) answers.push_back({item.id, item.id, "1"});
  const auto tokens = validate_tokenize_results(*items, answers);
  FUZZ_CHECK(tokens.has_value(), "one good answer per item is valid token material");
  // Takes the findings already selected, not the raw input, so that records, items and answers
  // refer to the same set. The token material is passed by pointer and has to outlive the call.
  const auto rewritten = apply_transformations(text, selected, config, {.pseudonyms = {}, .tokens = &*tokens});
  FUZZ_CHECK(rewritten.has_value(), "answered tokens rewrite");
  check_rewrite(text, selected, *rewritten, config);
  if (text.find(TOKEN_PREFIX) != std::string_view::npos) return;  // its own literals would need answers too
  const auto restore_items = required_restore_items(rewritten->text);
  FUZZ_CHECK(restore_items.has_value() && restore_items->size() == items->size(), "each minted literal is restorable");
  std::vector<RestoredValue> values;
  // Parses each payload back into a position in the item list, which works because the payloads
  // are item ids that number the items. The value returned is the exact text that the item
  // carried.
  for (const RestoreItem& r : *restore_items)
    values.push_back({r.id, (*items)[std::stoul(r.payload)].exact_value});
  const auto restored = restore_with_results(rewritten->text, values);
  FUZZ_CHECK(restored.has_value() && restored->text == text, "tokenize -> restore gives the text back");
}

}  // namespace

// The order of the draws gives the input bytes their meaning, so adding or moving one changes what
// an existing corpus entry tests.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The text is made well formed first because the findings take their offsets and matched text
  // from it.
  const std::string text = quilbay::fuzz::valid_utf8(in.ConsumeRandomLengthString(512));

  TransformationConfig config;
  config.default_strategy = pick_strategy(in);
  // The flag is drawn only when the default strategy is tokenization. Setting it suppresses the
  // overrides, so whatever is selected later is tokenized and the round trip applies.
  const bool tokenize_all = config.default_strategy.kind() == StrategyKind::Tokenize && in.ConsumeBool();
  // Drawing the same entity type twice keeps the later strategy, so two draws can leave one
  // override.
  if (!tokenize_all)
    for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) config.overrides.insert_or_assign(pick_entity(in), pick_strategy(in));

  std::vector<Finding> findings;
  // Findings come unsorted and may overlap or repeat, which gives the selection conflicts to
  // resolve.
  for (int n = in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) findings.push_back(make_finding(text, in));

  if (in.ConsumeBool()) {
    std::vector<std::string> names{pick_entity(in), pick_entity(in)};
    // The narrowed configuration is dereferenced without a test, so the list handed over holds
    // distinct names.
    if (names[0] == names[1]) names.pop_back();
    config = *config.with_entities(names);
  }
  if (in.ConsumeBool() && !findings.empty()) {  // allowlist the text of one finding
    const Finding& f = findings[in.ConsumeIntegralInRange<std::size_t>(0, findings.size() - 1)];
    // Blank text is left out of the allowlist attempt. A refused entry further down leaves the
    // configuration as it was.
    if (!is_blank(f.matched_text)) {
      const std::string values[] = {f.matched_text};
      if (auto next = config.with_exact_allowlist(f.entity_type, values)) config = std::move(*next);
    }
  }

  // The first invalid finding decides the error, whatever the configuration does with it.
  std::optional<std::size_t> first_invalid;
  // Kept beside the index because the loop stops at the first violation: if findings 1 and 2 are
  // both invalid, this holds the details of 1.
  std::optional<FindingViolation> violation;
  TextIndex index(text);
  for (std::size_t i = 0; i < findings.size() && !first_invalid; ++i)
    if ((violation = validate_finding_with_index(text, findings[i], index))) first_invalid = i;

  // No providers are passed, so the outcome depends on which strategies the selected findings
  // need. Both calls get the same input and must agree on refusing it.
  const auto result = transform(text, findings, config);
  const auto selected = select_findings(text, findings, config);
  if (first_invalid) {
    const PrivacyError expected = invalid_finding(*first_invalid, *violation);
    FUZZ_CHECK(!result && !selected, "an invalid finding is refused");
    // Reading the errors is valid only because both results were just checked to have failed.
    for (const PrivacyError* error : {&result.error(), &selected.error()}) {
      FUZZ_CHECK(error->code == ErrorCode::invalid_finding && error->finding_index == first_invalid &&
                     error->reason == expected.reason && error->path == expected.path,
                 "the first invalid finding is named by index, reason and field");
    }
    return 0;
  }
  FUZZ_CHECK(selected.has_value(), "valid findings are selected");
  check_selection(text, findings, *selected, config);

  const auto selectors = key_selectors(config, *selected);
  const auto tokenized = tokenization_selections(config, *selected);
  // Pseudonyms are tested before tokens, so a selection that needs both is expected to report the
  // missing key provider.
  if (!selectors.empty()) {
    FUZZ_CHECK(!result && result.error().code == ErrorCode::key_provider_required && result.error().path == selectors[0].path,
               "pseudonyms without a key provider fail at the first key selector");
  } else if (!tokenized.empty()) {
    FUZZ_CHECK(!result && result.error().code == ErrorCode::token_provider_required &&
                   result.error().path == strategy_path_for(config, (*selected)[tokenized[0].position].entity_type),
               "tokens without a provider fail at the first tokenized finding's strategy");
  } else {
    FUZZ_CHECK(result.has_value(), "provider-free strategies rewrite valid findings");
    check_rewrite(text, *selected, *result, config);
  }
  // The call without providers was expected to fail if anything was selected; this path supplies
  // the token answers itself. With nothing selected, the item list is empty and the text should
  // come back unchanged.
  if (tokenize_all) tokenize_and_restore(text, findings, *selected, config);
  return 0;
}
