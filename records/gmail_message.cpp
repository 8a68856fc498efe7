#include "records/gmail_message.h"

#include "records/type_table.h"

namespace records {
namespace {

void ClassificationLabelFieldValuePropInit(RecordBuilder<ClassificationLabelFieldValue>& b) {
  b.Add("FieldId", &ClassificationLabelFieldValue::FieldId);
  b.Add("Selection", &ClassificationLabelFieldValue::Selection);
  b.Add("ETag", &ClassificationLabelFieldValue::ETag);
}

void ClassificationLabelValuePropInit(RecordBuilder<ClassificationLabelValue>& b) {
  b.Add("Fields", &ClassificationLabelValue::Fields);
  b.Add("LabelId", &ClassificationLabelValue::LabelId);
  b.Add("ETag", &ClassificationLabelValue::ETag);
}

void MessagePartBodyPropInit(RecordBuilder<MessagePartBody>& b) {
  b.Add("AttachmentId", &MessagePartBody::AttachmentId);
  b.Add("Data", &MessagePartBody::Data);
  b.Add("Size", &MessagePartBody::Size);
  b.Add("ETag", &MessagePartBody::ETag);
}

void MessagePartHeaderPropInit(RecordBuilder<MessagePartHeader>& b) {
  b.Add("Name", &MessagePartHeader::Name);
  b.Add("Value", &MessagePartHeader::Value);
  b.Add("ETag", &MessagePartHeader::ETag);
}

void MessagePartPropInit(RecordBuilder<MessagePart>& b) {
  b.Add("Body", &MessagePart::Body);
  b.Add("Filename", &MessagePart::Filename);
  b.Add("Headers", &MessagePart::Headers);
  b.Add("MimeType", &MessagePart::MimeType);
  b.Add("PartId", &MessagePart::PartId);
  b.Add("Parts", &MessagePart::Parts);
  b.Add("ETag", &MessagePart::ETag);
}

void GmailMessagePropInit(RecordBuilder<GmailMessage>& b) {
  b.Add("ClassificationLabelValues", &GmailMessage::ClassificationLabelValues);
  b.Add("HistoryId", &GmailMessage::HistoryId);
  b.Add("Id", &GmailMessage::Id);
  b.Add("InternalDate", &GmailMessage::InternalDate);
  b.Add("LabelIds", &GmailMessage::LabelIds);
  b.Add("Payload", &GmailMessage::Payload);
  b.Add("Raw", &GmailMessage::Raw);
  b.Add("SizeEstimate", &GmailMessage::SizeEstimate);
  b.Add("Snippet", &GmailMessage::Snippet);
  b.Add("ThreadId", &GmailMessage::ThreadId);
  b.Add("ETag", &GmailMessage::ETag);
}

}  // namespace

void AddGmailMessageTypes(TypeTable& table) {
  table.AddRecord("ClassificationLabelFieldValue", &ClassificationLabelFieldValuePropInit);
  table.AddRecord("ClassificationLabelValue", &ClassificationLabelValuePropInit);
  table.AddRecord("MessagePartBody", &MessagePartBodyPropInit);
  table.AddRecord("MessagePartHeader", &MessagePartHeaderPropInit);
  table.AddRecord("MessagePart", &MessagePartPropInit);
  table.AddRecord("GmailMessage", &GmailMessagePropInit);
  table.AddList<ClassificationLabelFieldValue>("ClassificationLabelFieldValue");
  table.AddList<ClassificationLabelValue>("ClassificationLabelValue");
  table.AddList<MessagePartHeader>("MessagePartHeader");
  table.AddList<MessagePart>("MessagePart");
}

}  // namespace records
