#include "records/drive_media_records.h"

#include "records/type_table.h"

namespace records {
namespace {

void ThumbnailDataPropInit(RecordBuilder<ThumbnailData>& b) {
  b.Add<&ThumbnailData::Image>("Image");
  b.Add<&ThumbnailData::MimeType>("MimeType");
}

void ContentHintsDataPropInit(RecordBuilder<ContentHintsData>& b) {
  b.Add<&ContentHintsData::IndexableText>("IndexableText");
  b.Add<&ContentHintsData::Thumbnail>("Thumbnail");
}

void LocationDataPropInit(RecordBuilder<LocationData>& b) {
  b.Add<&LocationData::Altitude>("Altitude");
  b.Add<&LocationData::Latitude>("Latitude");
  b.Add<&LocationData::Longitude>("Longitude");
}

void ImageMediaMetadataDataPropInit(RecordBuilder<ImageMediaMetadataData>& b) {
  b.Add<&ImageMediaMetadataData::Aperture>("Aperture");
  b.Add<&ImageMediaMetadataData::CameraMake>("CameraMake");
  b.Add<&ImageMediaMetadataData::CameraModel>("CameraModel");
  b.Add<&ImageMediaMetadataData::ColorSpace>("ColorSpace");
  b.Add<&ImageMediaMetadataData::ExposureBias>("ExposureBias");
  b.Add<&ImageMediaMetadataData::ExposureMode>("ExposureMode");
  b.Add<&ImageMediaMetadataData::ExposureTime>("ExposureTime");
  b.Add<&ImageMediaMetadataData::FlashUsed>("FlashUsed");
  b.Add<&ImageMediaMetadataData::FocalLength>("FocalLength");
  b.Add<&ImageMediaMetadataData::Height>("Height");
  b.Add<&ImageMediaMetadataData::IsoSpeed>("IsoSpeed");
  b.Add<&ImageMediaMetadataData::Lens>("Lens");
  b.Add<&ImageMediaMetadataData::Location>("Location");
  b.Add<&ImageMediaMetadataData::MaxApertureValue>("MaxApertureValue");
  b.Add<&ImageMediaMetadataData::MeteringMode>("MeteringMode");
  b.Add<&ImageMediaMetadataData::Rotation>("Rotation");
  b.Add<&ImageMediaMetadataData::Sensor>("Sensor");
  b.Add<&ImageMediaMetadataData::SubjectDistance>("SubjectDistance");
  b.Add<&ImageMediaMetadataData::Time>("Time");
  b.Add<&ImageMediaMetadataData::WhiteBalance>("WhiteBalance");
  b.Add<&ImageMediaMetadataData::Width>("Width");
}

void LabelFieldPropInit(RecordBuilder<LabelField>& b) {
  b.Add<&LabelField::DateString>("DateString");
  b.Add<&LabelField::Id>("Id");
  b.Add<&LabelField::Integer>("Integer");
  b.Add<&LabelField::Kind>("Kind");
  b.Add<&LabelField::Selection>("Selection");
  b.Add<&LabelField::Text>("Text");
  b.Add<&LabelField::User>("User");
  b.Add<&LabelField::ValueType>("ValueType");
  b.Add<&LabelField::ETag>("ETag");
}

void LabelPropInit(RecordBuilder<Label>& b) {
  b.Add<&Label::Fields>("Fields");
  b.Add<&Label::Id>("Id");
  b.Add<&Label::Kind>("Kind");
  b.Add<&Label::RevisionId>("RevisionId");
  b.Add<&Label::ETag>("ETag");
}

void LabelInfoDataPropInit(RecordBuilder<LabelInfoData>& b) {
  b.Add<&LabelInfoData::Labels>("Labels");
}

void LinkShareMetadataDataPropInit(RecordBuilder<LinkShareMetadataData>& b) {
  b.Add<&LinkShareMetadataData::SecurityUpdateEligible>("SecurityUpdateEligible");
  b.Add<&LinkShareMetadataData::SecurityUpdateEnabled>("SecurityUpdateEnabled");
}

void ShortcutDetailsDataPropInit(RecordBuilder<ShortcutDetailsData>& b) {
  b.Add<&ShortcutDetailsData::TargetId>("TargetId");
  b.Add<&ShortcutDetailsData::TargetMimeType>("TargetMimeType");
  b.Add<&ShortcutDetailsData::TargetResourceKey>("TargetResourceKey");
}

void VideoMediaMetadataDataPropInit(RecordBuilder<VideoMediaMetadataData>& b) {
  b.Add<&VideoMediaMetadataData::DurationMillis>("DurationMillis");
  b.Add<&VideoMediaMetadataData::Height>("Height");
  b.Add<&VideoMediaMetadataData::Width>("Width");
}

}  // namespace

void AddDriveMediaTypes(TypeTable& table) {
  table.AddRecord<&ThumbnailDataPropInit>("ThumbnailData");
  table.AddRecord<&ContentHintsDataPropInit>("ContentHintsData");
  table.AddRecord<&LocationDataPropInit>("LocationData");
  table.AddRecord<&ImageMediaMetadataDataPropInit>("ImageMediaMetadataData");
  table.AddRecord<&LabelFieldPropInit>("LabelField");
  table.AddRecord<&LabelPropInit>("Label");
  table.AddRecord<&LabelInfoDataPropInit>("LabelInfoData");
  table.AddRecord<&LinkShareMetadataDataPropInit>("LinkShareMetadataData");
  table.AddRecord<&ShortcutDetailsDataPropInit>("ShortcutDetailsData");
  table.AddRecord<&VideoMediaMetadataDataPropInit>("VideoMediaMetadataData");
  table.AddList<Label>("Label");
  table.AddMap<LabelField>("LabelField");
}

}  // namespace records
