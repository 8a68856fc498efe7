/*
 * Turns the "spdlog" section of a JSON file into sinks and rules and routes the named loggers
 * through them. Read builds a complete ActiveConfiguration, with MakeTarget creating the sinks,
 * and Install publishes it and has ApplyTo give each registered logger the targets of its matching
 * rules. Loggers made later get the same treatment from ConfigureNewLogger, which reads the shared
 * active configuration under state_mutex. With autoreload on, a watcher thread repeats Read and
 * Install when the file changes. Shutdown ends that thread first, then flushes the loggers and
 * empties their routes.
 */
#include "host/logging_configuration.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/logging.h"

namespace host {
namespace {

using nlohmann::json;
namespace sinks = spdlog::sinks;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Ignores case, so "Warn" and "WARN" are the same. An unknown name throws, which Read turns into a
// LoggingConfigurationException naming the file.
spdlog::level::level_enum ParseLevel(const std::string& name) {
  static const std::map<std::string, spdlog::level::level_enum> levels = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"fatal", spdlog::level::critical},
      {"off", spdlog::level::off}};
  auto it = levels.find(Lower(name));
  if (it == levels.end())
    throw std::invalid_argument("unknown level '" + name + "'");
  return it->second;
}

// The level in upper case, padded on the right to five characters.
class PaddedLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level number, trace = 0 up to off = 6, so the order must stay. Each name
    // needs five characters because format copies exactly five.
    static const char* const names[] = {"TRACE", "DEBUG", "INFO ", "WARN ",
                                        "ERROR", "FATAL", "OFF  "};
    const char* name = names[static_cast<int>(msg.level)];
    dest.append(name, name + 5);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<PaddedLevelFlag>();
  }
};

// The message, or the error text after it: LogError joins them with kExceptionSeparator.
class MessagePartFlag : public spdlog::custom_flag_formatter {
 public:
  explicit MessagePartFlag(bool exception_part) : exception_part_(exception_part) {}
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    // With "Save failed", the separator and "Error: disk full", the message part is "Save failed"
    // and the exception part "Error: disk full". Without a separator the message part is the whole
    // text and the exception part is empty.
    size_t split = text.find(kExceptionSeparator);
    std::string_view part =
        exception_part_
            ? (split == std::string_view::npos ? std::string_view() : text.substr(split + 1))
            : text.substr(0, split);
    dest.append(part.data(), part.data() + part.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<MessagePartFlag>(exception_part_);
  }

 private:
  bool exception_part_;
};

// Translates a layout into an spdlog pattern, so "${shortdate} ${message}" becomes "%Y-%m-%d %&".
// Placeholders must match the table character for character; another "${" throws instead of
// appearing literally in the log.
std::unique_ptr<spdlog::formatter> MakeFormatter(const std::string& layout) {
  static const std::pair<const char*, const char*> placeholders[] = {
      {"${date}", "%Y/%m/%d %H:%M:%S.%e"},          {"${shortdate}", "%Y-%m-%d"},
      {"${level:uppercase=true:padding=-5}", "%*"}, {"${message}", "%&"},
      {"${exception:format=tostring}", "%^"},
  };
  std::string pattern;
  for (size_t i = 0; i < layout.size();) {
    bool matched = false;
    for (const auto& [placeholder, flag] : placeholders) {
      if (layout.compare(i, std::strlen(placeholder), placeholder) == 0) {
        pattern += flag;
        i += std::strlen(placeholder);
        matched = true;
        break;
      }
    }
    if (matched)
      continue;
    if (layout.compare(i, 2, "${") == 0) {
      throw std::invalid_argument("unknown layout placeholder in '" + layout + "'");
    }
    // A literal percent sign is doubled, or spdlog would read it and the next character as a flag.
    if (layout[i] == '%')
      pattern += '%';
    pattern += layout[i++];
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                               std::string("\n"));
  // The flags must be registered before set_pattern, which compiles the pattern and looks them up
  // at that moment. Registered flags take precedence over spdlog's built-in ones, which matters
  // for '^', normally the start of a colour range.
  formatter->add_flag<PaddedLevelFlag>('*');
  formatter->add_flag<MessagePartFlag>('&', false);
  formatter->add_flag<MessagePartFlag>('^', true);
  formatter->set_pattern(pattern);
  return formatter;
}

// Hands records to a background thread so that logging never waits for the disk.
class AsyncSink : public sinks::sink {
 public:
  explicit AsyncSink(std::shared_ptr<sinks::sink> inner)
      : inner_(std::move(inner)), worker_([this] { Run(); }) {}
  ~AsyncSink() override {
    {
      // The flag is set under the mutex so that the worker cannot test its wait condition, miss
      // the change and then sleep through the notification. Joining waits until Run has written
      // what is still queued.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  void log(const spdlog::details::log_msg& msg) override {
    // A log_msg only refers to the logger name and payload in the caller's memory, which may be
    // gone when the worker runs, so the record keeps its own copies.
    Record record{msg, std::string(msg.logger_name.data(), msg.logger_name.size()),
                  std::string(msg.payload.data(), msg.payload.size())};
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(record));
    }
    wake_.notify_one();
  }
  void flush() override {
    std::unique_lock lock(mutex_);
    // An empty queue alone is not enough: the worker may have taken a batch that it is still
    // writing, which busy_ shows.
    drained_.wait(lock, [&] { return queue_.empty() && !busy_; });
    inner_->flush();
  }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  struct Record {
    spdlog::details::log_msg msg;
    std::string logger_name;
    std::string payload;
  };

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping ends the loop only once the queue is empty, so records queued before the stop
      // still reach the inner sink.
      if (queue_.empty() && stopping_)
        break;
      std::deque<Record> batch;
      // Taking the whole queue in one swap lets the lock go during the slow writes, so threads
      // that log wait only for the swap. busy_ is set under the same lock, so flush cannot see an
      // empty queue without it.
      batch.swap(queue_);
      busy_ = true;
      lock.unlock();
      for (Record& r : batch) {
        // The views are pointed at the record's own strings only here, when it no longer moves;
        // moving a short string changes the address of its characters.
        r.msg.logger_name = r.logger_name;
        r.msg.payload = r.payload;
        try {
          inner_->log(r.msg);
        } catch (...) {
          // A full disk must not stop the process; the next write tries again.
        }
      }
      try {
        inner_->flush();
      } catch (...) {
      }
      lock.lock();
      busy_ = false;
      drained_.notify_all();
    }
  }

  std::shared_ptr<sinks::sink> inner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Record> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  // Declared last so that the mutex, the queue and the flags exist before the thread starts to use
  // them.
  std::thread worker_;
};

// The console colour names, as escape sequences of the 16-colour terminal palette.
const std::map<std::string, std::string> kConsoleColours = {
    {"black", "\033[30m"},      {"darkred", "\033[31m"},  {"darkgreen", "\033[32m"},
    {"darkyellow", "\033[33m"}, {"darkblue", "\033[34m"}, {"darkmagenta", "\033[35m"},
    {"darkcyan", "\033[36m"},   {"gray", "\033[37m"},     {"darkgray", "\033[90m"},
    {"red", "\033[91m"},        {"green", "\033[92m"},    {"yellow", "\033[93m"},
    {"blue", "\033[94m"},       {"magenta", "\033[95m"},  {"cyan", "\033[96m"},
    {"white", "\033[97m"}};

// Standard output with each row in its level's colour, when it is a terminal; plain text when
// it is redirected, so that files and pipes get no escape sequences.
class ColouredConsoleSink : public sinks::base_sink<std::mutex> {
 public:
  ColouredConsoleSink() : terminal_(isatty(fileno(stdout)) != 0) {
    // Fatal rows are bold bright red by default; a highlighting rule for that level replaces this.
    SetColour(spdlog::level::critical, "\033[1m\033[91m");
  }
  // Takes no lock, because MakeTarget sets the colours before any logger can reach the sink.
  void SetColour(spdlog::level::level_enum level, std::string code) {
    colours_[static_cast<size_t>(level)] = std::move(code);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t row;
    formatter_->format(msg, row);
    std::string_view text(row.data(), row.size());
    const std::string& colour = colours_[static_cast<size_t>(msg.level)];
    if (terminal_ && !colour.empty()) {
      // The line end is taken off and put back after the reset code, so the colour ends on its own
      // row: colour, text, reset, newline.
      bool line_end = text.ends_with('\n');
      if (line_end)
        text.remove_suffix(1);
      std::string coloured = colour + std::string(text) + "\033[0m" + (line_end ? "\n" : "");
      std::fwrite(coloured.data(), 1, coloured.size(), stdout);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
  }
  void flush_() override { std::fflush(stdout); }

 private:
  const bool terminal_;
  std::array<std::string, spdlog::level::n_levels> colours_;
};

// A file target hands each record to the file system at once, so the file shows it while the
// process runs; behind an AsyncWrapper that happens on the background writer.
class WriteThroughSink : public sinks::sink {
 public:
  explicit WriteThroughSink(std::shared_ptr<sinks::sink> inner) : inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    inner_->log(msg);
    inner_->flush();
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<sinks::sink> inner_;
};

// Lets one shared target take records above a rule's level only.
class LevelFilterSink : public sinks::sink {
 public:
  LevelFilterSink(std::shared_ptr<sinks::sink> inner, spdlog::level::level_enum min)
      : inner_(std::move(inner)), min_(min) {}
  void log(const spdlog::details::log_msg& msg) override {
    if (msg.level >= min_)
      inner_->log(msg);
  }
  void flush() override { inner_->flush(); }
  // The target may be shared by several rules and loggers and keeps the layout MakeTarget gave it;
  // passing a pattern on would change it for all of them.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<sinks::sink> inner_;
  spdlog::level::level_enum min_;
};

std::shared_ptr<sinks::sink> MakeTarget(const std::string& name, const json& spec);

// Builds the sink for one target entry; an AsyncWrapper calls this again for the target inside it.
// Bad entries throw, and Read adds the file name to the error.
std::shared_ptr<sinks::sink> MakeTarget(const std::string& name, const json& spec) {
  std::string type = Lower(spec.value("type", ""));
  std::shared_ptr<sinks::sink> sink;
  if (type == "coloredconsole") {
    auto console = std::make_shared<ColouredConsoleSink>();
    for (const auto& rule : spec.value("rowHighlightingRules", json::array())) {
      std::string condition = Lower(rule.value("condition", ""));
      auto colour = kConsoleColours.find(Lower(rule.value("foregroundColor", "")));
      // The level is what follows "==": "level == Warn" is lowered first, the operator is found at
      // 6, and the text from 8 on, without its leading blank, is "warn".
      auto eq = condition.find("==");
      if (colour == kConsoleColours.end() || eq == std::string::npos) {
        throw std::invalid_argument("unsupported highlighting rule in target '" + name + "'");
      }
      std::string level = condition.substr(eq + 2);
      level.erase(0, level.find_first_not_of(' '));
      console->SetColour(ParseLevel(level), colour->second);
    }
    sink = console;
  } else if (type == "console") {
    sink = std::make_shared<sinks::stdout_sink_mt>();
  } else if (type == "file") {
    std::string file = spec.value("fileName", "");
    if (file.empty())
      throw std::invalid_argument("target '" + name + "' has no fileName");
    std::string pattern;
    for (size_t i = 0; i < file.size();) {
      // 12 is the length of "${shortdate}". The name "logs/app-${shortdate}.log" becomes
      // "logs/app-%Y-%m-%d.log", which the daily sink fills with the date; other percent signs are
      // doubled to stay literal.
      if (file.compare(i, 12, "${shortdate}") == 0) {
        pattern += "%Y-%m-%d";
        i += 12;
      } else {
        if (file[i] == '%')
          pattern += '%';
        pattern += file[i++];
      }
    }
    // The two zeros are the hour and minute of the daily change to a new file, so it happens at
    // midnight.
    sink = std::make_shared<WriteThroughSink>(
        std::make_shared<sinks::daily_file_format_sink_mt>(pattern, 0, 0));
  } else if (type == "asyncwrapper") {
    const json& inner = spec.at("target");
    if (!inner.is_object() || inner.size() != 1) {
      throw std::invalid_argument("target '" + name + "' must wrap exactly one target");
    }
    // Returns before the set_formatter call below: the inner target already has its own layout,
    // and AsyncSink would pass the wrapper's on and overwrite it.
    return std::make_shared<AsyncSink>(MakeTarget(inner.begin().key(), inner.begin().value()));
  } else {
    throw std::invalid_argument("target '" + name + "' has an unknown type");
  }
  // The default layout has no exception placeholder, so a target without its own layout shows just
  // the message of a LogError record.
  sink->set_formatter(
      MakeFormatter(spec.value("layout", "${date}|${level:uppercase=true:padding=-5}|${message}")));
  return sink;
}

struct Rule {
  std::string logger;  // exact name, or a prefix ending in "*"
  spdlog::level::level_enum min;
  std::vector<std::shared_ptr<sinks::sink>> targets;
  // "Web*" matches "WebServer" and also "Web" itself, and "*" matches every name. Without the star
  // the whole name must be equal; case counts in both forms.
  bool Matches(const std::string& name) const {
    if (!logger.empty() && logger.back() == '*') {
      return name.compare(0, logger.size() - 1, logger, 0, logger.size() - 1) == 0;
    }
    return logger == name;
  }
};

struct ActiveConfiguration {
  std::vector<Rule> rules;
  std::filesystem::path internal_log;
  spdlog::level::level_enum internal_level = spdlog::level::off;
};

std::mutex state_mutex;
// Null until the first Install and again after Shutdown. Read or replace it under state_mutex; a
// copy of the pointer keeps the rules and targets alive after the lock is released.
std::shared_ptr<ActiveConfiguration> active;
std::thread watcher;
std::atomic<bool> watcher_stop{false};
std::condition_variable watcher_wake;

void InternalLog(const ActiveConfiguration& config, spdlog::level::level_enum level,
                 const std::string& message) {
  // internal_level starts as off, the highest level, so nothing is written unless the file sets
  // both a path and a level.
  if (config.internal_log.empty() || level < config.internal_level)
    return;
  std::ofstream out(config.internal_log, std::ios::app);
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out << stamp << " | " << message << "\n";
}

// The one sink of every named logger: hands each record to the targets of the rules in force.
// A new configuration swaps the whole list at once, so the sink list of a logger that other
// threads are using never changes, and a record in flight keeps its targets alive.
class RouterSink : public sinks::sink {
 public:
  using Routes = std::vector<std::shared_ptr<sinks::sink>>;
  void Set(std::shared_ptr<const Routes> routes) {
    std::lock_guard lock(mutex_);
    routes_ = std::move(routes);
  }
  void log(const spdlog::details::log_msg& msg) override {
    // The loop works on its own reference to the list, so the mutex is not held while targets
    // write, and a concurrent Set neither waits for them nor frees the list.
    auto routes = Current();
    for (const auto& target : *routes)
      target->log(msg);
  }
  void flush() override {
    auto routes = Current();
    for (const auto& target : *routes)
      target->flush();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<const Routes> Current() const {
    std::lock_guard lock(mutex_);
    return routes_;
  }
  mutable std::mutex mutex_;
  // Starts as an empty list rather than null, because log and flush dereference it without a
  // check.
  std::shared_ptr<const Routes> routes_ = std::make_shared<Routes>();
};

// The router of a logger, installed the first time; GetLogger installs it before any other
// thread can see the logger.
RouterSink& RouterOf(spdlog::logger& logger) {
  auto& own = logger.sinks();
  if (own.size() == 1) {
    if (auto* router = dynamic_cast<RouterSink*>(own.front().get()))
      return *router;
  }
  auto router = std::make_shared<RouterSink>();
  // Replaces whatever sinks the logger had, so from here on its records leave through the router
  // alone.
  own.assign(1, router);
  return *router;
}

// Gives the logger the lowest level of its matching rules, while a filter per target keeps each
// rule's own limit. With rules at Info and Error the logger passes Info, but the Error rule's
// targets still get errors and above. No matching rule leaves it off.
void ApplyTo(const ActiveConfiguration& config, spdlog::logger& logger) {
  auto routes = std::make_shared<RouterSink::Routes>();
  auto level = spdlog::level::off;
  for (const Rule& rule : config.rules) {
    if (!rule.Matches(logger.name()))
      continue;
    for (const auto& target : rule.targets) {
      // Matching rules add up: a target named by two of them gets two filters, and a record that
      // passes both is written twice.
      routes->push_back(std::make_shared<LevelFilterSink>(target, rule.min));
    }
    level = std::min(level, rule.min);
  }
  // The routes go in before the level, so a logger that was off lets no records through while its
  // list is still empty.
  RouterOf(logger).Set(std::move(routes));
  logger.set_level(level);
}

// Builds the whole configuration without touching the active one, so when it throws, the
// configuration in force stays as it was.
std::shared_ptr<ActiveConfiguration> Read(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    throw LoggingConfigurationException("Cannot read the logging configuration '" + file.string() +
                                        "': the file cannot be opened.");
  }
  try {
    // The last two arguments make syntax errors throw and let the file contain comments.
    json document = json::parse(in, nullptr, true, true);
    const json& section = document.at("spdlog");
    auto config = std::make_shared<ActiveConfiguration>();
    config->internal_log = section.value("internalLogFile", "");
    config->internal_level = ParseLevel(section.value("internalLogLevel", "Off"));
    std::map<std::string, std::shared_ptr<sinks::sink>> targets;
    // Kept in a named variable because items() only refers to the object; looping over a temporary
    // would leave that reference dangling.
    const json target_specs = section.value("targets", json::object());
    for (const auto& [name, spec] : target_specs.items()) {
      // Names are stored in lower case, so rules find them in any case; of two names that differ
      // only in case, the later one processed wins.
      targets[Lower(name)] = MakeTarget(name, spec);
    }
    for (const auto& rule : section.value("rules", json::array())) {
      Rule r{rule.at("logger").get<std::string>(), ParseLevel(rule.value("minLevel", "Trace")), {}};
      std::stringstream list(rule.value("writeTo", ""));
      std::string target;
      // Splits at commas and trims blanks, so "file, console" names two targets. An empty writeTo
      // gives no pieces and leaves the rule without targets, though it still counts towards the
      // logger's level in ApplyTo.
      while (std::getline(list, target, ',')) {
        target.erase(0, target.find_first_not_of(' '));
        target.erase(target.find_last_not_of(' ') + 1);
        auto it = targets.find(Lower(target));
        if (it == targets.end()) {
          throw std::invalid_argument("rule for '" + r.logger + "' names the unknown target '" +
                                      target + "'");
        }
        r.targets.push_back(it->second);
      }
      config->rules.push_back(std::move(r));
    }
    return config;
  } catch (const std::exception& e) {
    throw LoggingConfigurationException("Cannot read the logging configuration '" + file.string() +
                                        "': " + e.what());
  }
}

void Install(std::shared_ptr<ActiveConfiguration> config) {
  std::shared_ptr<ActiveConfiguration> previous;
  {
    std::lock_guard lock(state_mutex);
    previous = active;
    active = config;
  }
  // active is already replaced at this point, so a logger being created meanwhile picks up the new
  // configuration in ConfigureNewLogger.
  spdlog::apply_all([&](std::shared_ptr<spdlog::logger> logger) { ApplyTo(*config, *logger); });
  // The old targets may still hold queued records. They are flushed after the loggers have moved
  // to the new ones, while previous keeps them alive.
  if (previous) {
    for (const Rule& r : previous->rules) {
      for (const auto& t : r.targets)
        t->flush();
    }
  }
}

// Reads the file a second time for this one setting; a failure of any kind counts as no reload.
bool WantsReload(const std::filesystem::path& file) {
  std::ifstream in(file);
  try {
    return json::parse(in, nullptr, true, true).at("spdlog").value("autoreload", false);
  } catch (...) {
    return false;
  }
}

void Watch(std::filesystem::path file) {
  std::error_code ec;
  auto seen = std::filesystem::last_write_time(file, ec);
  std::mutex wait_mutex;
  while (!watcher_stop) {
    {
      std::unique_lock lock(wait_mutex);
      // wait_mutex guards no data and just satisfies the wait. The stop flag is atomic, and a
      // notification missed between check and sleep costs one second at most.
      watcher_wake.wait_for(lock, std::chrono::seconds(1), [] { return watcher_stop.load(); });
    }
    if (watcher_stop)
      break;
    auto now = std::filesystem::last_write_time(file, ec);
    // A file that is missing for a moment, as while it is being replaced, is skipped with seen
    // unchanged, so the new one is noticed in a later round. Any different time counts, also an
    // older one.
    if (ec || now == seen)
      continue;
    // Set before reading, so a broken file is reported once and not again each second. The
    // previous configuration stays in force until the next change.
    seen = now;
    try {
      Install(Read(file));
    } catch (const std::exception& e) {
      std::lock_guard lock(state_mutex);
      if (active)
        InternalLog(*active, spdlog::level::err, e.what());
    }
  }
}

}  // namespace

// Called by GetLogger for loggers made after logging was configured.
void ConfigureNewLogger(spdlog::logger& logger) {
  // Installed even without a configuration: a later Install then only swaps the routes and leaves
  // the logger's sink list alone while other threads use it.
  RouterOf(logger);
  std::shared_ptr<ActiveConfiguration> config;
  {
    std::lock_guard lock(state_mutex);
    config = active;
  }
  if (config)
    ApplyTo(*config, logger);
}

void LoggingConfiguration::Configure(const std::filesystem::path& file) {
  // A bad file throws here, before the active configuration or any logger has changed.
  auto config = Read(file);
  Install(config);
  InternalLog(*config, spdlog::level::info, "Logging configured from " + file.string());
  // A second call while the watcher runs starts no other one; assigning to a joinable std::thread
  // would terminate the process.
  if (WantsReload(file) && !watcher.joinable()) {
    // Shutdown leaves the flag set, so it must be cleared before the thread starts, or Watch would
    // return at once.
    watcher_stop = false;
    watcher = std::thread(Watch, file);
  }
}

void LoggingConfiguration::Shutdown() {
  // The watcher has to end first; otherwise a reload could install new routes after they are
  // emptied below.
  watcher_stop = true;
  watcher_wake.notify_all();
  if (watcher.joinable())
    watcher.join();
  spdlog::apply_all([](std::shared_ptr<spdlog::logger> logger) {
    logger->flush();
    // The loggers stay registered and usable but write nowhere. Together with the reset of active
    // this lets go of the targets, and an AsyncSink writes its remaining records when it is
    // destroyed.
    RouterOf(*logger).Set(std::make_shared<RouterSink::Routes>());
  });
  std::lock_guard lock(state_mutex);
  active.reset();
}

}  // namespace host
