// The capability contract, built from the registry and the locale table on every call.
#include "quilbay/scan/capabilities.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quilbay/scan/registry.h"

namespace quilbay {
namespace {

// Member order is part of the contract, so the document keeps insertion order.
using Ordered = nlohmann::ordered_json;

// The result starts as JSON null and turns into an object at the first key assignment, so an
// enumerator without a case here would come out as null. The scan_config member gives a setting
// that switches the detectors on; default detectors need none.
Ordered activation_of(ActivationKind kind) {
  Ordered activation;
  switch (kind) {
    case ActivationKind::default_:
      activation["kind"] = "default";
      break;
    case ActivationKind::locale:
      activation["kind"] = "locale";
      // "de" is one of three locale table rows that activate these detectors; "de-DE" and "de_DE"
      // do so too.
      activation["scan_config"] = Ordered{{"locale", "de"}};
      break;
    case ActivationKind::scan_config:
      activation["kind"] = "config";
      activation["scan_config"] = Ordered{{"detect_uuid", true}};
      break;
  }
  return activation;
}

Ordered entity_entry(std::vector<std::string> scopes, Ordered activation) {
  Ordered entry;
  entry["scopes"] = std::move(scopes);
  entry["activation"] = std::move(activation);
  return entry;
}

}  // namespace

std::string capabilities_json() {
  std::map<std::string, Ordered> entities;  // ascending bytewise
  std::set<std::string> defaults;
  std::set<std::string> locale_entities;
  for (const auto& registration : registry()) {
    for (Label label : registration.labels) {
      const std::string name(entity_type_name(label));
      // Assignment by name means that a label listed in two rows would keep the later row's
      // activation.
      entities[name] = entity_entry({"structured", "text"}, activation_of(registration.activation));
      if (registration.activation == ActivationKind::default_) defaults.insert(name);
      if (registration.activation == ActivationKind::locale) locale_entities.insert(name);
    }
  }
  // No registry row adds this entity, so it appears among the supported entities but in neither
  // the default list nor a locale's list.
  entities["PERSON"] = entity_entry({"structured"}, Ordered{{"kind", "structured"}});

  // Bytewise order puts "de-DE" before "de_DE", since '-' is 0x2D and '_' is 0x5F. This needs the
  // finished locale_entities, hence a second pass.
  std::map<std::string, Ordered> locales;
  for (const auto& row : locale_table()) {
    // Starting from an explicit array makes "en-US" and "fr" show [] instead of null.
    Ordered enabled = Ordered::array();
    if (row.activates_locale_detectors)
      for (const auto& name : locale_entities) enabled.push_back(name);
    locales[std::string(row.name)] = Ordered{{"enabled_entities", std::move(enabled)}};
  }

  Ordered doc;
  doc["contract_version"] = std::uint32_t{1};
  Ordered supported = Ordered::array();
  for (const auto& [name, entry] : entities) supported.push_back(name);
  doc["supported_entities"] = std::move(supported);
  doc["default_entities"] = Ordered(std::vector<std::string>(defaults.begin(), defaults.end()));
  Ordered locale_doc = Ordered::object();
  for (auto& [name, entry] : locales) locale_doc[name] = std::move(entry);
  doc["locales"] = std::move(locale_doc);
  Ordered entity_doc = Ordered::object();
  // Moving empties the map's values but not its keys; nothing reads the entries afterwards.
  for (auto& [name, entry] : entities) entity_doc[name] = std::move(entry);
  doc["entities"] = std::move(entity_doc);
  return doc.dump();
}

}  // namespace quilbay
