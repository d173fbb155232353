// The document reader (a SAX handler that refuses a document at its first offending value),
// the leaf walk, pointer resolution and the compact writer. All three walks keep their own
// stacks: the call stack never grows with the nesting depth of the input.
#include "quilbay/structured/document.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace quilbay::structured {

bool number_acceptable(double value) noexcept {
  if (!std::isfinite(value)) return false;
  return !(std::trunc(value) == value && std::fabs(value) > MAX_SAFE_INTEGER);
}

namespace {

// One RFC 6901 reference token, unescaped; nullopt when a "~" is not followed by "0" or "1".
std::optional<std::string> unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out += token[i];
      continue;
    }
    if (i + 1 >= token.size()) return std::nullopt;
    const char next = token[++i];
    if (next == '0')
      out += '~';
    else if (next == '1')
      out += '/';
    else
      return std::nullopt;
  }
  return out;
}

std::optional<std::size_t> array_index(std::string_view token) noexcept {
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}


template <typename Integer>
void write_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Scalars only; containers are opened by the caller's loop.
void write_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: write_integer(out, value.get<Json::number_integer_t>()); break;
    case Json::value_t::number_unsigned: write_integer(out, value.get<Json::number_unsigned_t>()); break;
    // nlohmann's float format keeps a fraction or exponent on every float; a scalar's dump
    // does not recurse.
    case Json::value_t::number_float: out += value.dump(); break;
    case Json::value_t::string: write_string(out, value.get_ref<const Json::string_t&>()); break;
    default: out += "null"; break;  // binary and discarded values never occur in documents
  }
}

}  // namespace

PrivacyError invalid_data() {
  return config_error(ErrorReason::invalid_type, "/data",
                      "data must be a JSON object or array with finite numbers and safe integers");
}

Json* DocumentBuilder::place(Json&& value) {
  if (open_.empty()) {
    if (!value.is_structured()) return nullptr;
    root_ = std::move(value);
    return &root_;
  }
  Json& parent = *open_.back();
  if (parent.is_array()) {
    auto& items = parent.get_ref<Json::array_t&>();
    items.push_back(std::move(value));
    return &items.back();
  }
  auto& members = parent.get_ref<Json::object_t&>();
  // A repeated key keeps its last value, as nlohmann's own reader does.
  return &members.insert_or_assign(std::move(key_), std::move(value)).first->second;
}

bool DocumentBuilder::open_container(Json&& empty) {
  if (open_.size() >= MAX_DOCUMENT_DEPTH) return false;
  Json* container = place(std::move(empty));
  if (container == nullptr) return false;
  // Only the innermost container ever grows, so pointers to the enclosing ones stay valid.
  open_.push_back(container);
  return true;
}

Result<Json> DocumentBuilder::finish() {
  if (!open_.empty() || !root_.is_structured()) return fail(invalid_data());
  return std::move(root_);
}

Result<Json> parse_document_json(std::string_view text) {
  DocumentBuilder builder;
  // The builder enforces every document rule as it goes, so a successful parse needs no second
  // walk with leaves().
  if (!Json::sax_parse(text, &builder)) return fail(invalid_data());
  return builder.finish();
}

void LeafCollector::point_at_next() {
  Frame& top = open_.back();
  path_.resize(top.path_length);
  path_ += '/';
  if (top.object)
    append_json_pointer_segment(path_, key_);
  else
    write_integer(path_, top.next_element++);
}

bool LeafCollector::string(std::string_view value) {
  if (refused_ || open_.empty()) return refuse();
  point_at_next();
  leaves_.paths_ += path_;
  leaves_.entries_.push_back({leaves_.paths_.size(), value, open_.back().object ? std::optional(key_) : std::nullopt});
  return true;
}

bool LeafCollector::open(bool object) {
  if (refused_ || open_.size() >= MAX_DOCUMENT_DEPTH) return refuse();
  if (!open_.empty())
    point_at_next();
  else if (std::exchange(rooted_, true))
    return refuse();  // a second root
  open_.push_back({path_.size(), 0, object});
  return true;
}

bool LeafCollector::close() {
  if (refused_ || open_.empty()) return refuse();
  open_.pop_back();
  return true;
}

Result<Leaves> LeafCollector::finish() {
  if (refused_ || !rooted_ || !open_.empty()) return fail(invalid_data());
  return std::move(leaves_);
}

Result<Leaves> leaves(const Json& document) {
  // Depth first with a frame per open container: the next member or element to visit. Members
  // come out of the map in ascending key order, which is the order the collector needs.
  struct Frame {
    const Json* container;
    Json::object_t::const_iterator member;
    std::size_t element;
  };
  LeafCollector collector;
  std::vector<Frame> stack;
  // Emits one value; a container also gets a frame.
  const auto visit = [&](const Json& value) {
    switch (value.type()) {
      case Json::value_t::object:
        if (!collector.start_object()) return false;
        stack.push_back({&value, value.get_ref<const Json::object_t&>().begin(), 0});
        return true;
      case Json::value_t::array:
        if (!collector.start_array()) return false;
        stack.push_back({&value, {}, 0});
        return true;
      case Json::value_t::string: return collector.string(value.get_ref<const Json::string_t&>());
      case Json::value_t::number_integer: return collector.number_integer(value.get<Json::number_integer_t>());
      case Json::value_t::number_unsigned: return collector.number_unsigned(value.get<Json::number_unsigned_t>());
      case Json::value_t::number_float: return collector.number_float(value.get<Json::number_float_t>());
      case Json::value_t::boolean: return collector.boolean(value.get<bool>());
      default: return collector.null();  // binary and discarded values never occur in documents
    }
  };
  if (!visit(document)) return fail(invalid_data());
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Json* child = nullptr;
    if (top.container->is_object()) {
      if (top.member == top.container->get_ref<const Json::object_t&>().end()) {
        collector.end_object();
        stack.pop_back();
        continue;
      }
      collector.key(top.member->first);
      child = &top.member->second;
      ++top.member;
    } else {
      const auto& items = top.container->get_ref<const Json::array_t&>();
      if (top.element == items.size()) {
        collector.end_array();
        stack.pop_back();
        continue;
      }
      child = &items[top.element++];
    }
    // `top` may dangle once visit() pushes a frame; it is not read again.
    if (!visit(*child)) return fail(invalid_data());
  }
  return collector.finish();
}

const Json* resolve_pointer(const Json& document, std::string_view pointer) {
  const Json* current = &document;
  if (pointer.empty()) return current;
  if (pointer.front() != '/') return nullptr;
  std::size_t pos = 1;
  while (true) {
    const std::size_t slash = pointer.find('/', pos);
    const std::string_view raw = pointer.substr(pos, slash == std::string_view::npos ? pointer.npos : slash - pos);
    if (current->is_object()) {
      const auto& members = current->get_ref<const Json::object_t&>();
      auto it = members.end();
      if (raw.find('~') == std::string_view::npos) {
        it = members.find(raw);  // most keys need no unescaping, and so no copy
      } else {
        const auto token = unescape_token(raw);
        if (!token) return nullptr;
        it = members.find(*token);
      }
      if (it == members.end()) return nullptr;
      current = &it->second;
    } else if (current->is_array()) {
      const auto index = array_index(raw);
      const auto& items = current->get_ref<const Json::array_t&>();
      if (!index || *index >= items.size()) return nullptr;
      current = &items[*index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return current;
    pos = slash + 1;
  }
}

Json* resolve_pointer(Json& document, std::string_view pointer) {
  return const_cast<Json*>(resolve_pointer(std::as_const(document), pointer));
}

std::string write_document_json(const Json& value) {
  std::string out;
  if (!value.is_structured()) {
    write_scalar(out, value);
    return out;
  }
  // One frame per open container: the next member or element to write.
  struct Frame {
    const Json* container;
    Json::object_t::const_iterator member;
    std::size_t element;
  };
  std::vector<Frame> stack;
  const auto open = [&](const Json& container) {
    if (container.is_object()) {
      out += '{';
      stack.push_back({&container, container.get_ref<const Json::object_t&>().begin(), 0});
    } else {
      out += '[';
      stack.push_back({&container, {}, 0});
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Json* child = nullptr;
    if (top.container->is_object()) {
      const auto& members = top.container->get_ref<const Json::object_t&>();
      if (top.member == members.end()) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (top.member != members.begin()) out += ',';
      write_string(out, top.member->first);
      out += ':';
      child = &top.member->second;
      ++top.member;
    } else {
      const auto& items = top.container->get_ref<const Json::array_t&>();
      if (top.element == items.size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (top.element != 0) out += ',';
      child = &items[top.element++];
    }
    // `top` may dangle after open() grows the stack; nothing reads it afterwards.
    if (child->is_structured())
      open(*child);
    else
      write_scalar(out, *child);
  }
  return out;
}

}  // namespace quilbay::structured
