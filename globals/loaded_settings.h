#pragma once
// The settings that the layers above the host keep for themselves, applied on every settings
// load: the store-file key secret and the Google API endpoints (for the Google wrappers and
// the Cloud Storage provider alike). Installed as the settings loader's listener at start-up.
#include "host/configuration_view.h"
#include "host/option_helper.h"

namespace host {

class LoadedSettings {
 public:
  // Throws what a malformed value throws (std::invalid_argument for the secret,
  // ConfigurationException naming the key for an endpoint), which fails the load.
  static void Apply(const OptionHelper& options, const ConfigurationView& view);
};

}  // namespace host
