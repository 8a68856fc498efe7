#pragma once
// The content, media, shortcut, link-sharing and label records of a Drive file as stored inside
// its record. Every member may be absent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/drive_permission_records.h"
#include "records/json_element.h"

namespace records {

struct ThumbnailData {
  std::optional<std::string> Image;
  std::optional<std::string> MimeType;

  bool operator==(const ThumbnailData&) const = default;
};

struct ContentHintsData {
  std::optional<std::string> IndexableText;
  std::optional<ThumbnailData> Thumbnail;

  bool operator==(const ContentHintsData&) const = default;
};

struct LocationData {
  std::optional<double> Altitude;
  std::optional<double> Latitude;
  std::optional<double> Longitude;

  bool operator==(const LocationData&) const = default;
};

struct ImageMediaMetadataData {
  std::optional<float> Aperture;
  std::optional<std::string> CameraMake;
  std::optional<std::string> CameraModel;
  std::optional<std::string> ColorSpace;
  std::optional<float> ExposureBias;
  std::optional<std::string> ExposureMode;
  std::optional<float> ExposureTime;
  std::optional<bool> FlashUsed;
  std::optional<float> FocalLength;
  std::optional<int32_t> Height;
  std::optional<int32_t> IsoSpeed;
  std::optional<std::string> Lens;
  std::optional<LocationData> Location;
  std::optional<float> MaxApertureValue;
  std::optional<std::string> MeteringMode;
  std::optional<int32_t> Rotation;
  std::optional<std::string> Sensor;
  std::optional<int32_t> SubjectDistance;
  std::optional<std::string> Time;  // Google's text, unparsed
  std::optional<std::string> WhiteBalance;
  std::optional<int32_t> Width;

  bool operator==(const ImageMediaMetadataData&) const = default;
};

struct LabelField {
  std::optional<std::vector<std::string>> DateString;
  std::optional<std::string> Id;
  std::optional<std::vector<std::optional<int64_t>>> Integer;  // elements may be null
  std::optional<std::string> Kind;
  std::optional<std::vector<std::string>> Selection;
  std::optional<std::vector<std::string>> Text;
  std::optional<std::vector<records::User>> User;
  std::optional<std::string> ValueType;
  std::optional<std::string> ETag;

  bool operator==(const LabelField&) const = default;
};

struct Label {
  std::optional<StringMap<LabelField>> Fields;  // keys as held
  std::optional<std::string> Id;
  std::optional<std::string> Kind;
  std::optional<std::string> RevisionId;
  std::optional<std::string> ETag;

  bool operator==(const Label&) const = default;
};

struct LabelInfoData {
  std::optional<std::vector<Label>> Labels;

  bool operator==(const LabelInfoData&) const = default;
};

struct LinkShareMetadataData {
  std::optional<bool> SecurityUpdateEligible;
  std::optional<bool> SecurityUpdateEnabled;

  bool operator==(const LinkShareMetadataData&) const = default;
};

struct ShortcutDetailsData {
  std::optional<std::string> TargetId;
  std::optional<std::string> TargetMimeType;
  std::optional<std::string> TargetResourceKey;

  bool operator==(const ShortcutDetailsData&) const = default;
};

struct VideoMediaMetadataData {
  std::optional<int64_t> DurationMillis;
  std::optional<int32_t> Height;
  std::optional<int32_t> Width;

  bool operator==(const VideoMediaMetadataData&) const = default;
};

}  // namespace records
