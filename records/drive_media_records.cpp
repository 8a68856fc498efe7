#include "records/drive_media_records.h"

#include "records/type_table.h"

namespace records {
namespace {

void ThumbnailDataPropInit(RecordBuilder<ThumbnailData>& b) {
  b.Add("Image", &ThumbnailData::Image);
  b.Add("MimeType", &ThumbnailData::MimeType);
}

void ContentHintsDataPropInit(RecordBuilder<ContentHintsData>& b) {
  b.Add("IndexableText", &ContentHintsData::IndexableText);
  b.Add("Thumbnail", &ContentHintsData::Thumbnail);
}

void LocationDataPropInit(RecordBuilder<LocationData>& b) {
  b.Add("Altitude", &LocationData::Altitude);
  b.Add("Latitude", &LocationData::Latitude);
  b.Add("Longitude", &LocationData::Longitude);
}

void ImageMediaMetadataDataPropInit(RecordBuilder<ImageMediaMetadataData>& b) {
  b.Add("Aperture", &ImageMediaMetadataData::Aperture);
  b.Add("CameraMake", &ImageMediaMetadataData::CameraMake);
  b.Add("CameraModel", &ImageMediaMetadataData::CameraModel);
  b.Add("ColorSpace", &ImageMediaMetadataData::ColorSpace);
  b.Add("ExposureBias", &ImageMediaMetadataData::ExposureBias);
  b.Add("ExposureMode", &ImageMediaMetadataData::ExposureMode);
  b.Add("ExposureTime", &ImageMediaMetadataData::ExposureTime);
  b.Add("FlashUsed", &ImageMediaMetadataData::FlashUsed);
  b.Add("FocalLength", &ImageMediaMetadataData::FocalLength);
  b.Add("Height", &ImageMediaMetadataData::Height);
  b.Add("IsoSpeed", &ImageMediaMetadataData::IsoSpeed);
  b.Add("Lens", &ImageMediaMetadataData::Lens);
  b.Add("Location", &ImageMediaMetadataData::Location);
  b.Add("MaxApertureValue", &ImageMediaMetadataData::MaxApertureValue);
  b.Add("MeteringMode", &ImageMediaMetadataData::MeteringMode);
  b.Add("Rotation", &ImageMediaMetadataData::Rotation);
  b.Add("Sensor", &ImageMediaMetadataData::Sensor);
  b.Add("SubjectDistance", &ImageMediaMetadataData::SubjectDistance);
  b.Add("Time", &ImageMediaMetadataData::Time);
  b.Add("WhiteBalance", &ImageMediaMetadataData::WhiteBalance);
  b.Add("Width", &ImageMediaMetadataData::Width);
}

void LabelFieldPropInit(RecordBuilder<LabelField>& b) {
  b.Add("DateString", &LabelField::DateString);
  b.Add("Id", &LabelField::Id);
  b.Add("Integer", &LabelField::Integer);
  b.Add("Kind", &LabelField::Kind);
  b.Add("Selection", &LabelField::Selection);
  b.Add("Text", &LabelField::Text);
  b.Add("User", &LabelField::User);
  b.Add("ValueType", &LabelField::ValueType);
  b.Add("ETag", &LabelField::ETag);
}

void LabelPropInit(RecordBuilder<Label>& b) {
  b.Add("Fields", &Label::Fields);
  b.Add("Id", &Label::Id);
  b.Add("Kind", &Label::Kind);
  b.Add("RevisionId", &Label::RevisionId);
  b.Add("ETag", &Label::ETag);
}

void LabelInfoDataPropInit(RecordBuilder<LabelInfoData>& b) {
  b.Add("Labels", &LabelInfoData::Labels);
}

void LinkShareMetadataDataPropInit(RecordBuilder<LinkShareMetadataData>& b) {
  b.Add("SecurityUpdateEligible", &LinkShareMetadataData::SecurityUpdateEligible);
  b.Add("SecurityUpdateEnabled", &LinkShareMetadataData::SecurityUpdateEnabled);
}

void ShortcutDetailsDataPropInit(RecordBuilder<ShortcutDetailsData>& b) {
  b.Add("TargetId", &ShortcutDetailsData::TargetId);
  b.Add("TargetMimeType", &ShortcutDetailsData::TargetMimeType);
  b.Add("TargetResourceKey", &ShortcutDetailsData::TargetResourceKey);
}

void VideoMediaMetadataDataPropInit(RecordBuilder<VideoMediaMetadataData>& b) {
  b.Add("DurationMillis", &VideoMediaMetadataData::DurationMillis);
  b.Add("Height", &VideoMediaMetadataData::Height);
  b.Add("Width", &VideoMediaMetadataData::Width);
}

}  // namespace

void AddDriveMediaTypes(TypeTable& table) {
  table.AddRecord("ThumbnailData", &ThumbnailDataPropInit);
  table.AddRecord("ContentHintsData", &ContentHintsDataPropInit);
  table.AddRecord("LocationData", &LocationDataPropInit);
  table.AddRecord("ImageMediaMetadataData", &ImageMediaMetadataDataPropInit);
  table.AddRecord("LabelField", &LabelFieldPropInit);
  table.AddRecord("Label", &LabelPropInit);
  table.AddRecord("LabelInfoData", &LabelInfoDataPropInit);
  table.AddRecord("LinkShareMetadataData", &LinkShareMetadataDataPropInit);
  table.AddRecord("ShortcutDetailsData", &ShortcutDetailsDataPropInit);
  table.AddRecord("VideoMediaMetadataData", &VideoMediaMetadataDataPropInit);
  table.AddList<Label>("Label");
  table.AddMap<LabelField>("LabelField");
}

}  // namespace records
