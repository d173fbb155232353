// JSON Web Tokens in their compact form: three dot-separated URL-safe Base64 segments whose first
// two decode to JSON objects.
#include <string>

#include "detectors/base64url.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace jwt {
namespace {

using internal::is_alnum;

// Bytes that belong to a piece. Wider than the token alphabet on purpose: "name=" or a "+"
// glued to a token makes one piece with it, and that piece then fails to decode.
[[nodiscard]] constexpr bool is_piece_char(char c) noexcept {
  return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

// Reads a decoded segment as SAX events and keeps only what validation needs: whether the root
// is an object and what its top-level "alg" member holds. Building the whole value instead would
// let a hostile multi-megabyte segment of nested arrays allocate a node per bracket; the parser
// itself keeps its nesting on a bit stack, so nothing here recurses.
class SegmentProbe : public nlohmann::json_sax<Json> {
 public:
  bool root_is_object() const noexcept { return root_is_object_; }
  // The last top-level "alg" member wins, as it does when the object is materialised.
  bool alg_is_nonempty_string() const noexcept { return alg_nonempty_; }
  bool alg_is_none() const noexcept { return alg_none_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& s) override { return value(&s); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) root_is_object_ = true;
    value();
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    alg_pending_ = depth_ == 1 && k == "alg";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value(const std::string* s = nullptr) {
    if (alg_pending_ && depth_ == 1) {
      alg_nonempty_ = s != nullptr && !s->empty();
      alg_none_ = s != nullptr && *s == "none";
      alg_pending_ = false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool alg_pending_ = false;
  bool alg_nonempty_ = false;
  bool alg_none_ = false;
};

// Decodes `segment` and feeds it to `probe`; true iff it is one JSON text with an object root.
[[nodiscard]] bool probe_object(std::string_view segment, SegmentProbe& probe) {
  const auto bytes = internal::decode_base64url(segment);
  if (!bytes) return false;
  return Json::sax_parse(bytes->begin(), bytes->end(), &probe) && probe.root_is_object();
}

// Same verdict as decode_base64url(...).has_value(), without building the bytes.
[[nodiscard]] bool decodes(std::string_view segment) noexcept {
  if (segment.size() % 4 == 1) return false;
  for (char c : segment)
    if (internal::base64url_value(c) < 0) return false;
  if (segment.empty()) return true;
  const int last = internal::base64url_value(segment.back());
  switch (segment.size() % 4) {
    case 2: return (last & 0x0F) == 0;
    case 3: return (last & 0x03) == 0;
    default: return true;
  }
}

}  // namespace

std::optional<Json> object(std::string_view segment) {
  const auto bytes = internal::decode_base64url(segment);
  if (!bytes) return std::nullopt;
  Json value = Json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

bool valid(std::string_view candidate) {
  const std::size_t first = candidate.find('.');
  if (first == std::string_view::npos) return false;
  const std::size_t second = candidate.find('.', first + 1);
  if (second == std::string_view::npos || candidate.find('.', second + 1) != std::string_view::npos) return false;
  const std::string_view header = candidate.substr(0, first);
  const std::string_view payload = candidate.substr(first + 1, second - first - 1);
  const std::string_view signature = candidate.substr(second + 1);

  // A signature that does not decode fails every rule below, so reject it before any JSON work.
  if (!decodes(signature)) return false;
  SegmentProbe head;
  if (!probe_object(header, head) || !head.alg_is_nonempty_string()) return false;
  SegmentProbe body;
  if (!probe_object(payload, body)) return false;
  // "none" means unsigned: it must come without a signature, and every other alg with one.
  return head.alg_is_none() == signature.empty();
}

void detect(std::string_view text, Candidates& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    if (!is_piece_char(text[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    std::size_t dots = 0;
    for (; end < text.size() && is_piece_char(text[end]); ++end)
      if (text[end] == '.') ++dots;
    const std::string_view piece = text.substr(start, end - start);
    // Only a piece with exactly two dots, or three of which the last ends a sentence, can hold a
    // token; everything else is skipped without decoding.
    if (dots == 2 && valid(piece)) {
      out.push_back({start, end, Label::JWT});
    } else if (dots == 3 && piece.ends_with('.') && valid(piece.substr(0, piece.size() - 1))) {
      out.push_back({start, end - 1, Label::JWT});
    }
    start = end;
  }
}

}  // namespace jwt
}  // namespace quilbay::detectors
