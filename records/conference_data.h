#pragma once
// The conference block of a stored calendar event ("conferenceData"): the solution, the request
// that created the conference, the ways to join it and the add-on parameters. Every member may be
// absent.
#include <optional>
#include <string>
#include <vector>

#include "records/json_element.h"

namespace records {

struct ConferenceSolutionKey {
  std::optional<std::string> Type;
  std::optional<std::string> ETag;

  bool operator==(const ConferenceSolutionKey&) const = default;
};

struct ConferenceSolution {
  std::optional<std::string> IconUri;
  std::optional<ConferenceSolutionKey> Key;
  std::optional<std::string> Name;
  std::optional<std::string> ETag;

  bool operator==(const ConferenceSolution&) const = default;
};

struct ConferenceRequestStatus {
  std::optional<std::string> StatusCode;
  std::optional<std::string> ETag;

  bool operator==(const ConferenceRequestStatus&) const = default;
};

struct CreateConferenceRequest {
  std::optional<records::ConferenceSolutionKey> ConferenceSolutionKey;
  std::optional<std::string> RequestId;
  std::optional<ConferenceRequestStatus> Status;
  std::optional<std::string> ETag;

  bool operator==(const CreateConferenceRequest&) const = default;
};

struct EntryPoint {
  std::optional<std::string> AccessCode;
  std::optional<std::vector<std::string>> EntryPointFeatures;
  std::optional<std::string> EntryPointType;
  std::optional<std::string> Label;
  std::optional<std::string> MeetingCode;
  std::optional<std::string> Passcode;
  std::optional<std::string> Password;
  std::optional<std::string> Pin;
  std::optional<std::string> RegionCode;
  std::optional<std::string> Uri;
  std::optional<std::string> ETag;

  bool operator==(const EntryPoint&) const = default;
};

struct ConferenceParametersAddOnParameters {
  std::optional<StringMap<std::string>> Parameters;
  std::optional<std::string> ETag;

  bool operator==(const ConferenceParametersAddOnParameters&) const = default;
};

struct ConferenceParameters {
  std::optional<ConferenceParametersAddOnParameters> AddOnParameters;
  std::optional<std::string> ETag;

  bool operator==(const ConferenceParameters&) const = default;
};

struct ConferenceData {
  std::optional<std::string> ConferenceId;
  std::optional<records::ConferenceSolution> ConferenceSolution;
  std::optional<CreateConferenceRequest> CreateRequest;
  std::optional<std::vector<EntryPoint>> EntryPoints;
  std::optional<std::string> Notes;
  std::optional<ConferenceParameters> Parameters;
  std::optional<std::string> Signature;
  std::optional<std::string> ETag;

  // Out of line: the copies, moves and destruction of its many members are large, and each
  // source that handles the record would otherwise compile them again. No copy assignment: that
  // of its StringMap members does not compile.
  ConferenceData() = default;
  ConferenceData(const ConferenceData&);
  ConferenceData(ConferenceData&&) noexcept;
  ConferenceData& operator=(ConferenceData&&) noexcept;
  ~ConferenceData();

  bool operator==(const ConferenceData&) const = default;
};

}  // namespace records
