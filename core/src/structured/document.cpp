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

// Integers are judged after conversion to a double, so 2^53 + 1 (which rounds to 2^53) fails
// like 2^53 itself.
bool value_acceptable(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return number_acceptable(static_cast<double>(value.get_ref<const Json::number_integer_t&>()));
    case Json::value_t::number_unsigned:
      return number_acceptable(static_cast<double>(value.get_ref<const Json::number_unsigned_t&>()));
    case Json::value_t::number_float:
      return number_acceptable(value.get_ref<const Json::number_float_t&>());
    default:
      return true;
  }
}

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

Result<std::vector<Leaf>> leaves(const Json& document) {
  if (!document.is_structured()) return fail(invalid_data());
  // Depth first over one shared path buffer: a frame remembers the length of its container's
  // path and the next child to visit, so only string leaves ever copy a path. Children are
  // visited in ascending key or index order, the same order a stack filled in reverse yields, so
  // the first offending value is the same too.
  struct Frame {
    const Json* container;
    std::size_t path_length;
    Json::object_t::const_iterator member;
    std::size_t element;
  };
  std::vector<Leaf> out;
  std::vector<Frame> stack;
  std::string path;
  const auto open = [&](const Json& container) {
    if (stack.size() >= MAX_DOCUMENT_DEPTH) return false;
    stack.push_back({&container, path.size(),
                     container.is_object() ? container.get_ref<const Json::object_t&>().begin()
                                           : Json::object_t::const_iterator(),
                     0});
    return true;
  };
  open(document);
  while (!stack.empty()) {
    Frame& top = stack.back();
    path.resize(top.path_length);
    const Json* child = nullptr;
    std::optional<std::string_view> key;
    if (top.container->is_object()) {
      const auto& members = top.container->get_ref<const Json::object_t&>();
      if (top.member == members.end()) {
        stack.pop_back();
        continue;
      }
      path += '/';
      append_json_pointer_segment(path, top.member->first);
      key = std::string_view(top.member->first);
      child = &top.member->second;
      ++top.member;
    } else {
      const auto& items = top.container->get_ref<const Json::array_t&>();
      if (top.element == items.size()) {
        stack.pop_back();
        continue;
      }
      path += '/';
      write_integer(path, top.element);
      child = &items[top.element++];
    }
    // `top` may dangle once open() grows the stack; it is not read again.
    switch (child->type()) {
      case Json::value_t::string:
        out.push_back({path, child->get_ref<const Json::string_t&>(), key});
        break;
      case Json::value_t::array:
      case Json::value_t::object:
        if (!open(*child)) return fail(invalid_data());
        break;
      default:
        if (!value_acceptable(*child)) return fail(invalid_data());
        break;
    }
  }
  return out;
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
