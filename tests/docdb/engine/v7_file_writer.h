#pragma once
// Writes version-7 data files byte by byte from their documented layout, for the upgrade tests:
// 4096-byte pages, a header page with the collection list, one collection page per collection
// with its index slots, the primary-key index as linked index pages, documents in data blocks
// (large ones in chains of extend pages), and optionally the version-7 page cipher. Tests may
// patch the plain pages before they are encrypted and joined.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "docdb/document/bson_document.h"
#include "docdb/document/bson_serializer.h"

namespace docdb::fixtures {

class V7FileWriter {
 public:
  static constexpr int kPageSize = 4096;
  static constexpr int kNodesPerPage = 8;  // small, so that the index spans several pages
  static constexpr size_t kInlineLimit = 2000;
  static constexpr int kExtendBytes = 3000;
  using Page = std::vector<uint8_t>;

  struct Collection {
    std::string name;
    std::vector<std::string> index_fields;  // beside "_id"; "name=expression" allowed
    std::vector<BsonDocument> documents;
  };

  std::vector<Collection> collections;
  uint16_t user_version = 0;
  std::optional<std::string> password;
  // Filled by Build: per collection, per document, the extend pages of its chain (empty inline).
  std::vector<std::vector<std::vector<uint32_t>>> extend_chains;

  std::vector<uint8_t> Build(const std::function<void(std::vector<Page>&)>& patch = {}) {
    std::vector<Page> pages(1, Page(kPageSize, 0));
    extend_chains.assign(collections.size(), {});
    std::vector<uint32_t> collection_pages;
    for (size_t c = 0; c < collections.size(); ++c)
      collection_pages.push_back(WriteCollection(pages, c));
    WriteHeader(pages[0], collection_pages);
    if (patch)
      patch(pages);
    std::vector<uint8_t> salt(16, 0);
    if (password) {
      RAND_bytes(salt.data(), 16);
      std::memcpy(pages[0].data() + 85, salt.data(), 16);
      SHA1(reinterpret_cast<const unsigned char*>(password->data()), password->size(),
           pages[0].data() + 65);
      for (size_t i = 1; i < pages.size(); ++i)
        pages[i] = Encrypt(pages[i], salt);
    }
    std::vector<uint8_t> file;
    for (const Page& page : pages)
      file.insert(file.end(), page.begin(), page.end());
    return file;
  }

  static void PutU16(Page& page, int& at, uint16_t value) {
    std::memcpy(page.data() + at, &value, 2);
    at += 2;
  }
  static void PutI32(Page& page, int& at, int32_t value) {
    std::memcpy(page.data() + at, &value, 4);
    at += 4;
  }
  static void PutString(Page& page, int& at, const std::string& text) {
    PutI32(page, at, static_cast<int32_t>(text.size()));
    std::memcpy(page.data() + at, text.data(), text.size());
    at += static_cast<int>(text.size());
  }
  // The common header: page ID, type, previous and next page IDs, item count.
  static void PutHeader(Page& page, uint32_t id, uint8_t type, uint32_t prev, uint32_t next,
                        uint16_t items) {
    int at = 0;
    PutI32(page, at, static_cast<int32_t>(id));
    page[at++] = type;
    PutI32(page, at, static_cast<int32_t>(prev));
    PutI32(page, at, static_cast<int32_t>(next));
    PutU16(page, at, items);
  }

 private:
  static uint32_t NewPage(std::vector<Page>& pages) {
    pages.emplace_back(kPageSize, 0);
    return static_cast<uint32_t>(pages.size() - 1);
  }

  void WriteHeader(Page& page, const std::vector<uint32_t>& collection_pages) const {
    PutHeader(page, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    const char magic[] = "** This is a DovuRO file **";
    std::memcpy(page.data() + 25, magic, 27);
    page[52] = 7;
    int at = 63;
    PutU16(page, at, user_version);
    at = 101;
    page[at++] = static_cast<uint8_t>(collections.size());
    for (size_t c = 0; c < collections.size(); ++c) {
      PutString(page, at, collections[c].name);
      PutI32(page, at, static_cast<int32_t>(collection_pages[c]));
    }
  }

  // One data page per document keeps the layout plain; a large document's block points to its
  // extend chain instead of holding the bytes.
  std::pair<uint32_t, uint16_t> WriteDocument(std::vector<Page>& pages, size_t c,
                                              const BsonDocument& document) {
    std::vector<uint8_t> bytes = BsonSerializer::Serialize(document);
    std::vector<uint32_t> chain;
    if (bytes.size() > kInlineLimit) {
      for (size_t offset = 0; offset < bytes.size(); offset += kExtendBytes)
        chain.push_back(NewPage(pages));
      for (size_t i = 0; i < chain.size(); ++i) {
        size_t offset = i * kExtendBytes;
        size_t count = std::min<size_t>(kExtendBytes, bytes.size() - offset);
        uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0xFFFFFFFF;
        Page& page = pages[chain[i]];
        PutHeader(page, chain[i], 5, 0xFFFFFFFF, next, static_cast<uint16_t>(count));
        std::memcpy(page.data() + 25, bytes.data() + offset, count);
      }
    }
    extend_chains[c].push_back(chain);
    uint32_t id = NewPage(pages);
    Page& page = pages[id];
    PutHeader(page, id, 4, 0xFFFFFFFF, 0xFFFFFFFF, 1);
    int at = 25;
    const uint16_t slot = 3;  // any slot index; the node names it
    PutU16(page, at, slot);
    PutI32(page, at, chain.empty() ? -1 : static_cast<int32_t>(chain.front()));
    size_t inline_count = chain.empty() ? bytes.size() : 0;
    PutU16(page, at, static_cast<uint16_t>(inline_count));
    std::memcpy(page.data() + at, bytes.data(), inline_count);
    return {id, slot};
  }

  uint32_t WriteCollection(std::vector<Page>& pages, size_t c) {
    const Collection& collection = collections[c];
    uint32_t collection_page = NewPage(pages);
    // Nodes: head, one per document, tail; each (data page, slot), -1 for head and tail.
    std::vector<std::pair<int32_t, uint16_t>> nodes{{-1, 0}};
    for (const BsonDocument& document : collection.documents) {
      auto [page_id, slot] = WriteDocument(pages, c, document);
      nodes.emplace_back(static_cast<int32_t>(page_id), slot);
    }
    nodes.emplace_back(-1, 0);
    std::vector<uint32_t> index_pages;
    for (size_t i = 0; i < nodes.size(); i += kNodesPerPage)
      index_pages.push_back(NewPage(pages));
    auto node_page = [&](size_t n) { return static_cast<int32_t>(index_pages[n / kNodesPerPage]); };
    for (size_t p = 0; p < index_pages.size(); ++p) {
      Page& page = pages[index_pages[p]];
      size_t first = p * kNodesPerPage;
      size_t count = std::min<size_t>(kNodesPerPage, nodes.size() - first);
      PutHeader(page, index_pages[p], 3, 0xFFFFFFFF, 0xFFFFFFFF, static_cast<uint16_t>(count));
      int at = 25;
      for (size_t n = first; n < first + count; ++n) {
        PutU16(page, at, static_cast<uint16_t>(n - first));
        page[at++] = 1;  // levels
        at += 13;
        PutU16(page, at, 0);  // key length, then key length + 1 bytes
        at += 1;
        PutI32(page, at, nodes[n].first);
        PutU16(page, at, nodes[n].second);
        PutI32(page, at, n == 0 ? -1 : node_page(n - 1));
        PutU16(page, at, static_cast<uint16_t>(n == 0 ? 0 : (n - 1) % kNodesPerPage));
        PutI32(page, at, n + 1 == nodes.size() ? -1 : node_page(n + 1));
        PutU16(page, at,
               static_cast<uint16_t>(n + 1 == nodes.size() ? 0 : (n + 1) % kNodesPerPage));
      }
    }
    Page& page = pages[collection_page];
    PutHeader(page, collection_page, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    int at = 25;
    PutString(page, at, collection.name);
    at += 12;
    std::vector<std::string> fields{"_id"};
    fields.insert(fields.end(), collection.index_fields.begin(), collection.index_fields.end());
    for (int slot = 0; slot < 16; ++slot) {
      std::string field = slot < static_cast<int>(fields.size()) ? fields[slot] : std::string();
      PutString(page, at, field);
      page[at++] = slot == 0 ? 1 : 0;
      PutI32(page, at, slot == 0 ? static_cast<int32_t>(index_pages.front()) : -1);
      at += 12;
    }
    return collection_page;
  }

  Page Encrypt(const Page& plain, const std::vector<uint8_t>& salt) const {
    uint8_t derived[48];
    PKCS5_PBKDF2_HMAC_SHA1(password->data(), static_cast<int>(password->size()), salt.data(), 16,
                           1000, 48, derived);
    Page out(kPageSize);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, derived, derived + 32);
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, out.data(), &written, plain.data(), kPageSize);
    EVP_CIPHER_CTX_free(context);
    return out;
  }
};

}  // namespace docdb::fixtures
