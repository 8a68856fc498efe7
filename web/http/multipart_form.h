#pragma once
// A multipart/form-data body: its plain fields and its uploaded files (parts with a file name).
// Field names match without regard to case (ASCII); a field given more than once counts with its
// first value. Parse reads the body in one pass and throws std::invalid_argument for a body that
// is not multipart/form-data of its content type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct MultipartFile {
  std::string name;
  std::string file_name;
  std::string content;
};

class MultipartForm {
 public:
  static MultipartForm Parse(std::string_view content_type, std::string_view body);

  // The field's first value; none when absent.
  std::optional<std::string> Field(std::string_view name) const;
  const std::vector<MultipartFile>& Files() const { return files_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<MultipartFile> files_;
};

}  // namespace web
