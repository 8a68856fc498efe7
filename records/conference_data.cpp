#include "records/conference_data.h"

#include "records/type_table.h"

namespace records {
namespace {

void ConferenceSolutionKeyPropInit(RecordBuilder<ConferenceSolutionKey>& b) {
  b.Add("Type", &ConferenceSolutionKey::Type);
  b.Add("ETag", &ConferenceSolutionKey::ETag);
}

void ConferenceSolutionPropInit(RecordBuilder<ConferenceSolution>& b) {
  b.Add("IconUri", &ConferenceSolution::IconUri);
  b.Add("Key", &ConferenceSolution::Key);
  b.Add("Name", &ConferenceSolution::Name);
  b.Add("ETag", &ConferenceSolution::ETag);
}

void ConferenceRequestStatusPropInit(RecordBuilder<ConferenceRequestStatus>& b) {
  b.Add("StatusCode", &ConferenceRequestStatus::StatusCode);
  b.Add("ETag", &ConferenceRequestStatus::ETag);
}

void CreateConferenceRequestPropInit(RecordBuilder<CreateConferenceRequest>& b) {
  b.Add("ConferenceSolutionKey", &CreateConferenceRequest::ConferenceSolutionKey);
  b.Add("RequestId", &CreateConferenceRequest::RequestId);
  b.Add("Status", &CreateConferenceRequest::Status);
  b.Add("ETag", &CreateConferenceRequest::ETag);
}

void EntryPointPropInit(RecordBuilder<EntryPoint>& b) {
  b.Add("AccessCode", &EntryPoint::AccessCode);
  b.Add("EntryPointFeatures", &EntryPoint::EntryPointFeatures);
  b.Add("EntryPointType", &EntryPoint::EntryPointType);
  b.Add("Label", &EntryPoint::Label);
  b.Add("MeetingCode", &EntryPoint::MeetingCode);
  b.Add("Passcode", &EntryPoint::Passcode);
  b.Add("Password", &EntryPoint::Password);
  b.Add("Pin", &EntryPoint::Pin);
  b.Add("RegionCode", &EntryPoint::RegionCode);
  b.Add("Uri", &EntryPoint::Uri);
  b.Add("ETag", &EntryPoint::ETag);
}

void ConferenceParametersAddOnParametersPropInit(
    RecordBuilder<ConferenceParametersAddOnParameters>& b) {
  b.Add("Parameters", &ConferenceParametersAddOnParameters::Parameters);
  b.Add("ETag", &ConferenceParametersAddOnParameters::ETag);
}

void ConferenceParametersPropInit(RecordBuilder<ConferenceParameters>& b) {
  b.Add("AddOnParameters", &ConferenceParameters::AddOnParameters);
  b.Add("ETag", &ConferenceParameters::ETag);
}

void ConferenceDataPropInit(RecordBuilder<ConferenceData>& b) {
  b.Add("ConferenceId", &ConferenceData::ConferenceId);
  b.Add("ConferenceSolution", &ConferenceData::ConferenceSolution);
  b.Add("CreateRequest", &ConferenceData::CreateRequest);
  b.Add("EntryPoints", &ConferenceData::EntryPoints);
  b.Add("Notes", &ConferenceData::Notes);
  b.Add("Parameters", &ConferenceData::Parameters);
  b.Add("Signature", &ConferenceData::Signature);
  b.Add("ETag", &ConferenceData::ETag);
}

}  // namespace

void AddConferenceDataTypes(TypeTable& table) {
  table.AddRecord("ConferenceSolutionKey", &ConferenceSolutionKeyPropInit);
  table.AddRecord("ConferenceSolution", &ConferenceSolutionPropInit);
  table.AddRecord("ConferenceRequestStatus", &ConferenceRequestStatusPropInit);
  table.AddRecord("CreateConferenceRequest", &CreateConferenceRequestPropInit);
  table.AddRecord("EntryPoint", &EntryPointPropInit);
  table.AddRecord("ConferenceParametersAddOnParameters",
                  &ConferenceParametersAddOnParametersPropInit);
  table.AddRecord("ConferenceParameters", &ConferenceParametersPropInit);
  table.AddRecord("ConferenceData", &ConferenceDataPropInit);
  table.AddList<EntryPoint>("EntryPoint");
}

}  // namespace records
