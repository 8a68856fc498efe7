#pragma once
// The console's pages, assembled in memory from the embedded resources when the provider is
// built and never changed afterwards, and the user photos of the catalogue folder, read anew at
// each request. Lookups are exact and case-sensitive; safe for concurrent use once built.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "web/pages/page_file.h"

namespace web {

class MockFileProvider {
 public:
  // Finds a resource by its stored name ("RarOzurid.Resources.login.html"), as
  // host::EmbeddedResources::Find does. The bytes it answers must outlive the provider.
  using ResourceLookup = std::function<std::optional<std::string_view>(std::string_view)>;

  // Over the program's embedded resources.
  MockFileProvider();
  // A missing resource leaves its part empty; one warning names all that are missing.
  explicit MockFileProvider(ResourceLookup lookup);

  // "/" is the sign-in page, "/userphoto/<domain>/<user>" a photo of a domain that `access`
  // holds (the stored .jpg, else the .png, else the default picture); none for anything else.
  std::optional<PageFile> MapUrlPath(const std::string& decoded_path,
                                     const PhotoAccess& access) const;

  // Header, body and footer of a console page.
  std::string GetHtmlFile(const std::string& page) const;
  // The page header with its title and menu highlights; empty for a page without a title. An
  // empty sub-title is the title.
  std::string GetCommHeader(const std::string& page, const std::string& sub_title) const;
  // The menu group of a page: "history" for "history_backup.html", "overview" for
  // "overview.html"; the restore pages belong to "restorefrom".
  static std::string GetPrefix(const std::string& page);

 private:
  std::optional<std::string_view> Resource(std::string_view path) const;
  void WarnOfMissingResources() const;
  std::optional<PageFile> UserPhoto(std::string_view domain, std::string_view user,
                                    const PhotoAccess& access) const;

  ResourceLookup lookup_;
  std::map<std::string, PageFile, std::less<>> pages_;
};

}  // namespace web
