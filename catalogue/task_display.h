#pragma once
// What the console shows of one stored task: six finished texts and a flag, fixed at
// construction. The texts are display markup already (HTML-encoded, line breaks as "<br>"), so
// the console may insert them as they are.
#include <string>

namespace catalogue {

class TaskDisplay {
 public:
  TaskDisplay(std::string title, std::string notes, std::string updated, std::string due,
              std::string status, bool deleted);

  const std::string& Title() const { return title_; }
  const std::string& Notes() const { return notes_; }
  const std::string& Updated() const { return updated_; }
  const std::string& Due() const { return due_; }
  const std::string& Status() const { return status_; }
  bool Deleted() const { return deleted_; }

  // "TaskDisplay { Title = ..., Notes = ..., Updated = ..., Due = ..., Status = ..., Deleted =
  // True }".
  std::string ToString() const;

  bool operator==(const TaskDisplay&) const = default;

 private:
  std::string title_;
  std::string notes_;
  std::string updated_;
  std::string due_;
  std::string status_;
  bool deleted_;
};

}  // namespace catalogue
