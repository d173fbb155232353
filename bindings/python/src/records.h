// The text record classes TextRange and Finding: their type objects (created once per process)
// and the copies between them and the core records.
#ifndef QUILBAY_BINDINGS_RECORDS_H_
#define QUILBAY_BINDINGS_RECORDS_H_

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quilbay/findings/finding.h"
#include "quilbay/findings/label.h"
#include "quilbay/scan/rule.h"
#include "quilbay/scan/scan.h"

namespace quilbay::py {

// What a Finding record holds. A scan's finding keeps its matched text, ranges, label and rule
// only: the engine's constant tables give its entity type and detector, so its record is under
// half the size of one holding a whole Finding, which counts where a scan makes tens of thousands
// (each freed block is memory the allocator hands back and faults in again on the next scan). Any
// other finding (one a caller constructs or a structured result hands out) is kept whole.
class FindingRecord {
 public:
  explicit FindingRecord(Finding finding) : whole_(std::make_unique<const Finding>(std::move(finding))) {}
  FindingRecord(const ScannedFinding& scanned, std::string_view text)
      : matched_text_(text.substr(scanned.byte_range.start, scanned.byte_range.end - scanned.byte_range.start)),
        byte_range_(scanned.byte_range),
        codepoint_range_(scanned.codepoint_range),
        label_(scanned.label),
        rule_(scanned.rule) {}

  [[nodiscard]] std::string_view entity_type() const noexcept {
    return whole_ ? std::string_view(whole_->entity_type) : entity_type_name(label_);
  }
  [[nodiscard]] std::string_view matched_text() const noexcept {
    return whole_ ? std::string_view(whole_->matched_text) : std::string_view(matched_text_);
  }
  [[nodiscard]] TextRange byte_range() const noexcept { return whole_ ? whole_->byte_range : byte_range_; }
  [[nodiscard]] TextRange codepoint_range() const noexcept {
    return whole_ ? whole_->codepoint_range : codepoint_range_;
  }
  [[nodiscard]] std::optional<float> confidence() const noexcept {
    return whole_ ? whole_->confidence : std::nullopt;  // the scan attaches none
  }
  [[nodiscard]] std::string_view detector_name() const noexcept {
    return whole_ ? whole_->detector_name.view() : rule_detector_name(rule_, label_);
  }
  [[nodiscard]] std::optional<std::string_view> detector_version() const noexcept {
    if (!whole_) return rule_detector_version(rule_);
    if (!whole_->detector_version) return std::nullopt;
    return std::string_view(*whole_->detector_version);
  }
  // A copy of the finding as the core records it.
  [[nodiscard]] Finding finding() const {
    if (whole_) return *whole_;
    return make_finding({label_, rule_, byte_range_, codepoint_range_}, matched_text_);
  }

  // Field by field, as Finding compares (a NaN confidence is unequal to everything).
  friend bool operator==(const FindingRecord& a, const FindingRecord& b) noexcept {
    return a.entity_type() == b.entity_type() && a.matched_text() == b.matched_text() &&
           a.byte_range() == b.byte_range() && a.codepoint_range() == b.codepoint_range() &&
           a.detector_name() == b.detector_name() && a.confidence() == b.confidence() &&
           a.detector_version() == b.detector_version();
  }

 private:
  // A scan's finding; unused when whole_ is set.
  std::string matched_text_;
  TextRange byte_range_;
  TextRange codepoint_range_;
  Label label_{};
  Rule rule_{};
  std::unique_ptr<const Finding> whole_;
};

// Borrowed type objects, created on first use; null with an exception set if creation failed.
PyObject* text_range_type();
PyObject* finding_type();

// New Python records holding copies of the core values; null with an exception set on failure.
PyObject* new_text_range(TextRange range);
PyObject* new_finding(Finding&& finding);

// True iff `object` is a Finding instance.
bool is_finding(PyObject* object);
// A copy of the core record a Finding instance holds. REQUIRES: is_finding(object).
Finding finding_of(PyObject* object);

// tp_richcompare of the records with equality: EQ with an instance of the same type asks
// `equal`; NE is the negation of EQ as Python evaluates it (so the other operand's equality is
// honoured); anything else is NotImplemented.
PyObject* record_richcompare(PyObject* self, PyObject* other, int op, bool (*equal)(PyObject*, PyObject*));

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_RECORDS_H_
