// Token literals and restoration: finding literals in a text, decoding their components, building
// them back (parse -> build -> parse gives the same literal), the restore inventory of a text and
// the substitution of answers drawn from the input, some of them deliberately wrong.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quilbay/config/json_fields.h"
#include "quilbay/tokens/restore.h"
#include "quilbay/tokens/token_literal.h"

namespace {

using namespace quilbay;
using quilbay::fuzz::check_ranges;
using quilbay::fuzz::check_ranges_maybe_empty;

// Accepts exactly two error codes and requires the optional path, reason and finding index all to
// be unset; the message is left unchecked here.
void check_token_error(const PrivacyError& error) {
  FUZZ_CHECK(error.code == ErrorCode::invalid_token || error.code == ErrorCode::unsupported_token_version,
             "token parsing fails only with invalid_token or unsupported_token_version");
  FUZZ_CHECK(!error.path && !error.reason && !error.finding_index, "token errors carry nothing but their code");
}

// Every literal found is exactly its bytes, canonical (it builds back to itself) and parses the
// same again where it stands.
void check_tokens(std::string_view text, const std::vector<ParsedToken>& tokens) {
  // Holds the end of the last literal. Because the comparison is >=, two literals may touch, say
  // [0,40) then [40,80), while a start of 39 for the second would abort.
  std::size_t previous_end = 0;
  for (const ParsedToken& t : tokens) {
    // The bounds are checked before the substr below, which would throw if start lay past the end
    // of the text.
    FUZZ_CHECK(t.start >= previous_end && t.start < t.end && t.end <= text.size(), "literals in order, apart");
    previous_end = t.end;
    FUZZ_CHECK(t.token == text.substr(t.start, t.end - t.start) && t.token.starts_with(TOKEN_V1_PREFIX),
               "a literal is the bytes it spans");
    FUZZ_CHECK(!is_blank(t.token_ref) && !is_blank(t.resolved_version) && !t.payload.empty(),
               "components are present");
    FUZZ_CHECK(build_token_literal(t.token_ref, t.resolved_version, t.payload) == t.token,
               "parse -> build gives the literal back");
    const auto again = parse_token_at(text, t.start);
    FUZZ_CHECK(again.has_value() && *again == t, "a literal parses the same where it stands");
  }
}

// Compares the strict parse, which fails as a whole, with the lenient scan, which returns a plain
// list. The lenient result is checked before the branch, so its literals are verified even in a
// text that the strict parse refuses.
void literals(std::string_view text) {
  const auto parsed = parse_tokens(text);
  const auto existing = scan_existing_tokens(text);
  check_tokens(text, existing);
  if (!parsed) {
    check_token_error(parsed.error());
    const auto items = required_restore_items(text);
    FUZZ_CHECK(!items && items.error().code == parsed.error().code, "the inventory fails as parsing does");
    return;
  }
  check_tokens(text, *parsed);
  FUZZ_CHECK(existing == *parsed, "where every literal parses, the lenient scan finds the same ones");
}

// Restoration with answers for each item; `flaw` picks an answer set that must be refused.
void restore(std::string_view text, FuzzedDataProvider& in) {
  auto items = required_restore_items(text);
  if (!items) return;
  // Dereferenced without a check: literals() has already run on the same text and aborts if
  // parsing fails while the inventory succeeds, so having items here implies that the text parses.
  const auto tokens = *parse_tokens(text);
  std::map<std::string, std::string, std::less<>> value_of_literal;
  std::vector<RestoredValue> answers;
  for (std::size_t k = 0; k < items->size(); ++k) {
    const RestoreItem& item = (*items)[k];
    FUZZ_CHECK(item.id == std::to_string(k), "items are numbered from 0");
    // A value may be empty, and may outgrow the 16 bytes drawn: each ill-formed byte becomes a
    // three-byte U+FFFD, so up to 48 bytes.
    answers.push_back({item.id, quilbay::fuzz::valid_utf8(in.ConsumeRandomLengthString(16))});
  }
  // Items are the distinct literals in order of first appearance.
  std::size_t next = 0;
  // For literals A, B, A the items are 0 for A and 1 for B; the second A is skipped because the
  // map already holds it, and next ends at 2.
  for (const ParsedToken& t : tokens) {
    if (value_of_literal.contains(t.token)) continue;
    FUZZ_CHECK(next < items->size(), "one item per distinct literal");
    const RestoreItem& item = (*items)[next];
    FUZZ_CHECK(item.token_ref == t.token_ref && item.resolved_version == t.resolved_version && item.payload == t.payload,
               "an item carries its literal's components");
    // Values are recorded by literal before the answers are altered below, so the swap cannot
    // change the expected text.
    value_of_literal[t.token] = answers[next].value;
    ++next;
  }
  // The check inside the loop catches too few items, this one catches a surplus.
  FUZZ_CHECK(next == items->size(), "one item per distinct literal");

  // Remainders 0, 5, 6 and 7 leave the answers as they are. must_fail is set only when the set
  // really changed, so flaws 1 and 2 on a text without literals still expect success.
  const auto flaw = in.ConsumeIntegral<std::uint8_t>() % 8;
  bool must_fail = false;
  if (flaw == 1 && !answers.empty()) answers.pop_back(), must_fail = true;                       // one unanswered
  if (flaw == 2 && !answers.empty()) answers.push_back(answers.front()), must_fail = true;      // a repeat
  // Item ids are plain decimal numbers, so an id such as "x2" matches none of them. This flaw
  // applies even when there are no items.
  if (flaw == 3) answers.push_back({"x" + std::to_string(answers.size()), ""}), must_fail = true;  // unknown id
  if (flaw == 4 && answers.size() > 1) std::swap(answers.front(), answers.back());              // order is free

  const auto result = restore_with_results(text, answers);
  if (must_fail) {
    FUZZ_CHECK(!result && result.error().code == ErrorCode::invalid_token_material && !result.error().path,
               "flawed answers are invalid_token_material without a path");
    return;
  }
  FUZZ_CHECK(result.has_value(), "answers for every item restore");
  FUZZ_CHECK(result->restorations.size() == tokens.size(), "one record per literal occurrence");
  std::string expected;
  // End of the last literal consumed in the source. For a literal at [2,42) after "ab", with value
  // "xyz" and "c" following, the gap gives "ab", the output range must be [2,5), and the result is
  // "abxyzc".
  std::size_t copied = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const ParsedToken& t = tokens[k];
    const Restoration& r = result->restorations[k];
    const std::string& value = value_of_literal[t.token];
    FUZZ_CHECK(r.source_byte_range == (TextRange{t.start, t.end}), "records follow the literals in text order");
    check_ranges(text, r.source_byte_range, r.source_codepoint_range, "restoration source ranges");
    expected.append(text.substr(copied, t.start - copied));
    // Must sit between the two appends: expected then ends exactly where the restored value
    // begins.
    FUZZ_CHECK(r.output_byte_range == (TextRange{expected.size(), expected.size() + value.size()}),
               "the output range spans the restored value");
    expected += value;
    copied = t.end;
    FUZZ_CHECK(r.token_ref == t.token_ref && r.resolved_token_version == t.resolved_version, "record components");
  }
  // Copies the tail after the last literal, or the whole text when there are no literals.
  expected.append(text.substr(copied));
  FUZZ_CHECK(result->text == expected, "the restored text is the text with each literal replaced");
  for (const Restoration& r : result->restorations)
    check_ranges_maybe_empty(result->text, r.output_byte_range, r.output_codepoint_range, "restoration output ranges");
}

// build -> parse: any non-blank reference and version and any non-empty payload come back intact.
void build_then_parse(FuzzedDataProvider& in) {
  const std::string ref = quilbay::fuzz::valid_utf8(in.ConsumeRandomLengthString(24));
  const std::string version = quilbay::fuzz::valid_utf8(in.ConsumeRandomLengthString(8));
  // Unlike the reference and version, the payload stays raw, so it need not be valid UTF-8.
  const std::string payload = in.ConsumeRandomLengthString(32);
  // Runs before the early return below, so blank and empty components are exercised too; the
  // encoding of an empty one must be refused.
  for (const std::string& bytes : {ref, version, payload}) {
    const std::string encoded = encode_base64url(bytes);
    const auto decoded = decode_canonical_component(encoded);
    FUZZ_CHECK(bytes.empty() ? !decoded : (decoded && *decoded == bytes), "components decode to what was encoded");
  }
  if (is_blank(ref) || is_blank(version) || payload.empty()) return;
  // The brackets lie outside the base64url alphabet and take one byte each, hence the expected
  // start of 1 and end of size - 1.
  const std::string text = "<" + build_token_literal(ref, version, payload) + ">";
  const auto tokens = parse_tokens(text);
  FUZZ_CHECK(tokens && tokens->size() == 1, "a built literal parses");
  const ParsedToken& t = tokens->front();
  FUZZ_CHECK(t.token_ref == ref && t.resolved_version == version && t.payload == payload && t.start == 1 &&
                 t.end == text.size() - 1,
             "build -> parse gives the components back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = quilbay::fuzz::valid_utf8(in.ConsumeRandomLengthString(size));
  literals(text);
  // Any bytes as one component: decoding either refuses them or round-trips them.
  if (const auto decoded = decode_canonical_component(text))
    FUZZ_CHECK(encode_base64url(*decoded) == text, "an accepted component is canonical");
  // Draws its answers and flaw from the bytes left after the text. If the inventory fails it
  // returns before drawing any, leaving them all to build_then_parse.
  restore(text, in);
  build_then_parse(in);
  return 0;
}
