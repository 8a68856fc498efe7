#include "globals/loaded_settings.h"

#include <utility>

#include "google/google_endpoints.h"
#include "globals/ruv_globals_storage.h"
#include "storage/Google/google_storage_provider.h"

namespace host {

void LoadedSettings::Apply(const OptionHelper& options, const ConfigurationView& view) {
  // Everything is read before anything is applied, so a refused value changes nothing.
  google::GoogleEndpoints endpoints = google::GoogleEndpoints::FromConfiguration(view);
  RuvGlobalsStorage::ApplyKeyFileSecret(options);
  storage::GoogleStorageProvider::SetServiceRoot(endpoints.storage_root);
  storage::GoogleStorageProvider::SetAcceptedTokenUris(endpoints.token_uris);
  google::GoogleEndpoints::SetCurrent(std::move(endpoints));
}

}  // namespace host
