#include "records/gmail_message.h"

#include "records/type_table.h"

namespace records {
namespace {

void ClassificationLabelFieldValuePropInit(RecordBuilder<ClassificationLabelFieldValue>& b) {
  b.Add<&ClassificationLabelFieldValue::FieldId>("FieldId");
  b.Add<&ClassificationLabelFieldValue::Selection>("Selection");
  b.Add<&ClassificationLabelFieldValue::ETag>("ETag");
}

void ClassificationLabelValuePropInit(RecordBuilder<ClassificationLabelValue>& b) {
  b.Add<&ClassificationLabelValue::Fields>("Fields");
  b.Add<&ClassificationLabelValue::LabelId>("LabelId");
  b.Add<&ClassificationLabelValue::ETag>("ETag");
}

void MessagePartBodyPropInit(RecordBuilder<MessagePartBody>& b) {
  b.Add<&MessagePartBody::AttachmentId>("AttachmentId");
  b.Add<&MessagePartBody::Data>("Data");
  b.Add<&MessagePartBody::Size>("Size");
  b.Add<&MessagePartBody::ETag>("ETag");
}

void MessagePartHeaderPropInit(RecordBuilder<MessagePartHeader>& b) {
  b.Add<&MessagePartHeader::Name>("Name");
  b.Add<&MessagePartHeader::Value>("Value");
  b.Add<&MessagePartHeader::ETag>("ETag");
}

void MessagePartPropInit(RecordBuilder<MessagePart>& b) {
  b.Add<&MessagePart::Body>("Body");
  b.Add<&MessagePart::Filename>("Filename");
  b.Add<&MessagePart::Headers>("Headers");
  b.Add<&MessagePart::MimeType>("MimeType");
  b.Add<&MessagePart::PartId>("PartId");
  b.Add<&MessagePart::Parts>("Parts");
  b.Add<&MessagePart::ETag>("ETag");
}

void GmailMessagePropInit(RecordBuilder<GmailMessage>& b) {
  b.Add<&GmailMessage::ClassificationLabelValues>("ClassificationLabelValues");
  b.Add<&GmailMessage::HistoryId>("HistoryId");
  b.Add<&GmailMessage::Id>("Id");
  b.Add<&GmailMessage::InternalDate>("InternalDate");
  b.Add<&GmailMessage::LabelIds>("LabelIds");
  b.Add<&GmailMessage::Payload>("Payload");
  b.Add<&GmailMessage::Raw>("Raw");
  b.Add<&GmailMessage::SizeEstimate>("SizeEstimate");
  b.Add<&GmailMessage::Snippet>("Snippet");
  b.Add<&GmailMessage::ThreadId>("ThreadId");
  b.Add<&GmailMessage::ETag>("ETag");
}

}  // namespace

void AddGmailMessageTypes(TypeTable& table) {
  table.AddRecord<&ClassificationLabelFieldValuePropInit>("ClassificationLabelFieldValue");
  table.AddRecord<&ClassificationLabelValuePropInit>("ClassificationLabelValue");
  table.AddRecord<&MessagePartBodyPropInit>("MessagePartBody");
  table.AddRecord<&MessagePartHeaderPropInit>("MessagePartHeader");
  table.AddRecord<&MessagePartPropInit>("MessagePart");
  table.AddRecord<&GmailMessagePropInit>("GmailMessage");
  table.AddList<ClassificationLabelFieldValue>("ClassificationLabelFieldValue");
  table.AddList<ClassificationLabelValue>("ClassificationLabelValue");
  table.AddList<MessagePartHeader>("MessagePartHeader");
  table.AddList<MessagePart>("MessagePart");
}

}  // namespace records
