#pragma once
// Binds a section of the configuration view into a settings record, member by member in
// declaration order, through the members' setters. A value that does not convert throws
// ConfigurationException with "Failed to convert configuration value '<v>' at '<path>' to type
// '<type>'.".
#include <cstdint>
#include <string>
#include <string_view>

#include "host/app_configs.h"
#include "host/configuration_view.h"
#include "host/storage_options.h"

namespace host {

class BindingExtensions {
 public:
  static void Bind(const ConfigurationView& view, const std::string& section, AppConfigs& target);
  static void Bind(const ConfigurationView& view, const std::string& section,
                   StorageOptions& target);
  static void Bind(const ConfigurationView& view, const std::string& section,
                   ThrottlingSettings& target);

  static bool ParseBool(std::string_view text, const std::string& path);
  static int32_t ParseInt(std::string_view text, const std::string& path);
  static int64_t ParseLong(std::string_view text, const std::string& path);
  static ExactDecimal ParseDecimal(std::string_view text, const std::string& path);
  static StorageMethod ParseEnum(std::string_view text, const std::string& path);
};

}  // namespace host
