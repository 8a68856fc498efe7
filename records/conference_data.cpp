#include "records/conference_data.h"

#include "records/type_table.h"

namespace records {

ConferenceData::ConferenceData(const ConferenceData&) = default;
ConferenceData::ConferenceData(ConferenceData&&) noexcept = default;
ConferenceData& ConferenceData::operator=(ConferenceData&&) noexcept = default;
ConferenceData::~ConferenceData() = default;

namespace {

void ConferenceSolutionKeyPropInit(RecordBuilder<ConferenceSolutionKey>& b) {
  b.Add<&ConferenceSolutionKey::Type>("Type");
  b.Add<&ConferenceSolutionKey::ETag>("ETag");
}

void ConferenceSolutionPropInit(RecordBuilder<ConferenceSolution>& b) {
  b.Add<&ConferenceSolution::IconUri>("IconUri");
  b.Add<&ConferenceSolution::Key>("Key");
  b.Add<&ConferenceSolution::Name>("Name");
  b.Add<&ConferenceSolution::ETag>("ETag");
}

void ConferenceRequestStatusPropInit(RecordBuilder<ConferenceRequestStatus>& b) {
  b.Add<&ConferenceRequestStatus::StatusCode>("StatusCode");
  b.Add<&ConferenceRequestStatus::ETag>("ETag");
}

void CreateConferenceRequestPropInit(RecordBuilder<CreateConferenceRequest>& b) {
  b.Add<&CreateConferenceRequest::ConferenceSolutionKey>("ConferenceSolutionKey");
  b.Add<&CreateConferenceRequest::RequestId>("RequestId");
  b.Add<&CreateConferenceRequest::Status>("Status");
  b.Add<&CreateConferenceRequest::ETag>("ETag");
}

void EntryPointPropInit(RecordBuilder<EntryPoint>& b) {
  b.Add<&EntryPoint::AccessCode>("AccessCode");
  b.Add<&EntryPoint::EntryPointFeatures>("EntryPointFeatures");
  b.Add<&EntryPoint::EntryPointType>("EntryPointType");
  b.Add<&EntryPoint::Label>("Label");
  b.Add<&EntryPoint::MeetingCode>("MeetingCode");
  b.Add<&EntryPoint::Passcode>("Passcode");
  b.Add<&EntryPoint::Password>("Password");
  b.Add<&EntryPoint::Pin>("Pin");
  b.Add<&EntryPoint::RegionCode>("RegionCode");
  b.Add<&EntryPoint::Uri>("Uri");
  b.Add<&EntryPoint::ETag>("ETag");
}

void ConferenceParametersAddOnParametersPropInit(
    RecordBuilder<ConferenceParametersAddOnParameters>& b) {
  b.Add<&ConferenceParametersAddOnParameters::Parameters>("Parameters");
  b.Add<&ConferenceParametersAddOnParameters::ETag>("ETag");
}

void ConferenceParametersPropInit(RecordBuilder<ConferenceParameters>& b) {
  b.Add<&ConferenceParameters::AddOnParameters>("AddOnParameters");
  b.Add<&ConferenceParameters::ETag>("ETag");
}

void ConferenceDataPropInit(RecordBuilder<ConferenceData>& b) {
  b.Add<&ConferenceData::ConferenceId>("ConferenceId");
  b.Add<&ConferenceData::ConferenceSolution>("ConferenceSolution");
  b.Add<&ConferenceData::CreateRequest>("CreateRequest");
  b.Add<&ConferenceData::EntryPoints>("EntryPoints");
  b.Add<&ConferenceData::Notes>("Notes");
  b.Add<&ConferenceData::Parameters>("Parameters");
  b.Add<&ConferenceData::Signature>("Signature");
  b.Add<&ConferenceData::ETag>("ETag");
}

}  // namespace

void AddConferenceDataTypes(TypeTable& table) {
  table.AddRecord<&ConferenceSolutionKeyPropInit>("ConferenceSolutionKey");
  table.AddRecord<&ConferenceSolutionPropInit>("ConferenceSolution");
  table.AddRecord<&ConferenceRequestStatusPropInit>("ConferenceRequestStatus");
  table.AddRecord<&CreateConferenceRequestPropInit>("CreateConferenceRequest");
  table.AddRecord<&EntryPointPropInit>("EntryPoint");
  table.AddRecord<&ConferenceParametersAddOnParametersPropInit>(
      "ConferenceParametersAddOnParameters");
  table.AddRecord<&ConferenceParametersPropInit>("ConferenceParameters");
  table.AddRecord<&ConferenceDataPropInit>("ConferenceData");
  table.AddList<EntryPoint>("EntryPoint");
}

}  // namespace records
