/*
 * Holds the wording and the two switches by which the transfer of a user's Drive and that of a
 * shared drive differ. Both tables are constants with static storage, so a reference kept to one
 * stays valid while the program runs. The names in braces are plain text here, so a misspelt one
 * still compiles.
 */
#include "backup/drive_content_sync.h"

namespace backup {

// Designated initialisers must follow the declaration order of DriveContentTexts, and a text left
// out would become a null pointer without an error. With tag "#07 | ", id "x1" and name "a.txt",
// DataStoreFailed reads "#07 | Sync. to storage failed: #x1 a.txt". NotStarted has no placeholder,
// so its trace line does not tell which file it concerns.
const DriveContentTexts kDriveContentTexts = {
    .Downloaded = "{tag}{name} downloaded, syncing to storage | #{id}",
    .UnknownGoogleApps = "{tag}{name} is an unknown Google Apps: {type} | #{id}",
    .FileNotFound = "{tag}File not found: #{id} {path}",
    .MetaSaveFailed = "{tag}Save meta data file failed #{id} {name}",
    .MetaStored = "{tag}Sync. meta data file to storage success: #{id} {name}",
    .MetaStoreFailed = "{tag}Sync. meta data file to storage failed: #{id} {name}",
    .DataStored = "{tag}Sync. to storage True: #{id} {name}",
    .DataStoreFailed = "{tag}Sync. to storage failed: #{id} {name}",
    .Abusive = "{tag}#{id} {name} was marked as abusive, cann't be downloaded",
    .FetchFailed = "{tag}Sync. #{id} {name} failed: {message}",
    .NotStarted = "Unknown Google Apps",
    .NotStartedIsRow = false,
    .SyncException = "Sync file failed: #{id} {name} - {message}",
    .ShortcutFetchesNothing = false,
};

// The row keeps only what follows the last " | ": a failed fetch puts Google's reason there.
const DriveContentTexts kSharedDriveContentTexts = {
    .Downloaded = "{tag}{name} downloaded, syncing to storage | #{id}",
    .UnknownGoogleApps = "{tag}{name} is an unknown Google Apps: {type} | #{id}",
    .FileNotFound = "{tag}File not found: {path} | #{id}",
    .MetaSaveFailed = "{tag}Save {name}'s meta data file failed | #{id}",
    .MetaStored = "{tag}Sync. {name}'s meta data file to storage success | #{id}",
    .MetaStoreFailed = "{tag}Sync. {name}'s meta data file to storage failed | #{id}",
    .DataStored = "{tag}Sync. to storage: {name}(True) | #{id}",
    .DataStoreFailed = "{tag}Sync. to storage: {name} failed | #{id}",
    .Abusive = "{tag}{name} was marked as abusive, cann't be downloaded | #{id}",
    .FetchFailed = "{tag}Sync. {name} failed | #{id}: {message}",
    .NotStarted = "{tag}{name} is an unknown Google App | #{id}",
    .NotStartedIsRow = true,
    .SyncException = "Sync. file failed: {message}",
    .ShortcutFetchesNothing = true,
};

}  // namespace backup
