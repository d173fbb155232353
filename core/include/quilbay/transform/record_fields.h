// Field types that keep an audit record small. A rewrite of a large text makes one record per
// span, most of them under one or two strategies and without any provider field, so a record
// holds a pointer where a plain member would hold the full, mostly empty, object.
#ifndef QUILBAY_TRANSFORM_RECORD_FIELDS_H_
#define QUILBAY_TRANSFORM_RECORD_FIELDS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quilbay/transform/transformation_config.h"

namespace quilbay {

// An optional string that costs one pointer when absent (a std::optional<std::string> costs 40
// bytes either way). Copies are deep. Built from a string only explicitly, so comparing with a
// string literal has a single meaning.
class OptionalString {
 public:
  OptionalString() noexcept = default;
  OptionalString(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor): as std::optional
  explicit OptionalString(std::string value) : value_(std::make_unique<std::string>(std::move(value))) {}
  explicit OptionalString(const std::optional<std::string>& value) {
    if (value) value_ = std::make_unique<std::string>(*value);
  }
  OptionalString(const OptionalString& other)
      : value_(other.value_ ? std::make_unique<std::string>(*other.value_) : nullptr) {}
  OptionalString(OptionalString&&) noexcept = default;
  OptionalString& operator=(const OptionalString& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<std::string>(*other.value_) : nullptr;
    return *this;
  }
  OptionalString& operator=(OptionalString&&) noexcept = default;
  OptionalString& operator=(std::nullopt_t) noexcept {
    value_.reset();
    return *this;
  }
  OptionalString& operator=(std::string value) {
    value_ = std::make_unique<std::string>(std::move(value));
    return *this;
  }
  ~OptionalString() = default;

  [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] const std::string& operator*() const noexcept { return *value_; }
  [[nodiscard]] const std::string* operator->() const noexcept { return value_.get(); }
  [[nodiscard]] std::string value_or(std::string_view fallback) const {
    return value_ ? *value_ : std::string(fallback);
  }
  [[nodiscard]] std::optional<std::string> to_optional() const {
    return value_ ? std::optional<std::string>(*value_) : std::nullopt;
  }

  friend bool operator==(const OptionalString& a, const OptionalString& b) noexcept {
    return a.value_ && b.value_ ? *a.value_ == *b.value_ : a.value_ == b.value_;
  }
  friend bool operator==(const OptionalString& a, std::nullopt_t) noexcept { return !a.value_; }
  friend bool operator==(const OptionalString& a, std::string_view b) noexcept { return a.value_ && *a.value_ == b; }

 private:
  std::unique_ptr<std::string> value_;
};

// A record's copy of the strategy applied, shared by the records it was copied for. Immutable, so
// sharing is invisible; equality compares the strategies. A default-built one is redact.
class SharedStrategy {
 public:
  SharedStrategy() noexcept = default;
  explicit SharedStrategy(TransformationStrategy strategy)
      : strategy_(std::make_shared<const TransformationStrategy>(std::move(strategy))) {}

  [[nodiscard]] const TransformationStrategy& operator*() const noexcept {
    static const TransformationStrategy redact{};
    return strategy_ ? *strategy_ : redact;
  }
  [[nodiscard]] const TransformationStrategy* operator->() const noexcept { return &**this; }
  [[nodiscard]] StrategyKind kind() const noexcept { return (**this).kind(); }
  [[nodiscard]] std::string_view name() const noexcept { return (**this).name(); }

  friend bool operator==(const SharedStrategy& a, const SharedStrategy& b) noexcept { return *a == *b; }
  friend bool operator==(const SharedStrategy& a, const TransformationStrategy& b) noexcept { return *a == b; }

 private:
  std::shared_ptr<const TransformationStrategy> strategy_;
};

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_RECORD_FIELDS_H_
