#include "records/field_metadata.h"

#include "records/type_table.h"

namespace records {
namespace {

void ProfileMetadataPropInit(RecordBuilder<ProfileMetadata>& b) {
  b.Add<&ProfileMetadata::ObjectType>("ObjectType");
  b.Add<&ProfileMetadata::UserTypes>("UserTypes");
  b.Add<&ProfileMetadata::ETag>("ETag");
}

void SourcePropInit(RecordBuilder<Source>& b) {
  b.Add<&Source::ETag>("ETag");
  b.Add<&Source::Id>("Id");
  b.Add<&Source::ProfileMetadata>("ProfileMetadata");
  b.Add<&Source::Type>("Type");
  b.Add<&Source::UpdateTimeRaw>("UpdateTimeRaw");
  b.Add("UpdateTime", &Source::UpdateTime, &Source::SetUpdateTime);
  b.Add("UpdateTimeDateTimeOffset", &Source::UpdateTimeDateTimeOffset,
        &Source::SetUpdateTimeDateTimeOffset);
}

void FieldMetadataPropInit(RecordBuilder<FieldMetadata>& b) {
  b.Add<&FieldMetadata::Primary>("Primary");
  b.Add<&FieldMetadata::Source>("Source");
  b.Add<&FieldMetadata::SourcePrimary>("SourcePrimary");
  b.Add<&FieldMetadata::Verified>("Verified");
  b.Add<&FieldMetadata::ETag>("ETag");
}

}  // namespace

void AddFieldMetadataTypes(TypeTable& table) {
  table.AddRecord<&ProfileMetadataPropInit>("ProfileMetadata");
  table.AddRecord<&SourcePropInit>("Source");
  table.AddRecord<&FieldMetadataPropInit>("FieldMetadata");
  table.AddList<Source>("Source");
}

}  // namespace records
