/*
 * Works out where a shared drive's catalogue file lives, and makes its folders, while the object
 * is being constructed. The constructor first refuses foreign types, then GetTeamDriveDBFile
 * builds the paths from the checked ids, chooses the file name by type and registers it through
 * SetFile.
 */
#include "catalogue/db_team_drive_base.h"

#include "catalogue/catalogue_paths.h"
#include "catalogue/db_user_base.h"

namespace catalogue {

DBTeamDriveBase::DBTeamDriveBase(std::string root_path, const std::string& domain,
                                 const std::string& drive_id, std::string password,
                                 RarOzurid_DB_TYPE type, int32_t snapshot_number)
    : DBObjectBase(std::move(root_path), std::move(password), type),
      drive_id_(CataloguePaths::CheckedId(drive_id, "driveId")),
      domain_(CataloguePaths::CheckedDomain(domain)),
      snapshot_number_(snapshot_number) {
  // Checked before any folder is made, because the default branch of GetTeamDriveDBFile would give
  // every other type the name snapshots.db9.
  if (type != RarOzurid_DB_TYPE::TEAMDRIVE_DRIVE && type != RarOzurid_DB_TYPE::TEAMDRIVE_SNAPSHOT &&
      type != RarOzurid_DB_TYPE::TEAMDRIVE_SNAPSHOTS) {
    throw std::logic_error("not a shared-drive file: " + DBTypeName(type));
  }
  GetTeamDriveDBFile();
}

std::string DBTeamDriveBase::GetTeamDriveDBFile() {
  drive_folder_ = CataloguePaths::Join({domain_, "teamdrives", drive_id_});
  temp_path_ = CataloguePaths::Join({RootPath(), drive_folder_, "temp"});
  CataloguePaths::CreateFolder(temp_path_);
  std::string file;
  switch (DBType()) {
    case RarOzurid_DB_TYPE::TEAMDRIVE_DRIVE:
      file = "drivefiles.db9";
      break;
    case RarOzurid_DB_TYPE::TEAMDRIVE_SNAPSHOT:
      // The chosen number is kept in the member, so SnapshotNumber() agrees with the file name; 7
      // gives snapshot_7.db9.
      if (snapshot_number_ == 0)
        snapshot_number_ = NewSnapshotNumber();
      file = "snapshot_" + std::to_string(snapshot_number_) + ".db9";
      break;
    default:
      file = "snapshots.db9";
      break;
  }
  drive_path_ = CataloguePaths::Join({RootPath(), drive_folder_});
  CataloguePaths::CreateFolder(drive_path_);
  // SetFile gets the path relative to the root, while the folders above are created under
  // RootPath().
  SetFile(CataloguePaths::Join({drive_folder_, file}));
  return DBFilePath();
}

}  // namespace catalogue
