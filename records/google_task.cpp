#include "records/google_task.h"

#include "records/type_table.h"

namespace records {
namespace {

void DriveResourceInfoPropInit(RecordBuilder<DriveResourceInfo>& b) {
  b.Add("DriveFileId", &DriveResourceInfo::DriveFileId);
  b.Add("ResourceKey", &DriveResourceInfo::ResourceKey);
  b.Add("ETag", &DriveResourceInfo::ETag);
}

void SpaceInfoPropInit(RecordBuilder<SpaceInfo>& b) {
  b.Add("Space", &SpaceInfo::Space);
  b.Add("ETag", &SpaceInfo::ETag);
}

void AssignmentInfoPropInit(RecordBuilder<AssignmentInfo>& b) {
  b.Add("DriveResourceInfo", &AssignmentInfo::DriveResourceInfo);
  b.Add("LinkToTask", &AssignmentInfo::LinkToTask);
  b.Add("SpaceInfo", &AssignmentInfo::SpaceInfo);
  b.Add("SurfaceType", &AssignmentInfo::SurfaceType);
  b.Add("ETag", &AssignmentInfo::ETag);
}

void LinksDataPropInit(RecordBuilder<LinksData>& b) {
  b.Add("Description", &LinksData::Description);
  b.Add("Link", &LinksData::Link);
  b.Add("Type", &LinksData::Type);
}

void GoogleTaskPropInit(RecordBuilder<GoogleTask>& b) {
  b.Add("AssignmentInfo", &GoogleTask::AssignmentInfo);
  b.Add("Completed", &GoogleTask::Completed);
  b.Add("Deleted", &GoogleTask::Deleted);
  b.Add("Due", &GoogleTask::Due);
  b.Add("ETag", &GoogleTask::ETag);
  b.Add("Hidden", &GoogleTask::Hidden);
  b.Add("Id", &GoogleTask::Id);
  b.Add("Kind", &GoogleTask::Kind);
  b.Add("Links", &GoogleTask::Links);
  b.Add("Notes", &GoogleTask::Notes);
  b.Add("Parent", &GoogleTask::Parent);
  b.Add("Position", &GoogleTask::Position);
  b.Add("SelfLink", &GoogleTask::SelfLink);
  b.Add("Status", &GoogleTask::Status);
  b.Add("Title", &GoogleTask::Title);
  b.Add("Updated", &GoogleTask::Updated);
  b.Add("WebViewLink", &GoogleTask::WebViewLink);
}

}  // namespace

void AddGoogleTaskTypes(TypeTable& table) {
  table.AddRecord("DriveResourceInfo", &DriveResourceInfoPropInit);
  table.AddRecord("SpaceInfo", &SpaceInfoPropInit);
  table.AddRecord("AssignmentInfo", &AssignmentInfoPropInit);
  table.AddRecord("LinksData", &LinksDataPropInit);
  table.AddRecord("GoogleTask", &GoogleTaskPropInit);
  table.AddList<LinksData>("LinksData");
}

}  // namespace records
