#include "records/drive_restriction_records.h"

#include "records/type_table.h"

namespace records {
namespace {

void ContentRestrictionPropInit(RecordBuilder<ContentRestriction>& b) {
  b.Add("OwnerRestricted", &ContentRestriction::OwnerRestricted);
  b.Add("ReadOnly__", &ContentRestriction::ReadOnly__);
  b.Add("Reason", &ContentRestriction::Reason);
  b.Add("RestrictingUser", &ContentRestriction::RestrictingUser);
  b.Add("RestrictionTimeRaw", &ContentRestriction::RestrictionTimeRaw);
  b.Add("RestrictionTimeDateTimeOffset", &ContentRestriction::RestrictionTimeDateTimeOffset,
        &ContentRestriction::SetRestrictionTimeDateTimeOffset);
  b.Add("RestrictionTime", &ContentRestriction::RestrictionTime,
        &ContentRestriction::SetRestrictionTime);
  b.Add("SystemRestricted", &ContentRestriction::SystemRestricted);
  b.Add("Type", &ContentRestriction::Type);
  b.Add("ETag", &ContentRestriction::ETag);
}

void DownloadRestrictionPropInit(RecordBuilder<DownloadRestriction>& b) {
  b.Add("RestrictedForReaders", &DownloadRestriction::RestrictedForReaders);
  b.Add("RestrictedForWriters", &DownloadRestriction::RestrictedForWriters);
  b.Add("ETag", &DownloadRestriction::ETag);
}

void DownloadRestrictionsMetadataPropInit(RecordBuilder<DownloadRestrictionsMetadata>& b) {
  b.Add("EffectiveDownloadRestrictionWithContext",
        &DownloadRestrictionsMetadata::EffectiveDownloadRestrictionWithContext);
  b.Add("ItemDownloadRestriction", &DownloadRestrictionsMetadata::ItemDownloadRestriction);
  b.Add("ETag", &DownloadRestrictionsMetadata::ETag);
}

void DecryptionMetadataPropInit(RecordBuilder<DecryptionMetadata>& b) {
  b.Add("Aes256GcmChunkSize", &DecryptionMetadata::Aes256GcmChunkSize);
  b.Add("EncryptionResourceKeyHash", &DecryptionMetadata::EncryptionResourceKeyHash);
  b.Add("Jwt", &DecryptionMetadata::Jwt);
  b.Add("KaclsId", &DecryptionMetadata::KaclsId);
  b.Add("KaclsName", &DecryptionMetadata::KaclsName);
  b.Add("KeyFormat", &DecryptionMetadata::KeyFormat);
  b.Add("WrappedKey", &DecryptionMetadata::WrappedKey);
  b.Add("ETag", &DecryptionMetadata::ETag);
}

void ClientEncryptionDetailsPropInit(RecordBuilder<ClientEncryptionDetails>& b) {
  b.Add("DecryptionMetadata", &ClientEncryptionDetails::DecryptionMetadata);
  b.Add("EncryptionState", &ClientEncryptionDetails::EncryptionState);
  b.Add("ETag", &ClientEncryptionDetails::ETag);
}

}  // namespace

void AddDriveRestrictionTypes(TypeTable& table) {
  table.AddRecord("ContentRestriction", &ContentRestrictionPropInit);
  table.AddRecord("DownloadRestriction", &DownloadRestrictionPropInit);
  table.AddRecord("DownloadRestrictionsMetadata", &DownloadRestrictionsMetadataPropInit);
  table.AddRecord("DecryptionMetadata", &DecryptionMetadataPropInit);
  table.AddRecord("ClientEncryptionDetails", &ClientEncryptionDetailsPropInit);
  table.AddList<ContentRestriction>("ContentRestriction");
}

}  // namespace records
