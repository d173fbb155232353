// Key material ownership and the checks on key provider answers.
#include "quilbay/transform/keys.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "quilbay/config/json_fields.h"
#include "quilbay/transform/pseudonym.h"
#include "transform/key_release_hook.h"

namespace quilbay {
namespace {

// Process-wide state shared by every thread that frees a key. The acquire load in wipe_and_free
// pairs with the exchange that installs an observer, so whatever was written before the install is
// visible when it runs.
std::atomic<internal::KeyReleaseObserver> RELEASE_OBSERVER{nullptr};

// The one way a key buffer is given back: the used bytes first, then the whole capacity, then
// the memory. OPENSSL_cleanse is the write the optimiser may not drop even though the memory is
// freed right after.
void wipe_and_free(std::uint8_t* data, std::size_t& size, std::size_t capacity) noexcept {
  if (data == nullptr) return;
  OPENSSL_cleanse(data, size);
  // This writes through to the caller's size_, so a caller that still needs the old length must
  // save it first, as reserve does.
  size = 0;
  OPENSSL_cleanse(data, capacity);
  if (auto observer = RELEASE_OBSERVER.load(std::memory_order_acquire)) observer(data, capacity);
  ::operator delete(data, capacity);
}

PrivacyError invalid_key_material(std::string path) {
  return key_error(ErrorCode::invalid_key_material, std::move(path), default_message(ErrorCode::invalid_key_material));
}

}  // namespace

namespace internal {
KeyReleaseObserver set_key_release_observer(KeyReleaseObserver observer) noexcept {
  return RELEASE_OBSERVER.exchange(observer, std::memory_order_acq_rel);
}
}  // namespace internal

KeyMaterial::KeyMaterial(std::span<const std::uint8_t> bytes) {
  reserve(bytes.size());
  // An empty span leaves the buffer unallocated, and the test keeps a possibly null pointer out of
  // memcpy.
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
}

// The source is left null and empty, so its destructor frees nothing and the buffer keeps a single
// owner.
KeyMaterial::KeyMaterial(KeyMaterial&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

KeyMaterial& KeyMaterial::operator=(KeyMaterial&& other) noexcept {
  // Without this test a self-move would wipe and free the very key it is meant to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

KeyMaterial::~KeyMaterial() { release(); }

void KeyMaterial::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Allocating before the old buffer is touched means that a throwing new leaves the key
  // unchanged.
  auto* grown = static_cast<std::uint8_t*>(::operator new(capacity));
  const std::size_t size = size_;
  if (size != 0) std::memcpy(grown, data_, size);
  wipe_and_free(data_, size_, capacity_);
  data_ = grown;
  size_ = size;
  capacity_ = capacity;
}

void KeyMaterial::push_back(std::uint8_t byte) {
  // The first byte gets room for KEY_MATERIAL_SIZE bytes; one byte past that doubles the capacity.
  // The max is needed because doubling zero would stay zero.
  if (size_ == capacity_) reserve(std::max<std::size_t>(KEY_MATERIAL_SIZE, capacity_ * 2));
  data_[size_++] = byte;
}

// Nulling data_ makes a repeated call harmless.
void KeyMaterial::release() noexcept {
  wipe_and_free(data_, size_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

Status validate_resolved_key(const KeySelector& selector, const ResolvedKey& key) {
  if (key.material.size() != KEY_MATERIAL_SIZE || is_blank(key.resolved_version))
    return fail(invalid_key_material(selector.path));
  return {};
}

Result<ResolvedKeys> validate_resolved_keys(std::span<const KeySelector> selectors,
                                            std::vector<ResolvedKeyBinding> bindings) {
  // `bindings` and `table` are owned here, so every return path destroys (and wipes) the keys.
  std::map<KeyId, const KeySelector*> requested;
  // emplace ignores repeats, so when selectors share an id, errors about its binding carry the
  // path of the first.
  for (const KeySelector& selector : selectors) requested.emplace(key_id(selector), &selector);
  ResolvedKeys table;
  for (ResolvedKeyBinding& binding : bindings) {
    KeyId id = key_id(binding.selector);
    const auto found = requested.find(id);
    if (found == requested.end()) return fail(invalid_key_material(binding.selector.path));
    const KeySelector& selector = *found->second;
    if (auto valid = validate_resolved_key(selector, binding.key); !valid) return fail(valid.error());
    // A second binding for an id is refused even if its key is identical. For requested A and B,
    // the answer A, A fails here, while A alone passes the loop and fails below with B's path.
    if (table.contains(id)) return fail(invalid_key_material(selector.path));
    table.emplace(std::move(id), std::move(binding.key));
  }
  for (const KeySelector& selector : selectors) {
    if (!table.contains(key_id(selector)))
      return fail(key_error(ErrorCode::key_provider_required, selector.path,
                            default_message(ErrorCode::key_provider_required)));
  }
  return table;
}

// The lookup holds a reference to the table, so `keys` must outlive it.
PseudonymLookup pseudonym_lookup(const ResolvedKeys& keys) {
  return [&keys](const PseudonymizeConfig& strategy, std::string_view text) -> std::optional<PseudonymReplacement> {
    const auto found = keys.find(KeyId{strategy.key_ref, strategy.key_version});
    // apply_selected turns this nullopt into key_provider_required.
    if (found == keys.end()) return std::nullopt;
    return PseudonymReplacement{pseudonym(found->second.material.bytes(), text), found->second.resolved_version};
  };
}

}  // namespace quilbay
