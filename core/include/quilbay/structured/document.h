// Structured documents: which JSON values are accepted, the string leaves of a document with
// their RFC 6901 pointers, pointer resolution, and the JSON reader and writer behind them.
// Nothing here recurses on the nesting depth of its input, so a document nested a million levels
// deep is refused (or written) without exhausting the call stack. Field mapping, scanning and
// transformation live in the other headers of this folder.
#ifndef QUILBAY_STRUCTURED_DOCUMENT_H_
#define QUILBAY_STRUCTURED_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"

namespace quilbay::structured {

// The deepest container a document may hold: the root is at depth 1.
inline constexpr std::size_t MAX_DOCUMENT_DEPTH = 127;
// 2^53 - 1, the largest magnitude a document number may have.
inline constexpr double MAX_SAFE_INTEGER = 9007199254740991.0;

// One string value of a document. A view: it borrows the path from the Leaves that listed it and
// the value and key from the document.
struct Leaf {
  std::string_view path;                // JSON Pointer of the value, never empty
  std::string_view value;               // the string itself
  std::optional<std::string_view> key;  // the member key; absent for an array element
};

// The string leaves of one document in leaf order. The paths share one buffer, so listing a
// document costs a few allocations however many leaves it has. Values and keys are borrowed from
// whatever the leaves were read from, which must outlive the list.
class Leaves {
 public:
  class Iterator {
   public:
    using value_type = Leaf;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const Leaves* owner, std::size_t index) : owner_(owner), index_(index) {}
    Leaf operator*() const noexcept { return (*owner_)[index_]; }
    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    Iterator operator++(int) noexcept { return {owner_, index_++}; }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const Leaves* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] Leaf operator[](std::size_t index) const noexcept {
    const Entry& entry = entries_[index];
    const std::size_t begin = index == 0 ? 0 : entries_[index - 1].path_end;
    return {std::string_view(paths_).substr(begin, entry.path_end - begin), entry.value, entry.key};
  }
  [[nodiscard]] Iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] Iterator end() const noexcept { return {this, entries_.size()}; }

 private:
  friend class LeafCollector;
  struct Entry {
    std::size_t path_end;  // the path runs from the previous entry's end to here in paths_
    std::string_view value;
    std::optional<std::string_view> key;
  };
  std::string paths_;
  std::vector<Entry> entries_;
};

// The one error every unacceptable document produces: invalid_configuration / invalid_type at
// "/data". The Python layer also uses it for data it cannot turn into JSON at all.
[[nodiscard]] PrivacyError invalid_data();

// True iff a document may hold the number `value`: finite, and at most MAX_SAFE_INTEGER in
// magnitude when it is integral. Integers are judged after conversion to a double.
[[nodiscard]] bool number_acceptable(double value) noexcept;

// Builds a document from a stream of value events (nlohmann's SAX interface), refusing it at the
// first event that breaks a document rule: a scalar root, a container deeper than
// MAX_DOCUMENT_DEPTH, or an unacceptable number. Every event returns false once the document is
// refused, and the producer should stop. The JSON reader drives it, and so can any other
// producer (the Python layer walks its own objects into it), so both apply the same rules.
class DocumentBuilder {
 public:
  using string_t = Json::string_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    return number_acceptable(static_cast<double>(value)) && put(Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return number_acceptable(static_cast<double>(value)) && put(Json(value));
  }
  bool number_float(Json::number_float_t value, const string_t& = {}) {
    return number_acceptable(value) && put(Json(value));
  }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t = 0) { return open_container(Json::object()); }
  bool start_array(std::size_t = 0) { return open_container(Json::array()); }
  bool end_object() { return close_container(); }
  bool end_array() { return close_container(); }
  // The next event is the value of member `value` of the innermost object.
  bool key(string_t& value) {
    key_ = std::move(value);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The document once every container is closed; invalid_data() if none was opened or one is
  // still open.
  [[nodiscard]] Result<Json> finish();

 private:
  // Adds `value` to the innermost open container and returns where it now lives. A value
  // outside any container is a scalar root, which no document may have.
  Json* place(Json&& value);
  bool put(Json&& value) { return place(std::move(value)) != nullptr; }
  bool open_container(Json&& empty);
  bool close_container() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  string_t key_;
};

// Lists the string leaves of a document from the same value events, applying the same rules as
// DocumentBuilder. The producer must give object members in ascending bytewise key order (so that
// the leaves come out in leaf order) and keep every string and key it hands over alive for as
// long as the Leaves are used: they are borrowed, not copied.
class LeafCollector {
 public:
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(std::int64_t value) { return number(static_cast<double>(value)); }
  bool number_unsigned(std::uint64_t value) { return number(static_cast<double>(value)); }
  bool number_float(double value) { return number(value); }
  bool string(std::string_view value);
  bool start_object() { return open(true); }
  bool start_array() { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The next event is the value of member `name` of the innermost object.
  bool key(std::string_view name) {
    key_ = name;
    return true;
  }

  // The leaves once every container is closed; invalid_data() if none was opened, one is still
  // open or an event was refused.
  [[nodiscard]] Result<Leaves> finish();

 private:
  struct Frame {
    std::size_t path_length;  // the container's own pointer
    std::size_t next_element;
    bool object;
  };
  // Points path_ at the member or element the next event describes.
  void point_at_next();
  // Scalars other than strings need no path: only the element count moves on.
  bool scalar() {
    if (refused_ || open_.empty()) return refuse();
    ++open_.back().next_element;
    return true;
  }
  bool number(double value) { return number_acceptable(value) ? scalar() : refuse(); }
  bool refuse() {
    refused_ = true;
    return false;
  }
  bool open(bool object);
  bool close();

  Leaves leaves_;
  std::string path_;
  std::vector<Frame> open_;
  std::string_view key_;
  bool rooted_ = false;
  bool refused_ = false;
};

// Reads JSON text (RFC 8259) into a document. Returns the document iff the text parses, its root
// is an object or array, no container lies deeper than MAX_DOCUMENT_DEPTH and every number is
// finite with a magnitude of at most MAX_SAFE_INTEGER; otherwise invalid_data(). Parsing stops at
// the first offending value, so an overly deep text costs no more than its first 128 levels.
[[nodiscard]] Result<Json> parse_document_json(std::string_view text);

// The string leaves of `document`, depth first, object members in ascending bytewise key order,
// array elements in index order; or invalid_data() when the document breaks a rule of
// parse_document_json (checked in the same traversal, the first offending value ends it). The
// leaves borrow from `document`.
[[nodiscard]] Result<Leaves> leaves(const Json& document);

// RFC 6901 evaluation of `pointer` against `document`: the value it names, or null when it names
// nothing. Array tokens resolve only as decimal numbers without sign or leading zeros ("-" never
// resolves); a "~" not followed by "0" or "1" never resolves. The empty pointer is the root.
[[nodiscard]] const Json* resolve_pointer(const Json& document, std::string_view pointer);
[[nodiscard]] Json* resolve_pointer(Json& document, std::string_view pointer);

// Compact JSON text of `value`: no insignificant white space, members in the document's key
// order, strings as UTF-8 with only the escapes JSON requires, numbers in the reader's own format
// (a float always shows a fraction or exponent, so it reads back as a float).
[[nodiscard]] std::string write_document_json(const Json& value);

}  // namespace quilbay::structured

#endif  // QUILBAY_STRUCTURED_DOCUMENT_H_
