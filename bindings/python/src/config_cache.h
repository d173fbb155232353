// Parsed configurations remembered by the exact JSON value they were read from. A caller that
// passes the same small dictionary on every call then pays for one walk over it instead of a
// conversion to JSON and a parse, which on short texts cost more than the scan itself.
//
// Invisible by construction: the key is an encoding of the whole value, made afresh on every
// call, so a dictionary changed between calls simply misses; only values built from the exact
// built-in JSON types are encoded (for those the walk runs no Python code, and equal encodings
// convert to equal JSON documents, hence to equal configurations); only successful parses are
// remembered, so every error still comes from the ordinary road. Everything else takes that road.
// Used with the interpreter lock held, which serialises every access.
#ifndef QUILBAY_BINDINGS_CONFIG_CACHE_H_
#define QUILBAY_BINDINGS_CONFIG_CACHE_H_

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quilbay/config/scan_config.h"
#include "quilbay/transform/scan_and_transform.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay::py {

// Replaces `out` with an encoding of `value` that determines the JSON document the configuration
// conversion makes of it. False, with no exception set, when `value` holds anything but exact
// dict (str keys), list, tuple, str, int, float, bool and None, is nested too deeply, holds a
// string that is not valid UTF-8 or an integer outside JSON's range, or encodes to more than the
// cache keeps.
bool encode_plain_json(PyObject* value, std::string& out);

template <typename Config>
class ConfigCache {
 public:
  // The configuration remembered under `key`, or null.
  std::shared_ptr<const Config> find(std::string_view key) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    for (Slot& slot : slots_) {
      if (slot.config && slot.hash == hash && slot.key == key) {
        slot.used = ++clock_;
        return slot.config;
      }
    }
    return nullptr;
  }

  // Remembers `config` under `key`, in place of the least recently used entry.
  void remember(std::string key, std::shared_ptr<const Config> config) {
    Slot* oldest = &slots_[0];
    for (Slot& slot : slots_)
      if (slot.used < oldest->used) oldest = &slot;
    oldest->hash = std::hash<std::string_view>{}(key);
    oldest->key = std::move(key);
    oldest->config = std::move(config);
    oldest->used = ++clock_;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string key;
    std::shared_ptr<const Config> config;
    std::uint64_t used = 0;
  };
  // A handful: programs use few configurations, and a miss costs only the ordinary road.
  std::array<Slot, 16> slots_{};
  std::uint64_t clock_ = 0;
};

// The buffer the keys are encoded into, reused by every call.
std::string& encoding_buffer();

// One cache per kind of configuration, shared by the functions and the manager's methods.
ConfigCache<ScanConfig>& scan_configs();
ConfigCache<TransformationConfig>& transformation_configs();
ConfigCache<ScanAndTransformConfig>& scan_and_transform_configs();

// The configuration `value` parses to: the one remembered in `cache` when `value` encodes to a
// known key, otherwise what `parse_fresh()` gives (the ordinary road of conversion and parse,
// which raises its own errors and returns an optional configuration), remembered when it
// succeeds. Null, with the exception set, on failure.
template <typename Config, typename ParseFresh>
std::shared_ptr<const Config> cached_config(ConfigCache<Config>& cache, PyObject* value, ParseFresh&& parse_fresh) {
  std::string& buffer = encoding_buffer();
  const bool plain = encode_plain_json(value, buffer);
  if (plain) {
    if (auto hit = cache.find(buffer)) return hit;
  }
  // Copied before the ordinary road runs, which may run Python code and with it another call.
  std::string key = plain ? buffer : std::string();
  auto parsed = std::forward<ParseFresh>(parse_fresh)();
  if (!parsed) return nullptr;
  auto config = std::make_shared<const Config>(std::move(*parsed));
  if (plain) cache.remember(std::move(key), config);
  return config;
}

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_CONFIG_CACHE_H_
