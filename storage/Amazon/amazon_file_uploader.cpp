#include "storage/Amazon/amazon_file_uploader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

#include "host/logging.h"
#include "host/operation_canceled_exception.h"
#include "storage/http_stream_transfer.h"
#include "storage/part_pipeline.h"

namespace storage {

int64_t AmazonFileUploader::PartThreshold(std::optional<int64_t> length, int part_number) {
  if (length) {
    int64_t needed = (*length + kMaxParts - 1) / kMaxParts;
    return std::max(kMinimumPartThreshold, needed);
  }
  int doublings = std::min((part_number - 1) / 1000, 9);
  return kMinimumPartThreshold << doublings;
}

void AmazonFileUploader::UploadFileAsync(const std::string& key, Stream& source,
                                         std::optional<int64_t> length,
                                         const host::HttpHeaders& headers, bool close_source,
                                         bool disable_payload_signing, std::string already_read,
                                         std::stop_token stop) {
  S3Client::Request create;
  create.method = "POST";
  create.key = key;
  create.query = {{"uploads", ""}};
  create.headers = headers;
  host::HttpResponse created = client_.SendChecked(create, stop);
  pugi::xml_document document;
  document.load_buffer(created.body.data(), created.body.size());
  std::string upload_id = document.child("InitiateMultipartUploadResult").child_value("UploadId");
  if (upload_id.empty())
    throw S3Error("", "The S3 service returned no upload id.", created.status);

  try {
    PartPipeline pipeline(
        kParallelParts,
        [&](int number, const std::string& part, std::stop_token part_stop) {
          S3Client::Request upload;
          upload.method = "PUT";
          upload.key = key;
          upload.query = {{"partNumber", std::to_string(number)},
                          {"uploadId", UriEncode(upload_id, false)}};
          upload.payload_hash =
              disable_payload_signing ? "UNSIGNED-PAYLOAD" : Sha256Hex(part.data(), part.size());
          SetBodyFrom(upload, part);
          return client_.SendChecked(std::move(upload), part_stop).Header("etag").value_or("");
        },
        stop);
    std::string part = std::move(already_read);
    std::vector<char> read(kReadBuffer);
    int number = 1;
    auto hand_over = [&] {
      if (on_part)
        on_part(number, static_cast<int64_t>(part.size()));
      return pipeline.HandOver(number++, part);
    };
    try {
      for (bool more = true; more;) {
        size_t n = source.Read(read.data(), read.size());
        if (n == 0) {
          if (!part.empty() || number == 1)
            hand_over();
          break;
        }
        if (stop.stop_requested())
          throw host::OperationCanceledException();
        int64_t threshold = PartThreshold(length, number);
        // Room for every part: one is cut as soon as it outgrows the threshold.
        part.reserve(static_cast<size_t>(threshold) + kReadBuffer);
        part.append(read.data(), n);
        if (static_cast<int64_t>(part.size()) > threshold)
          more = hand_over();
      }
    } catch (...) {
      if (close_source)
        source.Close();
      throw;
    }
    if (close_source)
      source.Close();
    std::vector<std::pair<int, std::string>> parts = pipeline.Finish();

    std::ostringstream body;
    body << "<CompleteMultipartUpload>";
    for (const auto& [number, etag] : parts) {
      body << "<Part><PartNumber>" << number << "</PartNumber><ETag>";
      for (char c : etag) {
        if (c == '&')
          body << "&amp;";
        else if (c == '<')
          body << "&lt;";
        else if (c == '"')
          body << "&quot;";
        else
          body << c;
      }
      body << "</ETag></Part>";
    }
    body << "</CompleteMultipartUpload>";
    S3Client::Request complete;
    complete.method = "POST";
    complete.key = key;
    complete.query = {{"uploadId", UriEncode(upload_id, false)}};
    complete.headers = {{"Content-Type", "application/xml"}};
    complete.body = body.str();
    host::HttpResponse answer = client_.SendChecked(std::move(complete), stop);
    // The service may report a failed completion inside a 200 answer.
    pugi::xml_document result;
    if (result.load_buffer(answer.body.data(), answer.body.size()) && result.child("Error")) {
      throw S3Client::ErrorOf(answer, answer.body);
    }
  } catch (...) {
    S3Client::Request abort;
    abort.method = "DELETE";
    abort.key = key;
    abort.query = {{"uploadId", UriEncode(upload_id, false)}};
    try {
      client_.SendChecked(std::move(abort));
    } catch (const std::exception& error) {
      // The cause of the failed upload is what the caller needs; the abort's own failure
      // leaves only unfinished parts behind, which no reader sees.
      host::GetLogger("SysLogger")
          ->warn("Failed to abort the multipart upload of {}: {}", key, error.what());
    }
    throw;
  }
}

}  // namespace storage
