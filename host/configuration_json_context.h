#pragma once
// The JSON form of the settings records: member names as declared, in declaration order,
// absent texts and records left out, numbers as JSON numbers. Reading (used for the provider
// options a browser posts) matches names ignoring case, skips unknown members and refuses
// numbers given as strings.
#include <stdexcept>
#include <string>

#include "host/application_settings_document.h"
#include "host/json_tree.h"

namespace host {

class ConfigurationJsonContext {
 public:
  static JsonTree ToTree(const ApplicationSettingsDocument& document);
  static JsonTree ToTree(const AppConfigs& settings);
  static JsonTree ToTree(const ThrottlingSettings& settings);
  static JsonTree ToTree(const StorageOptions& options);

  // Each throws std::invalid_argument for text that is not such an object.
  static AmazonProviderOptions ReadAmazonProviderOptions(const std::string& json);
  static AzureProviderOptions ReadAzureProviderOptions(const std::string& json);
  static GoogleProviderOptions ReadGoogleProviderOptions(const std::string& json);
  static LocalProviderOptions ReadLocalProviderOptions(const std::string& json);
  static SMBProviderOptions ReadSMBProviderOptions(const std::string& json);
};

}  // namespace host
