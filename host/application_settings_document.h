#pragma once
// The whole settings file: the "Setting" and "Storage" sections. Built around the live records
// for one save.
#include "host/app_configs.h"
#include "host/storage_options.h"

namespace host {

struct ApplicationSettingsDocument {
  AppConfigs Setting;
  StorageOptions Storage;
};

}  // namespace host
