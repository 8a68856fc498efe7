#include "records/google_task.h"

#include "records/type_table.h"

namespace records {
namespace {

void DriveResourceInfoPropInit(RecordBuilder<DriveResourceInfo>& b) {
  b.Add<&DriveResourceInfo::DriveFileId>("DriveFileId");
  b.Add<&DriveResourceInfo::ResourceKey>("ResourceKey");
  b.Add<&DriveResourceInfo::ETag>("ETag");
}

void SpaceInfoPropInit(RecordBuilder<SpaceInfo>& b) {
  b.Add<&SpaceInfo::Space>("Space");
  b.Add<&SpaceInfo::ETag>("ETag");
}

void AssignmentInfoPropInit(RecordBuilder<AssignmentInfo>& b) {
  b.Add<&AssignmentInfo::DriveResourceInfo>("DriveResourceInfo");
  b.Add<&AssignmentInfo::LinkToTask>("LinkToTask");
  b.Add<&AssignmentInfo::SpaceInfo>("SpaceInfo");
  b.Add<&AssignmentInfo::SurfaceType>("SurfaceType");
  b.Add<&AssignmentInfo::ETag>("ETag");
}

void LinksDataPropInit(RecordBuilder<LinksData>& b) {
  b.Add<&LinksData::Description>("Description");
  b.Add<&LinksData::Link>("Link");
  b.Add<&LinksData::Type>("Type");
}

void GoogleTaskPropInit(RecordBuilder<GoogleTask>& b) {
  b.Add<&GoogleTask::AssignmentInfo>("AssignmentInfo");
  b.Add<&GoogleTask::Completed>("Completed");
  b.Add<&GoogleTask::Deleted>("Deleted");
  b.Add<&GoogleTask::Due>("Due");
  b.Add<&GoogleTask::ETag>("ETag");
  b.Add<&GoogleTask::Hidden>("Hidden");
  b.Add<&GoogleTask::Id>("Id");
  b.Add<&GoogleTask::Kind>("Kind");
  b.Add<&GoogleTask::Links>("Links");
  b.Add<&GoogleTask::Notes>("Notes");
  b.Add<&GoogleTask::Parent>("Parent");
  b.Add<&GoogleTask::Position>("Position");
  b.Add<&GoogleTask::SelfLink>("SelfLink");
  b.Add<&GoogleTask::Status>("Status");
  b.Add<&GoogleTask::Title>("Title");
  b.Add<&GoogleTask::Updated>("Updated");
  b.Add<&GoogleTask::WebViewLink>("WebViewLink");
}

}  // namespace

void AddGoogleTaskTypes(TypeTable& table) {
  table.AddRecord<&DriveResourceInfoPropInit>("DriveResourceInfo");
  table.AddRecord<&SpaceInfoPropInit>("SpaceInfo");
  table.AddRecord<&AssignmentInfoPropInit>("AssignmentInfo");
  table.AddRecord<&LinksDataPropInit>("LinksData");
  table.AddRecord<&GoogleTaskPropInit>("GoogleTask");
  table.AddList<LinksData>("LinksData");
}

}  // namespace records
