#include "globals/ruv_globals_catalogue.h"

#include <filesystem>
#include <mutex>

#include "catalogue/db_domains.h"
#include "catalogue/domain_info_cache.h"
#include "host/logging.h"
#include "host/ruv_globals.h"

namespace host {
namespace {

using DomainList = std::vector<catalogue::DomainInfo>;
using catalogue::DomainInfoCache;

// Failures to open, read or close are logged by the catalogue and give an empty list.
DomainList ReadCatalogue(const StorageOptions& storage) {
  catalogue::DBDomains domains(storage.IndexDBPath, storage.EncryptPassword);
  DomainList list;
  if (domains.OpenDB())
    list = domains.GetDomains();
  domains.CloseDB();
  return list;
}

}  // namespace

std::shared_ptr<catalogue::DBLocalIndex> RuvGlobalsCatalogue::LocalFileDB;

catalogue::RuvKeyValStorage& RuvGlobalsCatalogue::KeyValStorage() {
  return catalogue::RuvKeyValStorage::Instance();
}

std::vector<catalogue::DomainInfo> RuvGlobalsCatalogue::GetDomainList(bool reload) {
  if (!reload) {
    if (std::shared_ptr<const DomainList> cached = DomainInfoCache::Read();
        cached && !cached->empty())
      return *cached;
  }
  std::shared_ptr<OptionHelper> options = RuvGlobals::Options;
  std::shared_ptr<StorageOptions> storage = options ? options->StorageOption() : nullptr;
  std::error_code ec;
  if (!storage || storage->IndexDBPath.empty() ||
      !std::filesystem::exists(storage->IndexDBPath, ec)) {
    return {};
  }
  DomainList list = ReadCatalogue(*storage);
  {
    // The same lock as the cache's field updates, so that neither write is lost halfway.
    std::lock_guard lock(RuvGlobals::GlobalLock);
    DomainInfoCache::Write(list);
  }
  return list;
}

bool RuvGlobalsCatalogue::UpdateDomainInfoFields(
    const std::string& domain, const std::function<void(catalogue::DomainInfo&)>& update) {
  return DomainInfoCache::UpdateDomainInfoFields(domain, update);
}

bool RuvGlobalsCatalogue::InitLocalFileDB() {
  std::shared_ptr<OptionHelper> options = RuvGlobals::Options;
  if (!options || !options->AppOption() || !options->AppOption()->IsInit)
    return false;
  if (LocalFileDB)
    return true;
  try {
    std::shared_ptr<StorageOptions> storage = options->StorageOption();
    if (!storage)
      return false;
    auto index = std::make_shared<catalogue::DBLocalIndex>(
        storage->IndexDBPath, storage->EncryptPassword,
        catalogue::RarOzurid_DB_TYPE::LOCALFILE_LIST, "", "");
    LocalFileDB = index;
    return index->OpenDB();
  } catch (const std::exception& e) {
    GetLogger("SysLogger")->warn("InitLocalFileDB failed: {}", e.what());
    return false;
  }
}

}  // namespace host
