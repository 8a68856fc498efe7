#include "records/drive_restriction_records.h"

#include "records/type_table.h"

namespace records {
namespace {

void ContentRestrictionPropInit(RecordBuilder<ContentRestriction>& b) {
  b.Add<&ContentRestriction::OwnerRestricted>("OwnerRestricted");
  b.Add<&ContentRestriction::ReadOnly__>("ReadOnly__");
  b.Add<&ContentRestriction::Reason>("Reason");
  b.Add<&ContentRestriction::RestrictingUser>("RestrictingUser");
  b.Add<&ContentRestriction::RestrictionTimeRaw>("RestrictionTimeRaw");
  b.Add("RestrictionTimeDateTimeOffset", &ContentRestriction::RestrictionTimeDateTimeOffset,
        &ContentRestriction::SetRestrictionTimeDateTimeOffset);
  b.Add("RestrictionTime", &ContentRestriction::RestrictionTime,
        &ContentRestriction::SetRestrictionTime);
  b.Add<&ContentRestriction::SystemRestricted>("SystemRestricted");
  b.Add<&ContentRestriction::Type>("Type");
  b.Add<&ContentRestriction::ETag>("ETag");
}

void DownloadRestrictionPropInit(RecordBuilder<DownloadRestriction>& b) {
  b.Add<&DownloadRestriction::RestrictedForReaders>("RestrictedForReaders");
  b.Add<&DownloadRestriction::RestrictedForWriters>("RestrictedForWriters");
  b.Add<&DownloadRestriction::ETag>("ETag");
}

void DownloadRestrictionsMetadataPropInit(RecordBuilder<DownloadRestrictionsMetadata>& b) {
  b.Add<&DownloadRestrictionsMetadata::EffectiveDownloadRestrictionWithContext>(
      "EffectiveDownloadRestrictionWithContext");
  b.Add<&DownloadRestrictionsMetadata::ItemDownloadRestriction>("ItemDownloadRestriction");
  b.Add<&DownloadRestrictionsMetadata::ETag>("ETag");
}

void DecryptionMetadataPropInit(RecordBuilder<DecryptionMetadata>& b) {
  b.Add<&DecryptionMetadata::Aes256GcmChunkSize>("Aes256GcmChunkSize");
  b.Add<&DecryptionMetadata::EncryptionResourceKeyHash>("EncryptionResourceKeyHash");
  b.Add<&DecryptionMetadata::Jwt>("Jwt");
  b.Add<&DecryptionMetadata::KaclsId>("KaclsId");
  b.Add<&DecryptionMetadata::KaclsName>("KaclsName");
  b.Add<&DecryptionMetadata::KeyFormat>("KeyFormat");
  b.Add<&DecryptionMetadata::WrappedKey>("WrappedKey");
  b.Add<&DecryptionMetadata::ETag>("ETag");
}

void ClientEncryptionDetailsPropInit(RecordBuilder<ClientEncryptionDetails>& b) {
  b.Add<&ClientEncryptionDetails::DecryptionMetadata>("DecryptionMetadata");
  b.Add<&ClientEncryptionDetails::EncryptionState>("EncryptionState");
  b.Add<&ClientEncryptionDetails::ETag>("ETag");
}

}  // namespace

void AddDriveRestrictionTypes(TypeTable& table) {
  table.AddRecord<&ContentRestrictionPropInit>("ContentRestriction");
  table.AddRecord<&DownloadRestrictionPropInit>("DownloadRestriction");
  table.AddRecord<&DownloadRestrictionsMetadataPropInit>("DownloadRestrictionsMetadata");
  table.AddRecord<&DecryptionMetadataPropInit>("DecryptionMetadata");
  table.AddRecord<&ClientEncryptionDetailsPropInit>("ClientEncryptionDetails");
  table.AddList<ContentRestriction>("ContentRestriction");
}

}  // namespace records
