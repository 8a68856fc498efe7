#include "globals/ruv_globals_catalogue.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "catalogue/db_domains.h"
#include "docdb/document/utf8.h"
#include "host/logging.h"
#include "host/ruv_globals.h"

namespace host {
namespace {

using DomainList = std::vector<catalogue::DomainInfo>;
// Stored as a whole and never changed once stored.
using CachedList = std::shared_ptr<const DomainList>;

CachedList ReadCache() {
  return RuvGlobalsCatalogue::KeyValStorage().Get<CachedList>(catalogue::RuvVariables::AllDomains,
                                                              "");
}

void WriteCache(DomainList list) {
  RuvGlobalsCatalogue::KeyValStorage().Set(
      catalogue::RuvVariables::AllDomains, "",
      CachedList(std::make_shared<DomainList>(std::move(list))));
}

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
    if (CachedList cached = ReadCache(); cached && !cached->empty())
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
  WriteCache(list);
  return list;
}

bool RuvGlobalsCatalogue::UpdateDomainInfoFields(
    const std::string& domain, const std::function<void(catalogue::DomainInfo&)>& update) {
  if (!update ||
      std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return std::isspace(c); })) {
    return false;
  }
  std::lock_guard lock(RuvGlobals::GlobalLock);
  try {
    CachedList cached = ReadCache();
    if (!cached || cached->empty())
      return false;
    std::string wanted = docdb::Utf8::ToLower(domain);
    DomainList list = *cached;
    auto match = std::find_if(list.begin(), list.end(), [&](const catalogue::DomainInfo& info) {
      return docdb::Utf8::ToLower(info.Domain()) == wanted;
    });
    if (match == list.end())
      return false;
    update(*match);
    WriteCache(std::move(list));
    return true;
  } catch (const std::exception& e) {
    GetLogger("SysLogger")->warn("UpdateDomainInfoFields failed for {}: {}", domain, e.what());
    return false;
  }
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
