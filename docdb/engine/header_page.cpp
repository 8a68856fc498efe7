#include "docdb/engine/header_page.h"

#include "docdb/document/buffer_reader.h"
#include "docdb/document/buffer_writer.h"
#include "docdb/document/constants.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

namespace hp = header_page;

HeaderPage::HeaderPage(PageBuffer* buffer, NewTag) : BasePage(buffer, 0, PageType::Header) {
  CreationTime = DateTime::UtcNow();
  buffer_->Write(std::string_view(kHeaderMagic), hp::kMagic);
  buffer_->Write(kFileVersion, hp::kFileVersion);
  buffer_->Write(CreationTime, hp::kCreationTime);
}

std::unique_ptr<HeaderPage> HeaderPage::CreateNew(PageBuffer* buffer) {
  return std::unique_ptr<HeaderPage>(new HeaderPage(buffer, NewTag{}));
}

HeaderPage::HeaderPage(PageBuffer* buffer) : BasePage(buffer) {
  LoadPage();
}

void HeaderPage::LoadPage() {
  // Checked before the fields below are assigned, so a wrong file throws without half-filling
  // them.
  std::string magic = buffer_->ReadString(hp::kMagic, hp::kMagicSize);
  if (magic != kHeaderMagic || buffer_->ReadByte(hp::kFileVersion) != kFileVersion) {
    throw ZoltException::InvalidDatabase();
  }
  CreationTime = buffer_->ReadDateTime(hp::kCreationTime);
  FirstFreePageID = buffer_->ReadUInt32(hp::kFirstFreePageId);
  LastPageID.store(buffer_->ReadUInt32(hp::kLastPageId));
  Pragmas.Read(*buffer_);
  // A new file leaves the table's area zero until the first collection: an empty table.
  if (buffer_->ReadInt32(hp::kCollections) == 0) {
    // A BSON document starts with its total length, at least 5 even when empty, so a zero here
    // cannot be a written table.
    collections_ = BsonDocument();
  } else {
    BufferReader reader(buffer_->Slice(hp::kCollections, hp::kCollectionsSize), false);
    collections_ = reader.ReadDocument().GetValue();
  }
  CollectionTableChanged = false;
}

PageBuffer& HeaderPage::UpdateBuffer() {
  buffer_->WriteUInt32(FirstFreePageID, hp::kFirstFreePageId);
  buffer_->WriteUInt32(LastPageID.load(), hp::kLastPageId);
  Pragmas.UpdateBuffer(*buffer_);
  // The table is serialised again only when flagged: a method that changes collections_ without
  // setting the flag would leave the old table in the page.
  if (CollectionTableChanged) {
    BufferWriter writer(buffer_->Slice(hp::kCollections, hp::kCollectionsSize));
    writer.WriteDocument(collections_, true);
    CollectionTableChanged = false;
  }
  return BasePage::UpdateBuffer();
}

std::unique_ptr<PageBuffer> HeaderPage::Savepoint() {
  // Brings pending field and table changes into the bytes first; otherwise the copy would miss
  // them and Restore would undo too much.
  UpdateBuffer();
  auto copy = std::make_unique<PageBuffer>();
  buffer_->CopyTo(*copy);
  return copy;
}

void HeaderPage::Restore(const PageBuffer& copy) {
  copy.CopyTo(*buffer_);
  // A temporary page reads the base fields from the restored bytes, since LoadPage re-reads only
  // the header's own.
  BasePage fields(buffer_);
  PrevPageID = fields.PrevPageID;
  NextPageID = fields.NextPageID;
  TransactionID = fields.TransactionID;
  IsConfirmed = fields.IsConfirmed;
  LoadPage();
}

std::vector<std::pair<std::string, uint32_t>> HeaderPage::GetCollections() {
  std::lock_guard lock(Lock);
  std::vector<std::pair<std::string, uint32_t>> result;
  for (const auto& [name, value] : collections_) {
    // Page IDs are stored as signed 32-bit values and cast back: 3000000000 is kept as -1294967296
    // and returns unchanged.
    result.emplace_back(name, static_cast<uint32_t>(value.AsInt32()));
  }
  return result;
}

uint32_t HeaderPage::GetCollectionPageID(const std::string& name) {
  std::lock_guard lock(Lock);
  const BsonValue* value = collections_.Find(name);
  if (value == nullptr)
    return kNoPage;
  return static_cast<uint32_t>(value->AsInt32());
}

void HeaderPage::InsertCollection(const std::string& name, uint32_t page_id) {
  std::lock_guard lock(Lock);
  collections_.Set(name, BsonValue(static_cast<int32_t>(page_id)));
  CollectionTableChanged = true;
}

void HeaderPage::DeleteCollection(const std::string& name) {
  std::lock_guard lock(Lock);
  collections_.Remove(name);
  CollectionTableChanged = true;
}

void HeaderPage::RenameCollection(const std::string& old_name, const std::string& new_name) {
  std::lock_guard lock(Lock);
  // The entry is removed before the new one is set because names ignore case: renaming "users" to
  // "Users" in the other order would delete the entry just written.
  BsonValue value = collections_.Get(old_name);
  collections_.Remove(old_name);
  collections_.Set(new_name, value);
  CollectionTableChanged = true;
}

int HeaderPage::GetAvailableCollectionSpace() {
  std::lock_guard lock(Lock);
  return kCollectionSpace - collections_.GetBytesCount(true);
}

}  // namespace docdb
