// JSON Web Tokens in their compact form: three dot-separated URL-safe Base64 segments whose first
// two decode to JSON objects.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "detectors/base64url.h"
#include "detectors/byte_search.h"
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

// Bytes that end a piece.
struct SeparatorByte {
  static bool test(char c) noexcept { return !is_piece_char(c); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept {
    namespace simd = internal::simd;
    const __m128i piece = _mm_or_si128(
        _mm_or_si128(simd::alnum(x), simd::in_range(x, '-', '/')),  // "-", ".", "/"
        _mm_or_si128(_mm_or_si128(simd::equal(x, '+'), simd::equal(x, '=')), simd::equal(x, '_')));
    return _mm_andnot_si128(piece, _mm_set1_epi8(-1));
  }
#endif
};

// The shortest header: the fewest bytes that make a JSON object with a non-empty "alg" string,
// {"alg":"x"}, encode to 15 characters, and the header runs from the piece's start to its first
// dot, so only a dot after 15 characters of the alphabet can be a token's first.
constexpr std::size_t SHORTEST_HEADER = 15;

// Positions where SHORTEST_HEADER alphabet characters and then a dot begin.
struct HeaderShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    const std::uint64_t dot_after = w.bits<internal::ByteIn<'.'>>().ahead(SHORTEST_HEADER);
    if (dot_after == 0) return 0;
    // Bit i of `run`: the alphabet holds every byte of a run of the length reached from i. Each
    // step doubles the length over the whole window.
    internal::WindowBits run = w.bits<internal::AlnumByte>() | w.bits<internal::ByteIn<'-', '_'>>();
    run = run & run.shifted(1);  // 2
    run = run & run.shifted(2);  // 4
    run = run & run.shifted(4);  // 8
    run = run & run.shifted(7);  // 15
    static_assert(SHORTEST_HEADER == 15 && SHORTEST_HEADER <= internal::Window::MAX_AHEAD);
    return run.lo & dot_after;
  }
};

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

  // What the events of an object whose last top-level "alg" member is as given would leave.
  void adopt_object(bool alg_nonempty, bool alg_none) noexcept {
    root_is_object_ = true;
    alg_nonempty_ = alg_nonempty;
    alg_none_ = alg_none;
  }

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

// Reads the plain JSON that tokens carry without the general parser: printable ASCII strings
// (escapes allowed, but none of a surrogate, and none in keys or in the "alg" value), numbers
// without an exponent, true, false, null, and up to 64 levels of nesting. All of it is JSON the
// general parser accepts, with the same "alg" outcome. Anything else, valid or not, makes read()
// give up and leaves the verdict to the general parser.
class PlainObject {
 public:
  explicit PlainObject(std::string_view text) noexcept : text_(text) {}

  // True iff the text is one plain JSON object; then alg_nonempty() and alg_none() describe its
  // last top-level "alg" member (both false without one).
  [[nodiscard]] bool read() noexcept {
    skip_space();
    if (!take('{')) return false;
    objects_ = 1;
    depth_ = 1;
    bool opened = true;  // just inside a "{" or "["
    while (true) {
      skip_space();
      if (opened && take(in_object() ? '}' : ']')) {
        // An empty container: closed at once, it is a finished value of the one around it.
        if (--depth_ == 0) return at_end();
        if (!finish_value()) return false;
        if (depth_ == 0) return true;
        opened = false;
        continue;
      }
      opened = false;
      bool alg_member = false;
      if (in_object()) {
        std::string_view key;
        bool escaped = false;
        if (!string(key, escaped) || escaped) return false;
        alg_member = depth_ == 1 && key == "alg";
        skip_space();
        if (!take(':')) return false;
        skip_space();
      }
      if (pos_ < text_.size() && (text_[pos_] == '{' || text_[pos_] == '[')) {
        if (alg_member) alg_nonempty_ = alg_none_ = false;
        if (depth_ == 64) return false;
        const std::uint64_t bit = std::uint64_t{1} << depth_;
        objects_ = text_[pos_] == '{' ? objects_ | bit : objects_ & ~bit;
        ++depth_;
        ++pos_;
        opened = true;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '"') {
        std::string_view value;
        bool escaped = false;
        if (!string(value, escaped) || (alg_member && escaped)) return false;
        if (alg_member) alg_nonempty_ = !value.empty(), alg_none_ = value == "none";
      } else if (number() || word("true") || word("false") || word("null")) {
        if (alg_member) alg_nonempty_ = alg_none_ = false;
      } else {
        return false;
      }
      if (!finish_value()) return false;
      if (depth_ == 0) return true;
    }
  }

  [[nodiscard]] bool alg_nonempty() const noexcept { return alg_nonempty_; }
  [[nodiscard]] bool alg_none() const noexcept { return alg_none_; }

 private:
  [[nodiscard]] bool in_object() const noexcept { return (objects_ >> (depth_ - 1)) & 1; }

  // After a value: "," leaves the position before the next member or element; each closer ends a
  // container, which is itself a finished value of the one around it. When the outermost object
  // closes (depth 0), only white space may follow.
  [[nodiscard]] bool finish_value() noexcept {
    while (true) {
      skip_space();
      if (take(',')) return true;
      if (!take(in_object() ? '}' : ']')) return false;
      if (--depth_ == 0) return at_end();
    }
  }

  [[nodiscard]] bool at_end() noexcept {
    skip_space();
    return pos_ == text_.size();
  }

  void skip_space() noexcept {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  [[nodiscard]] bool take(char c) noexcept {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  [[nodiscard]] bool word(std::string_view w) noexcept {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)? of at most 300 characters, so its value is finite.
  [[nodiscard]] bool number() noexcept {
    const std::size_t start = pos_;
    const auto digit_at = [&](std::size_t p) { return p < text_.size() && internal::is_digit(text_[p]); };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (!digit_at(pos_)) return (pos_ = start), false;
    if (text_[pos_++] != '0')
      while (digit_at(pos_)) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digit_at(pos_)) return (pos_ = start), false;
      while (digit_at(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) return (pos_ = start), false;
    return pos_ - start <= 300 || ((pos_ = start), false);
  }

  // At a '"': the raw content up to the closing quote, and whether it holds escapes.
  [[nodiscard]] bool string(std::string_view& raw, bool& escaped) noexcept {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
#if defined(__SSE2__)
      // Plain bytes (printable ASCII other than a quote or a backslash) sixteen at a time, up to
      // the next byte the loop below must look at.
      while (pos_ + 16 <= text_.size()) {
        const __m128i x = internal::simd::load(text_.data() + pos_);
        // Signed: bytes from 0x80 up are below 0x20 too.
        const __m128i special = _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
                                             _mm_or_si128(internal::simd::equal(x, '"'), internal::simd::equal(x, '\\')));
        if (const unsigned m = internal::simd::mask(special); m != 0) {
          pos_ += static_cast<std::size_t>(std::countr_zero(m));
          break;
        }
        pos_ += 16;
      }
      if (pos_ >= text_.size()) break;
#endif
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        raw = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20 || c >= 0x80) return false;
      if (c == '\\') {
        escaped = true;
        if (++pos_ >= text_.size()) return false;
        const char e = text_[pos_];
        if (e == 'u') {
          unsigned unit = 0;
          for (int k = 1; k <= 4; ++k) {
            if (pos_ + k >= text_.size() || !internal::is_hex(text_[pos_ + k])) return false;
            const char h = text_[pos_ + k];
            const int value = internal::is_digit(h) ? h - '0' : internal::ascii_lower(h) - 'a' + 10;
            unit = unit * 16 + static_cast<unsigned>(value);
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) return false;
          pos_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++pos_;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t objects_ = 0;  // bit k set: the container at depth k + 1 is an object
  std::size_t depth_ = 0;
  bool alg_nonempty_ = false;
  bool alg_none_ = false;
};

// Decodes `segment` and feeds it to `probe`; true iff it is one JSON text with an object root.
[[nodiscard]] bool probe_object(std::string_view segment, SegmentProbe& probe) {
  // Most segments are short: their bytes go in a buffer on the stack, and only longer ones take a
  // heap block (which was a fair share of a token's cost).
  if (segment.size() % 4 == 1) return false;
  const std::size_t size = internal::base64url_decoded_size(segment);
  std::array<char, 768> local;
  std::string heap;
  char* buffer = local.data();
  if (size > local.size()) {
    heap.resize(size);
    buffer = heap.data();
  }
  if (!internal::decode_base64url_to(segment, buffer)) return false;
  const std::string_view bytes(buffer, size);
  if (PlainObject plain(bytes); plain.read()) {
    probe.adopt_object(plain.alg_nonempty(), plain.alg_none());
    return true;
  }
  return Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &probe) && probe.root_is_object();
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

// The positions where HeaderShape holds, in order: by the shape's blocks in long texts, and in
// short ones (a field, a one-line call: a dot or two) by looking back from each dot, which spares
// setting up the blocks.
class HeaderStarts {
 public:
  explicit HeaderStarts(std::string_view text) noexcept : text_(text), shape_(text) {}

  // The first position at or after `pos` where the shape holds, or text.size().
  [[nodiscard]] std::size_t next(std::size_t pos) noexcept {
    if (text_.size() > SHORT_TEXT) return shape_.next(pos);
    for (std::size_t dot = pos + SHORTEST_HEADER; dot < text_.size(); ++dot) {
      dot = internal::find_byte<internal::ByteIn<'.'>>(text_, dot);
      if (dot == text_.size()) break;
      std::size_t from = dot;
      while (from > dot - SHORTEST_HEADER && internal::base64url_value(text_[from - 1]) >= 0) --from;
      if (from == dot - SHORTEST_HEADER) return from;
    }
    return text_.size();
  }

 private:
  static constexpr std::size_t SHORT_TEXT = 256;
  std::string_view text_;
  internal::ShapeStarts<HeaderShape> shape_;
};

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

  // The signature is never decoded below; the header and payload are, and fail there.
  if (!decodes(signature)) return false;
  SegmentProbe head;
  if (!probe_object(header, head) || !head.alg_is_nonempty_string()) return false;
  SegmentProbe body;
  if (!probe_object(payload, body)) return false;
  // "none" means unsigned: it must come without a signature, and every other alg with one.
  return head.alg_is_none() == signature.empty();
}

void detect(std::string_view text, Candidates& out) {
  // Every token holds two dots; most short texts (a sentence, a name) hold fewer, and two byte
  // searches settle that before the walk below sets up.
  using Dot = internal::ByteIn<'.'>;
  if (const std::size_t first = internal::find_byte<Dot>(text, 0);
      first == text.size() || internal::find_byte<Dot>(text, first + 1) == text.size())
    return;
  // Only a piece with exactly two dots, or three of which the last ends a sentence, can hold a
  // token, and only if its first dot ends a header long enough; so pieces are looked at only from
  // such dots: the piece around one runs back to the byte after the last separator (or the end of
  // the piece before) and on to the next one. A piece whose first dot does not qualify holds no
  // token, and those before the next qualifying dot are passed over unread.
  HeaderStarts next_header(text);
  std::size_t start = 0;  // no piece begins before here
  for (std::size_t at = next_header.next(0); at < text.size(); at = next_header.next(start)) {
    const std::size_t dot = at + SHORTEST_HEADER;
    const std::size_t separator = internal::find_byte_before<SeparatorByte>(text, dot, start);
    const std::size_t begin = separator == std::string_view::npos ? start : separator + 1;
    const std::size_t end = internal::find_byte<SeparatorByte>(text, dot);
    const std::string_view piece = text.substr(begin, end - begin);
    start = end;
    // An earlier dot of the piece would have qualified first had its header been long enough.
    const std::size_t first = piece.find('.');
    if (begin + first != dot) continue;
    std::size_t dots = 0;
    for (std::size_t d = first; dots <= 3 && d != std::string_view::npos; d = piece.find('.', d + 1)) ++dots;
    if (dots == 2 && valid(piece)) {
      out.push_back({begin, end, Label::JWT});
    } else if (dots == 3 && piece.ends_with('.') && valid(piece.substr(0, piece.size() - 1))) {
      out.push_back({begin, end - 1, Label::JWT});
    }
  }
}

}  // namespace jwt
}  // namespace quilbay::detectors
