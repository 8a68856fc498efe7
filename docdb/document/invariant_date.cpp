/*
 * Reads and writes dates with English names and month-first order, whatever the locale of the
 * machine. Reading tries the ISO form first; failing that, the text is split into lexemes, from
 * which the time, then the offset, then the date are taken in that order. A `used` flag per lexeme
 * carries the claims from one step to the next, so the date step sees only what is left. Writing
 * turns a one-letter format into a pattern, and a single loop expands patterns of either origin.
 */
#include "docdb/document/invariant_date.h"

#include <cstdint>
#include <vector>

#include "docdb/document/platform_errors.h"

namespace docdb {

namespace {

// The order matters: the index is the month number less one. The first three letters of an entry
// serve as its abbreviation, both in reading and in writing.
const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
// Indexed by DayOfWeek(), so Sunday must stay at 0.
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

// Folds ASCII letters only, which keeps matching independent of the C locale.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  }
  return true;
}

// 1-12 for a full or three-letter month name, 0 otherwise.
int MonthFromName(std::string_view word) {
  for (int i = 0; i < 12; ++i) {
    std::string_view full = kMonths[i];
    // "Sept" is the one four-letter short form accepted, hence the test for index 8.
    if (SameWord(word, full) || SameWord(word, full.substr(0, 3)) ||
        (i == 8 && SameWord(word, "Sept"))) {
      return i + 1;
    }
  }
  return 0;
}

// The parser skips a word that passes this test, so the date comes from the numbers and the month
// name alone.
bool IsDayName(std::string_view word) {
  for (const char* day : kDays) {
    std::string_view full = day;
    if (SameWord(word, full) || SameWord(word, full.substr(0, 3)))
      return true;
  }
  return false;
}

// Numbers stay as text because their digit count carries meaning later: three or more digits mark
// a year, four after a sign mean hhmm, and leading zeros count in a fraction.
struct Lexeme {
  enum Kind { Number, Word, Symbol } kind;
  std::string text;
};

// Blanks and commas separate lexemes and then vanish; any other character that is no digit or
// letter becomes a symbol of its own. "5 Jan, 10:30" gives 5, Jan, 10, ":", 30.
std::vector<Lexeme> Lex(std::string_view text) {
  std::vector<Lexeme> out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      size_t start = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
      out.push_back({Lexeme::Number, std::string(text.substr(start, i - start))});
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t start = i;
      // A dot inside a word belongs to it, so "P.M." stays one lexeme and ends up as "P.M", the
      // spelling the time step compares with. A dot after a digit is a symbol instead.
      while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') ||
                                 (text[i] >= 'A' && text[i] <= 'Z') || text[i] == '.')) {
        ++i;
      }
      std::string word(text.substr(start, i - start));
      while (!word.empty() && word.back() == '.')
        word.pop_back();  // "Jan." and "A.M."
      out.push_back({Lexeme::Word, word});
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      ++i;
    } else {
      out.push_back({Lexeme::Symbol, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

int ToInt(const std::string& digits) {
  int value = 0;
  for (char c : digits) {
    // Checked before multiplying: the largest value let through is 100000000, which grows to at
    // most 1000000009 and still fits an int. Longer numbers give -1.
    if (value > 100000000)
      return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Two-digit years: 00-29 are 2000-2029, 30-99 are 1930-1999.
int ExpandYear(const std::string& digits) {
  int year = ToInt(digits);
  // The digit count decides, not the value: "29" becomes 2029, while "0029" stays year 29.
  if (digits.size() <= 2)
    year += year < 30 ? 2000 : 1900;
  return year;
}

// `has_zone` is only ever raised here, so the caller must clear it first. It may already be raised
// when a later step refuses the text, so it means something only along with a result.
std::optional<DateTime> ParseGeneral(std::string_view text, bool& has_zone) {
  std::vector<Lexeme> lexemes = Lex(text);
  if (lexemes.empty())
    return std::nullopt;
  std::vector<bool> used(lexemes.size(), false);

  // Time: h:mm[:ss[.fraction]] [AM|PM]
  int hour = -1, minute = 0, second = 0;
  int64_t fraction_ticks = 0;
  // The first number, colon, number run is taken as the time and ends the search. Marking its
  // lexemes keeps them from being counted as day, month or year. An hour left at -1 means that no
  // time was found.
  for (size_t i = 0; i + 2 < lexemes.size(); ++i) {
    if (lexemes[i].kind == Lexeme::Number && lexemes[i + 1].text == ":" &&
        lexemes[i + 2].kind == Lexeme::Number) {
      hour = ToInt(lexemes[i].text);
      minute = ToInt(lexemes[i + 2].text);
      used[i] = used[i + 1] = used[i + 2] = true;
      size_t j = i + 3;
      if (j + 1 < lexemes.size() && lexemes[j].text == ":" &&
          lexemes[j + 1].kind == Lexeme::Number) {
        second = ToInt(lexemes[j + 1].text);
        used[j] = used[j + 1] = true;
        j += 2;
        if (j + 1 < lexemes.size() && lexemes[j].text == "." &&
            lexemes[j + 1].kind == Lexeme::Number) {
          // Seven digits make whole ticks: ".5" is padded to "5000000", half a second. Digits past
          // the seventh are dropped.
          std::string digits = lexemes[j + 1].text.substr(0, 7);
          while (digits.size() < 7)
            digits += '0';
          fraction_ticks = ToInt(digits);
          used[j] = used[j + 1] = true;
          j += 2;
        }
      }
      if (j < lexemes.size() && lexemes[j].kind == Lexeme::Word) {
        bool am = SameWord(lexemes[j].text, "AM") || SameWord(lexemes[j].text, "A.M");
        bool pm = SameWord(lexemes[j].text, "PM") || SameWord(lexemes[j].text, "P.M");
        if (am || pm) {
          if (hour < 1 || hour > 12)
            return std::nullopt;
          // The remainder turns 12 into 0 before the afternoon half is added: 12 AM gives 0, 12 PM
          // gives 12 and 3 PM gives 15.
          hour = hour % 12 + (pm ? 12 : 0);
          used[j] = true;
          ++j;
        }
      }
      break;
    }
  }
  if (hour > 23 || minute > 59 || second > 59)
    return std::nullopt;

  // Offset: +hh[:mm] or +hhmm after the time.
  int64_t offset_ticks = 0;
  // Without a time there is no offset, so the dashes of a plain date are left to the date step.
  for (size_t i = 0; hour >= 0 && i + 1 < lexemes.size(); ++i) {
    if (used[i] || lexemes[i].kind != Lexeme::Symbol ||
        (lexemes[i].text != "+" && lexemes[i].text != "-")) {
      continue;
    }
    // The sign must directly follow a claimed lexeme. In "10:30 2020-01-05" the first dash follows
    // the unclaimed 2020 and so remains a date separator.
    if (i == 0 || !used[i - 1] || lexemes[i + 1].kind != Lexeme::Number)
      continue;
    std::string digits = lexemes[i + 1].text;
    int oh = 0, om = 0;
    used[i] = used[i + 1] = true;
    // "+0530", "+05:30" and "+5" are all read; a run of three digits, or of more than four, is
    // refused as ambiguous.
    if (digits.size() == 4) {
      oh = ToInt(digits.substr(0, 2));
      om = ToInt(digits.substr(2));
    } else if (digits.size() <= 2) {
      oh = ToInt(digits);
      if (i + 3 < lexemes.size() && lexemes[i + 2].text == ":" &&
          lexemes[i + 3].kind == Lexeme::Number) {
        om = ToInt(lexemes[i + 3].text);
        used[i + 2] = used[i + 3] = true;
      }
    } else {
      return std::nullopt;
    }
    if (oh > 14 || om > 59)
      return std::nullopt;
    offset_ticks = (oh * DateTime::kTicksPerHour + om * DateTime::kTicksPerMinute) *
                   (lexemes[i].text == "-" ? -1 : 1);
    has_zone = true;
    break;
  }

  // Date: the rest.
  std::vector<std::string> numbers;
  int month_name = 0;
  bool month_first = false;  // the month name came before any number
  for (size_t i = 0; i < lexemes.size(); ++i) {
    if (used[i])
      continue;
    const Lexeme& l = lexemes[i];
    if (l.kind == Lexeme::Number) {
      numbers.push_back(l.text);
    } else if (l.kind == Lexeme::Word) {
      int month = MonthFromName(l.text);
      // Only the first month name is taken. A second one matches none of the tests below and makes
      // the whole text fail.
      if (month != 0 && month_name == 0) {
        month_name = month;
        month_first = numbers.empty();
      } else if (SameWord(l.text, "T") || IsDayName(l.text)) {
        continue;
      } else if (SameWord(l.text, "Z") || SameWord(l.text, "GMT") || SameWord(l.text, "UTC")) {
        // These words mean offset zero, so raising the flag is enough: `offset_ticks` is still 0
        // unless a signed offset was read.
        has_zone = true;
      } else {
        return std::nullopt;
      }
    } else if (l.text != "/" && l.text != "-" && l.text != ".") {
      // A colon or plus sign that no earlier step claimed ends up here.
      return std::nullopt;
    }
  }

  int year = 0, month = 0, day = 0;
  if (month_name != 0) {
    month = month_name;
    if (numbers.size() == 2) {
      // With a month name, a number of three or more digits in front is the year: "2020 Jan 5".
      // Otherwise the day comes first, as in "Jan 5 2020" or "5 Jan 20".
      if (numbers[0].size() >= 3) {
        year = ExpandYear(numbers[0]);
        day = ToInt(numbers[1]);
      } else if (numbers[1].size() >= 3 || month_first) {
        day = ToInt(numbers[0]);
        year = ExpandYear(numbers[1]);
      } else {
        day = ToInt(numbers[0]);
        year = ExpandYear(numbers[1]);
      }
    } else if (numbers.size() == 1) {
      // "Jan 2020" means the first of that month, while "Jan 5" takes the current year from the
      // clock.
      if (numbers[0].size() >= 3) {
        year = ToInt(numbers[0]);
        day = 1;
      } else {
        day = ToInt(numbers[0]);
        year = DateTime::Now().Year();
      }
    } else {
      return std::nullopt;
    }
  } else if (numbers.size() == 3) {
    // A long first number means year, month, day; otherwise the order is month, day, year, so
    // "1/5/20" is January 5, 2020.
    if (numbers[0].size() >= 3) {
      year = ToInt(numbers[0]);
      month = ToInt(numbers[1]);
      day = ToInt(numbers[2]);
    } else {
      month = ToInt(numbers[0]);
      day = ToInt(numbers[1]);
      year = ExpandYear(numbers[2]);
    }
  } else if (numbers.size() == 2) {
    // A long number on either side is the year, and the day becomes 1: "1/2020" and "2020-01" give
    // the same date. Two short numbers are month and day of the current year.
    if (numbers[1].size() >= 3) {
      month = ToInt(numbers[0]);
      year = ToInt(numbers[1]);
      day = 1;
    } else if (numbers[0].size() >= 3) {
      year = ToInt(numbers[0]);
      month = ToInt(numbers[1]);
      day = 1;
    } else {
      month = ToInt(numbers[0]);
      day = ToInt(numbers[1]);
      year = DateTime::Now().Year();
    }
  } else if (numbers.empty() && hour >= 0) {
    // A time alone falls on today. One clock reading supplies all three fields, so they cannot
    // straddle midnight.
    DateTime today = DateTime::Now();
    year = today.Year();
    month = today.Month();
    day = today.Day();
  } else {
    return std::nullopt;
  }
  // The order of the tests matters: DaysInMonth is reached only with a year and month already in
  // range. The -1 of an overlong number is refused here too.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DateTime::DaysInMonth(year, month)) {
    return std::nullopt;
  }
  if (hour < 0)
    hour = 0;
  int64_t ticks = DateTime(year, month, day).Ticks() + hour * DateTime::kTicksPerHour +
                  minute * DateTime::kTicksPerMinute + second * DateTime::kTicksPerSecond +
                  fraction_ticks;
  // With no zone the clock reading is returned as written, and its kind says that the zone is
  // unknown.
  if (!has_zone)
    return DateTime(ticks, DateTimeKind::Unspecified);
  // Subtracting the offset gives UTC: 10:00 +02:00 becomes 08:00. Close to either end of the
  // calendar this can leave the valid range, hence the test that follows.
  ticks -= offset_ticks;
  if (ticks < 0 || ticks > DateTime::kMaxTicks)
    return std::nullopt;
  return DateTime(ticks, DateTimeKind::Utc);
}

// ---------------------------------------------------------------------------------------------
// Formatting

std::string Pad(int64_t value, int width) {
  // The width is a minimum and does not count the minus sign: 5 at width 2 gives "05", 2024 at
  // width 2 stays "2024".
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  }
  return (value < 0 ? "-" : "") + digits;
}

// `pos` must lie inside the format. The result is then at least 1, so a caller that advances by it
// always moves on.
int RepeatCount(std::string_view format, size_t pos) {
  size_t end = pos;
  while (end < format.size() && format[end] == format[pos])
    ++end;
  return static_cast<int>(end - pos);
}

std::string Offset(int64_t offset_ticks, int width, bool minutes) {
  std::string sign = offset_ticks < 0 ? "-" : "+";
  // The sign is split off first so that division and remainder work on a positive number: minus
  // 330 minutes gives "-05:30", or "-5" at width 1 without minutes.
  int64_t total_minutes =
      (offset_ticks < 0 ? -offset_ticks : offset_ticks) / DateTime::kTicksPerMinute;
  std::string out = sign + Pad(total_minutes / 60, width);
  if (minutes) {
    out += ':';
    out += Pad(total_minutes % 60, 2);
  }
  return out;
}

// A value of unspecified kind is treated as local time here.
int64_t OffsetOf(const DateTime& value) {
  if (value.Kind() == DateTimeKind::Utc)
    return 0;
  return DateTime::LocalOffsetTicksAtLocal(value.Ticks());
}

std::string FormatCustom(const DateTime& value, std::string_view format) {
  std::string out;
  size_t i = 0;
  int64_t fraction = value.Ticks() % DateTime::kTicksPerSecond;
  while (i < format.size()) {
    char c = format[i];
    // The length of the run selects the form of a field. Cases that stand for a single character
    // ignore it and advance by one.
    int n = RepeatCount(format, i);
    switch (c) {
      case 'd':
        if (n == 1) {
          out += std::to_string(value.Day());
        } else if (n == 2) {
          out += Pad(value.Day(), 2);
        } else if (n == 3) {
          out += std::string(kDays[value.DayOfWeek()]).substr(0, 3);
        } else {
          out += kDays[value.DayOfWeek()];
        }
        i += n;
        break;
      case 'M':
        if (n == 1) {
          out += std::to_string(value.Month());
        } else if (n == 2) {
          out += Pad(value.Month(), 2);
        } else if (n == 3) {
          out += std::string(kMonths[value.Month() - 1]).substr(0, 3);
        } else {
          out += kMonths[value.Month() - 1];
        }
        i += n;
        break;
      case 'y':
        // One or two letters give the year within its century, more give the full year padded to
        // the run: 2005 becomes "5", "05", "2005" or, with five letters, "02005".
        if (n == 1) {
          out += std::to_string(value.Year() % 100);
        } else if (n == 2) {
          out += Pad(value.Year() % 100, 2);
        } else {
          out += Pad(value.Year(), n);
        }
        i += n;
        break;
      case 'h': {
        int h = value.Hour() % 12;
        // Midnight and noon both show as 12 on the twelve-hour clock.
        if (h == 0)
          h = 12;
        out += n == 1 ? std::to_string(h) : Pad(h, 2);
        i += n;
        break;
      }
      case 'H':
        out += n == 1 ? std::to_string(value.Hour()) : Pad(value.Hour(), 2);
        i += n;
        break;
      case 'm':
        out += n == 1 ? std::to_string(value.Minute()) : Pad(value.Minute(), 2);
        i += n;
        break;
      case 's':
        out += n == 1 ? std::to_string(value.Second()) : Pad(value.Second(), 2);
        i += n;
        break;
      case 'f':
      case 'F': {
        if (n > 7)
          throw FormatException("Input string was not in a correct format.");
        // Keeps the leading digits, without rounding: 1200000 ticks under "fff" give "120", and
        // under "FFF" give "12".
        std::string digits = Pad(fraction, 7).substr(0, static_cast<size_t>(n));
        if (c == 'F') {
          while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
          // When "F" leaves no digits, the dot already written goes too, so "ss.FFF" on a whole
          // second ends without a dangling dot.
          if (digits.empty() && !out.empty() && out.back() == '.')
            out.pop_back();
        }
        out += digits;
        i += n;
        break;
      }
      case 't': {
        std::string designator = value.Hour() < 12 ? "AM" : "PM";
        out += n == 1 ? designator.substr(0, 1) : designator;
        i += n;
        break;
      }
      case 'g':
        out += "A.D.";
        i += n;
        break;
      case 'K':
        // An unspecified kind writes nothing, unlike "z", which writes the local offset for it.
        if (value.Kind() == DateTimeKind::Utc) {
          out += "Z";
        } else if (value.Kind() == DateTimeKind::Local) {
          out += Offset(OffsetOf(value), 2, true);
        }
        i += 1;
        break;
      case 'z': {
        int64_t offset = OffsetOf(value);
        if (n == 1) {
          out += Offset(offset, 1, false);
        } else if (n == 2) {
          out += Offset(offset, 2, false);
        } else {
          out += Offset(offset, 2, true);
        }
        i += n;
        break;
      }
      case ':':
        out += ':';
        ++i;
        break;
      case '/':
        out += '/';
        ++i;
        break;
      case '\'':
      case '"': {
        size_t end = i + 1;
        // Quoted text is copied as it stands, so its letters are not taken as fields. It ends at
        // the same quote character that opened it, and a backslash lets that character appear
        // inside.
        while (end < format.size() && format[end] != c) {
          if (format[end] == '\\' && end + 1 < format.size())
            ++end;
          out += format[end];
          ++end;
        }
        if (end >= format.size()) {
          throw FormatException("Cannot find a matching quote character for the character '" +
                                std::string(1, c) + "'.");
        }
        i = end + 1;
        break;
      }
      case '%':
        if (i + 1 >= format.size() || format[i + 1] == '%') {
          throw FormatException("Input string was not in a correct format.");
        }
        // Only the percent sign is skipped; the next round handles the character after it. This
        // lets "%d" ask for the bare day number, since "d" alone is a one-letter format.
        ++i;
        break;
      case '\\':
        if (i + 1 >= format.size())
          throw FormatException("Input string was not in a correct format.");
        out += format[i + 1];
        i += 2;
        break;
      default:
        out += c;
        ++i;
        break;
    }
  }
  return out;
}

}  // namespace

std::optional<DateTime> InvariantDate::TryParse(std::string_view text, bool& has_zone) {
  has_zone = false;
  if (auto iso = DateTime::TryParseIso(text)) {
    // On the ISO path the zone is judged from the kind of the result.
    has_zone = iso->Kind() == DateTimeKind::Utc;
    return iso;
  }
  return ParseGeneral(text, has_zone);
}

// A single character is looked up as a named format, and an unknown one is refused. Anything
// longer is used as a pattern.
std::string InvariantDate::Format(const DateTime& value, std::string_view format) {
  if (format.size() == 1) {
    switch (format[0]) {
      case 'd':
        return FormatCustom(value, "MM/dd/yyyy");
      case 'D':
        return FormatCustom(value, "dddd, dd MMMM yyyy");
      case 'f':
        return FormatCustom(value, "dddd, dd MMMM yyyy HH:mm");
      case 'F':
        return FormatCustom(value, "dddd, dd MMMM yyyy HH:mm:ss");
      case 'g':
        return FormatCustom(value, "MM/dd/yyyy HH:mm");
      case 'G':
        return FormatCustom(value, "MM/dd/yyyy HH:mm:ss");
      case 'M':
      case 'm':
        return FormatCustom(value, "MMMM dd");
      case 'O':
      case 'o':
        // The separators are quoted to be literal. A UTC value gives, for example,
        // "2024-03-05T14:07:09.0000000Z".
        return FormatCustom(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK");
      case 'R':
      case 'r':
        // "GMT" is literal text and the clock is not converted, so the value should already be in
        // UTC. The same goes for the "Z" of "u"; "U" does convert.
        return FormatCustom(value, "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'");
      case 's':
        return FormatCustom(value, "yyyy'-'MM'-'dd'T'HH':'mm':'ss");
      case 't':
        return FormatCustom(value, "HH:mm");
      case 'T':
        return FormatCustom(value, "HH:mm:ss");
      case 'u':
        return FormatCustom(value, "yyyy'-'MM'-'dd HH':'mm':'ss'Z'");
      case 'U':
        return FormatCustom(value.ToUniversalTime(), "dddd, dd MMMM yyyy HH:mm:ss");
      case 'Y':
      case 'y':
        return FormatCustom(value, "yyyy MMMM");
      default:
        throw FormatException("Input string was not in a correct format.");
    }
  }
  // An empty format gives the same result as "G".
  if (format.empty())
    return FormatCustom(value, "MM/dd/yyyy HH:mm:ss");
  return FormatCustom(value, format);
}

}  // namespace docdb
