// The text engine: selection of the findings to transform, the one-pass rewrite, and the
// provider-free `transform`.
#include "quilbay/transform/engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>

#include "quilbay/scan/scan.h"
#include "quilbay/transform/plan.h"
#include "internal/unicode.h"
#include "transform/overlap.h"

namespace quilbay {
namespace {

using internal::append_utf8;
using internal::count_codepoints;
using internal::is_continuation_byte;

// One output character per code point of `text`; the revealed ones are copied as they are.
std::string mask_text(std::string_view text, const MaskConfig& mask) {
  std::string glyph;
  append_utf8(glyph, mask.character);
  const std::uint64_t n = count_codepoints(text);
  std::uint64_t keep_from = n;  // code points [keep_from, keep_to) stay visible
  std::uint64_t keep_to = n;
  if (mask.reveal) {
    const std::uint64_t k = std::min(mask.reveal->count, n);
    if (mask.reveal->direction == RevealDirection::First) {
      keep_from = 0;
      keep_to = k;
    } else {
      keep_from = n - k;
    }
  }
  std::string out;
  out.reserve(glyph.size() * n);
  std::uint64_t i = 0;
  for (std::size_t pos = 0; pos < text.size(); ++i) {
    std::size_t length = 1;
    while (pos + length < text.size() && is_continuation_byte(text[pos + length])) ++length;
    if (i >= keep_from && i < keep_to)
      out.append(text.substr(pos, length));
    else
      out += glyph;
    pos += length;
  }
  return out;
}

PrivacyError key_required(const TransformationConfig& config, std::string_view entity_type) {
  return key_error(ErrorCode::key_provider_required, strategy_path_for(config, entity_type),
                   default_message(ErrorCode::key_provider_required));
}

PrivacyError token_required(const TransformationConfig& config, std::string_view entity_type) {
  return key_error(ErrorCode::token_provider_required, strategy_path_for(config, entity_type),
                   default_message(ErrorCode::token_provider_required));
}

// Finding validation over the whole list; the first failure decides. On ASCII text byte and
// code-point offsets coincide, so the checks reduce to comparisons and no TextIndex is walked;
// the violations and their order are those of validate_finding_with_index.
std::optional<PrivacyError> validate_all(std::string_view text, std::span<const Finding> findings) {
  if (!std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    TextIndex index(text);
    for (std::size_t i = 0; i < findings.size(); ++i)
      if (const auto violation = validate_finding_with_index(text, findings[i], index))
        return invalid_finding(i, *violation);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(text.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    std::optional<FindingViolation> violation;
    if (f.byte_range.start >= f.byte_range.end)
      violation = FindingViolation::byte_range_empty;
    else if (f.byte_range.end > size)
      violation = FindingViolation::byte_range_out_of_bounds;
    else if (f.codepoint_range.start >= f.codepoint_range.end)
      violation = FindingViolation::codepoint_range_empty;
    else if (f.codepoint_range.end > size)
      violation = FindingViolation::codepoint_range_out_of_bounds;
    else if (f.codepoint_range != f.byte_range)
      violation = FindingViolation::ranges_inconsistent;
    else if (text.substr(f.byte_range.start, f.byte_range.end - f.byte_range.start) != f.matched_text)
      violation = FindingViolation::matched_text_mismatch;
    else if (f.confidence && !(std::isfinite(*f.confidence) && *f.confidence >= 0.0f && *f.confidence <= 1.0f))
      violation = FindingViolation::confidence_invalid;
    if (violation) return invalid_finding(i, *violation);
  }
  return std::nullopt;
}

// Findings that are all selected and each end where the next may begin need no choosing: the
// selection keeps them as given. The allow lists are asked last, as the full selection asks them
// again.
bool all_kept_as_given(std::span<const Finding> findings, const TransformationConfig& config) {
  const bool disjoint = std::ranges::adjacent_find(findings, [](const Finding& a, const Finding& b) {
                          return a.byte_range.end > b.byte_range.start;
                        }) == findings.end();
  return disjoint && std::ranges::all_of(findings, [&](const Finding& f) {
           return config.selects(f.entity_type) && !config.is_allowlisted(f.entity_type, f.matched_text);
         });
}

// select_valid where all_kept_as_given does not hold.
template <typename Ptr>
std::vector<Ptr> select_among(std::span<const Finding> findings, Ptr base, const TransformationConfig& config) {
  std::vector<const Finding*> survivors;
  survivors.reserve(findings.size());
  for (const Finding& f : findings)
    if (config.selects(f.entity_type) && !config.is_allowlisted(f.entity_type, f.matched_text)) survivors.push_back(&f);

  // Position order. For valid findings the code-point range fixes the byte range, so duplicates
  // (same entity type and byte range) end up next to each other, still in input order. The
  // scanner's findings come in that order already, and checking is cheaper than a stable sort's
  // buffer and merges.
  const auto by_position = [](const Finding* a, const Finding* b) {
    if (a->codepoint_range.start != b->codepoint_range.start) return a->codepoint_range.start < b->codepoint_range.start;
    if (a->codepoint_range.end != b->codepoint_range.end) return a->codepoint_range.end < b->codepoint_range.end;
    return a->entity_type < b->entity_type;
  };
  if (!std::ranges::is_sorted(survivors, by_position)) std::ranges::stable_sort(survivors, by_position);
  // Of each run of duplicates the preferred one survives; on a complete tie the earliest input.
  std::size_t merged = 0;
  for (std::size_t i = 0; i < survivors.size(); ++i) {
    const Finding* f = survivors[i];
    const Finding* last = merged > 0 ? survivors[merged - 1] : nullptr;
    if (last && last->byte_range == f->byte_range && last->entity_type == f->entity_type) {
      if (overlap_preference(*f, *last) < 0) survivors[merged - 1] = f;
    } else {
      survivors[merged++] = f;
    }
  }
  survivors.resize(merged);

  const bool disjoint = std::ranges::adjacent_find(survivors, [](const Finding* a, const Finding* b) {
                          return a->byte_range.end > b->byte_range.start;
                        }) == survivors.end();
  std::vector<const Finding*> kept;
  if (disjoint)
    kept = std::move(survivors);
  else if (internal::preference_is_total(survivors))
    kept = internal::resolve_by_sweep(survivors);
  else
    kept = internal::resolve_by_repeated_selection(survivors);

  if constexpr (std::is_same_v<Ptr, const Finding*>) {
    return kept;
  } else {
    std::vector<Ptr> out;
    out.reserve(kept.size());
    for (const Finding* f : kept) out.push_back(base + (f - findings.data()));
    return out;
  }
}

// Selection after validation: the kept findings, in position order, pointing into `findings`.
// Each input finding appears at most once, which lets callers that own the findings move from them.
template <typename Ptr>
std::vector<Ptr> select_valid(std::span<const Finding> findings, Ptr base, const TransformationConfig& config) {
  if (!all_kept_as_given(findings, config)) return select_among(findings, base, config);
  std::vector<Ptr> all;
  all.reserve(findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) all.push_back(base + i);
  return all;
}

// The rewrite over a selection given by pointers. With mutable pointers the findings are spent:
// their strings move into the records instead of being copied.
template <typename Ptr>
Result<TransformResult> apply_selected(std::string_view text, std::span<const Ptr> selected,
                                       const TransformationConfig& config, const ReplacementTables& tables) {
  constexpr bool consume = !std::is_const_v<std::remove_pointer_t<Ptr>>;
  TransformResult result;
  result.text.reserve(text.size());
  result.transformations.reserve(selected.size());
  std::string& out = result.text;
  std::uint64_t cursor = 0;
  std::uint64_t source_codepoints = 0;  // code-point offset of `cursor` in the input
  std::uint64_t output_codepoints = 0;
  // The records applied under one strategy share one copy of it, made when it is first used.
  // Redact has no parameters, so its records share the built-in one and nothing is allocated.
  std::vector<std::pair<const TransformationStrategy*, SharedStrategy>> copies;
  const auto copy_of = [&copies](const TransformationStrategy& strategy) -> SharedStrategy {
    if (strategy.kind() == StrategyKind::Redact) return {};
    for (const auto& [from, copy] : copies)
      if (from == &strategy) return copy;
    return copies.emplace_back(&strategy, SharedStrategy(strategy)).second;
  };

  for (std::size_t i = 0; i < selected.size(); ++i) {
    auto& f = *selected[i];
    out.append(text.substr(cursor, f.byte_range.start - cursor));
    // The findings are valid, so the untouched piece's code points follow from their ranges.
    output_codepoints += f.codepoint_range.start - source_codepoints;

    const TransformationStrategy& strategy = config.strategy_for(f.entity_type);
    Transformation& record = result.transformations.emplace_back();
    std::uint64_t replacement_codepoints = 0;
    switch (strategy.kind()) {
      case StrategyKind::Redact:
        record.replacement.reserve(f.entity_type.size() + 2);
        record.replacement += '[';
        record.replacement += f.entity_type;
        record.replacement += ']';
        break;
      case StrategyKind::Remove:
        break;
      case StrategyKind::Mask:
        record.replacement = mask_text(f.matched_text, *strategy.mask());
        break;
      case StrategyKind::Pseudonymize: {
        const PseudonymizeConfig& params = *strategy.pseudonymize();
        auto found = tables.pseudonyms ? tables.pseudonyms(params, f.matched_text) : std::nullopt;
        if (!found) return fail(key_required(config, f.entity_type));
        record.replacement = std::move(found->pseudonym);
        record.key_ref = params.key_ref;
        record.resolved_key_version = std::move(found->resolved_key_version);
        break;
      }
      case StrategyKind::Tokenize: {
        const TokenResult* token = nullptr;
        if (tables.tokens) {
          char id[24];  // the item id is the position in decimal
          const auto end = std::to_chars(id, id + sizeof id, i).ptr;
          if (const auto it = tables.tokens->find(std::string_view(id, static_cast<std::size_t>(end - id)));
              it != tables.tokens->end())
            token = &it->second;
        }
        if (!token) return fail(token_required(config, f.entity_type));
        record.replacement = token->literal;
        record.token_ref = strategy.tokenize()->token_ref;
        record.resolved_token_version = token->resolved_version;
        break;
      }
    }
    replacement_codepoints = count_codepoints(record.replacement);

    const std::uint64_t output_start = out.size();
    out += record.replacement;
    if constexpr (consume) {
      record.entity_type = std::move(f.entity_type);
      record.detector_name = std::move(f.detector_name);
      record.detector_version = std::move(f.detector_version);
    } else {
      record.entity_type = f.entity_type;
      record.detector_name = f.detector_name;
      record.detector_version = f.detector_version;
    }
    record.source_byte_range = f.byte_range;
    record.source_codepoint_range = f.codepoint_range;
    record.confidence = f.confidence;
    record.strategy = copy_of(strategy);
    record.output_byte_range = {output_start, out.size()};
    record.output_codepoint_range = {output_codepoints, output_codepoints + replacement_codepoints};

    output_codepoints += replacement_codepoints;
    cursor = f.byte_range.end;
    source_codepoints = f.codepoint_range.end;
  }
  out.append(text.substr(cursor));
  return result;
}

// The provider checks of `transform`, in its order. Without a provider strategy in the
// configuration nothing can fail, so the selection is only copied when one exists.
template <typename Ptr>
std::optional<PrivacyError> check_providers(std::span<const Ptr> kept, const TransformationConfig& config) {
  if (!config.uses(StrategyKind::Pseudonymize) && !config.uses(StrategyKind::Tokenize)) return std::nullopt;
  std::vector<Finding> selected;
  selected.reserve(kept.size());
  for (const Finding* f : kept) selected.push_back(*f);
  // Keys are planned before tokens, so a configuration that needs both reports the key first.
  if (const auto selectors = key_selectors(config, selected); !selectors.empty())
    return key_error(ErrorCode::key_provider_required, selectors.front().path,
                     default_message(ErrorCode::key_provider_required));
  if (const auto tokenized = tokenization_selections(config, selected); !tokenized.empty())
    return key_error(ErrorCode::token_provider_required, tokenized.front().path,
                     default_message(ErrorCode::token_provider_required));
  return std::nullopt;
}

}  // namespace

Result<std::vector<Finding>> select_findings(std::string_view text, std::span<const Finding> findings,
                                             const TransformationConfig& config) {
  if (auto error = validate_all(text, findings)) return fail(std::move(*error));
  const std::vector<const Finding*> kept = select_valid(findings, findings.data(), config);
  std::vector<Finding> selected;
  selected.reserve(kept.size());
  for (const Finding* f : kept) selected.push_back(*f);
  return selected;
}

std::vector<Finding> select_scanned(std::vector<Finding> findings, const TransformationConfig& config) {
  // Mostly so (a document's leaf holds one or two findings): nothing need be built.
  if (all_kept_as_given(findings, config)) return findings;
  const std::vector<Finding*> kept = select_among(std::span<const Finding>(findings), findings.data(), config);
  std::vector<Finding> selected;
  selected.reserve(kept.size());
  for (Finding* f : kept) selected.push_back(std::move(*f));
  return selected;
}

Result<TransformResult> apply_transformations(std::string_view text, std::span<const Finding> selected,
                                              const TransformationConfig& config, const ReplacementTables& tables) {
  std::vector<const Finding*> pointers;
  pointers.reserve(selected.size());
  for (const Finding& f : selected) pointers.push_back(&f);
  return apply_selected(text, std::span<const Finding* const>(pointers), config, tables);
}

Result<TransformResult> apply_transformations(std::string_view text, std::vector<Finding>&& selected,
                                              const TransformationConfig& config, const ReplacementTables& tables) {
  std::vector<Finding*> pointers;
  pointers.reserve(selected.size());
  for (Finding& f : selected) pointers.push_back(&f);
  return apply_selected(text, std::span<Finding* const>(pointers), config, tables);
}

Result<TransformResult> transform(std::string_view text, std::span<const Finding> findings,
                                  const TransformationConfig& config) {
  if (auto error = validate_all(text, findings)) return fail(std::move(*error));
  const std::vector<const Finding*> kept = select_valid(findings, findings.data(), config);
  if (auto error = check_providers(std::span<const Finding* const>(kept), config)) return fail(std::move(*error));
  return apply_selected(text, std::span<const Finding* const>(kept), config, {});
}

Result<TransformResult> transform_scanned(std::string_view text, std::vector<Finding> findings,
                                          const TransformationConfig& config) {
  // The scanner checked every candidate against the text's character boundaries and derived
  // both ranges and the matched text from the text itself, so validation cannot fail here.
  const std::vector<Finding*> kept = select_valid(std::span<const Finding>(findings), findings.data(), config);
  if (auto error = check_providers(std::span<Finding* const>(kept), config)) return fail(std::move(*error));
  return apply_selected(text, std::span<Finding* const>(kept), config, {});
}

}  // namespace quilbay
