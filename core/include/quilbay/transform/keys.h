// Key material and key resolution as the core sees it: the wiping owner of key bytes, what a key
// provider returns, and the checks that turn provider answers into the resolved keys table. Which
// keys a selection needs (key_selectors) lives in plan.h; the digest itself in pseudonym.h; the
// key provider interface and its failures in manager/providers.h.
//
// Key material never reaches an error, a record or a repr: errors name only the selector's path.
#ifndef QUILBAY_TRANSFORM_KEYS_H_
#define QUILBAY_TRANSFORM_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quilbay/errors/privacy_error.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/plan.h"

namespace quilbay {

// The only length of key material that validation accepts.
inline constexpr std::size_t KEY_MATERIAL_SIZE = 32;

// Owns secret bytes. Moved, never copied. Every buffer it lets go of — on destruction, on move
// assignment over it, on growth — is overwritten with zeros through writes the compiler may not
// elide: first the used length, which is then set to zero, then the whole capacity; only then is
// the memory freed.
class KeyMaterial {
 public:
  KeyMaterial() noexcept = default;
  // Takes a copy of `bytes` (the one place secret bytes enter the engine).
  explicit KeyMaterial(std::span<const std::uint8_t> bytes);
  KeyMaterial(KeyMaterial&& other) noexcept;
  KeyMaterial& operator=(KeyMaterial&& other) noexcept;
  KeyMaterial(const KeyMaterial&) = delete;
  KeyMaterial& operator=(const KeyMaterial&) = delete;
  ~KeyMaterial();

  // For adapters that receive the bytes one at a time.
  void reserve(std::size_t capacity);
  void push_back(std::uint8_t byte);

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A key provider's answer for one selector. Valid only with exactly KEY_MATERIAL_SIZE bytes and a
// non-blank version; validate_resolved_key decides.
struct ResolvedKey {
  KeyMaterial material;
  std::string resolved_version;  // the version the provider actually used
};

// A selector together with the key returned for it.
struct ResolvedKeyBinding {
  KeySelector selector;
  ResolvedKey key;
};

// The identity of a selector: (key_ref, key_version). std::pair and std::optional order exactly
// as selectors do: key_ref bytewise, an absent version first, then versions bytewise.
using KeyId = std::pair<std::string, std::optional<std::string>>;
[[nodiscard]] inline KeyId key_id(const KeySelector& selector) { return {selector.key_ref, selector.key_version}; }

// Resolved keys table; dropping it wipes every key.
using ResolvedKeys = std::map<KeyId, ResolvedKey>;

// Nothing iff the material is exactly KEY_MATERIAL_SIZE bytes and the version is not blank;
// otherwise invalid_key_material at the selector's path. The requested version is not compared.
[[nodiscard]] Status validate_resolved_key(const KeySelector& selector, const ResolvedKey& key);

// Builds the resolved keys table from the bindings collected for `selectors`, consuming them.
// Each binding must answer a requested selector (else invalid_key_material at the binding's own
// path), pass validate_resolved_key (at the requested selector's path) and be the first for its
// selector (else invalid_key_material at that path); then every requested selector must be bound
// (else key_provider_required at its path). On failure every key received is wiped before the
// error is returned.
[[nodiscard]] Result<ResolvedKeys> validate_resolved_keys(std::span<const KeySelector> selectors,
                                                          std::vector<ResolvedKeyBinding> bindings);

// The engine's view of `keys`: pseudonyms under the key of a strategy's (key_ref, key_version),
// nothing when that key was not resolved. Borrows `keys`, which must outlive the lookup.
[[nodiscard]] PseudonymLookup pseudonym_lookup(const ResolvedKeys& keys);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_KEYS_H_
