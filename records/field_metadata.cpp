#include "records/field_metadata.h"

#include "records/type_table.h"

namespace records {
namespace {

void ProfileMetadataPropInit(RecordBuilder<ProfileMetadata>& b) {
  b.Add("ObjectType", &ProfileMetadata::ObjectType);
  b.Add("UserTypes", &ProfileMetadata::UserTypes);
  b.Add("ETag", &ProfileMetadata::ETag);
}

void SourcePropInit(RecordBuilder<Source>& b) {
  b.Add("ETag", &Source::ETag);
  b.Add("Id", &Source::Id);
  b.Add("ProfileMetadata", &Source::ProfileMetadata);
  b.Add("Type", &Source::Type);
  b.Add("UpdateTimeRaw", &Source::UpdateTimeRaw);
  b.Add("UpdateTime", &Source::UpdateTime, &Source::SetUpdateTime);
  b.Add("UpdateTimeDateTimeOffset", &Source::UpdateTimeDateTimeOffset,
        &Source::SetUpdateTimeDateTimeOffset);
}

void FieldMetadataPropInit(RecordBuilder<FieldMetadata>& b) {
  b.Add("Primary", &FieldMetadata::Primary);
  b.Add("Source", &FieldMetadata::Source);
  b.Add("SourcePrimary", &FieldMetadata::SourcePrimary);
  b.Add("Verified", &FieldMetadata::Verified);
  b.Add("ETag", &FieldMetadata::ETag);
}

}  // namespace

void AddFieldMetadataTypes(TypeTable& table) {
  table.AddRecord("ProfileMetadata", &ProfileMetadataPropInit);
  table.AddRecord("Source", &SourcePropInit);
  table.AddRecord("FieldMetadata", &FieldMetadataPropInit);
  table.AddList<Source>("Source");
}

}  // namespace records
