/*
 * Converts 12-byte identifiers between fields, bytes and hexadecimal text, orders them, and makes
 * new ones. Text is read through FromHex into the byte constructor, and ToString writes through
 * ToByteArray, so that constructor and ToByteArray hold the byte layout between them and must
 * change together. New identifiers combine the current second with machine, pid and counter values
 * that are drawn once and then shared by all threads of the process.
 */
#include "docdb/document/object_id.h"

#include <random>

#include "docdb/document/object_id_counter.h"
#include "docdb/document/platform_errors.h"

namespace docdb {
namespace {

// Members start in order, each from the process's generator.
struct ProcessValues {
  // Has to stay the first member: the initialisers below draw from it, and members are initialised
  // in declaration order.
  std::mt19937 random{std::random_device()()};
  // A per-process 24-bit value, shaped like ((h mod 2^24) + 10000) mod 2^24 of a seeded hash.
  int32_t machine = static_cast<int32_t>(((random() & 0xFFFFFF) + 10000) & 0xFFFFFF);
  // A random number, not the operating system's process id.
  int16_t pid = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 4999)(random));
  // Next adds one before masking, so the first identifier carries this start plus one: a start of
  // 0xFFFFFF gives increment 0.
  ObjectIdCounter counter{std::uniform_int_distribution<uint32_t>(0, INT32_MAX - 1)(random)};
};

ProcessValues& Process() {
  static ProcessValues values;  // one-time initialisation is thread-safe
  return values;
}

// Gives -1 for anything but a hexadecimal digit, which FromHex detects by sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

ObjectId::ObjectId(int32_t timestamp, int32_t machine, int16_t pid, int32_t increment)
    : timestamp_(timestamp), machine_(machine), pid_(pid), increment_(increment) {}

ObjectId::ObjectId(const uint8_t* b, size_t length, size_t start) {
  if (b == nullptr)
    throw ArgumentNullException("bytes");
  // The first test must come first: the sizes are unsigned, so length 12 with start 13 would wrap
  // to a huge difference and pass the second.
  if (start > length || length - start < 12)
    throw IndexOutOfRangeException();
  b += start;
  timestamp_ = static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) |
                                    (static_cast<uint32_t>(b[1]) << 16) | (b[2] << 8) | b[3]);
  machine_ = (b[4] << 16) | (b[5] << 8) | b[6];
  // The cast restores the sign: bytes FF FE give -2.
  pid_ = static_cast<int16_t>((b[7] << 8) | b[8]);
  increment_ = (b[9] << 16) | (b[10] << 8) | b[11];
}

ObjectId::ObjectId(std::string_view hex) : ObjectId(FromHex(hex)) {}

const ObjectId& ObjectId::Empty() {
  static const ObjectId empty;
  return empty;
}

ObjectId ObjectId::FromHex(std::string_view hex) {
  if (hex.empty())
    throw ArgumentNullException("value");
  if (hex.size() != 24) {
    throw ArgumentException("ObjectId strings should be 24 hex characters, got " +
                            std::to_string(hex.size()) + " : \"" + std::string(hex) + "\"");
  }
  uint8_t bytes[12];
  for (int i = 0; i < 12; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    // Checked before the digits are combined, since -1 would otherwise blend into a plausible
    // byte; the pair "7f" gives 7 * 16 + 15 = 127.
    if (hi < 0 || lo < 0) {
      throw FormatException("Could not find any recognizable digits.");
    }
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return ObjectId(bytes, 12, 0);
}

ObjectId ObjectId::NewObjectId() {
  auto& process = Process();
  int64_t seconds =
      (DateTime::UtcNow().Ticks() - DateTime::kUnixEpochTicks) / DateTime::kTicksPerSecond;
  return ObjectId(static_cast<int32_t>(seconds), process.machine, process.pid,
                  process.counter.Next());
}

// Exact to the second only. The timestamp is widened to 64 bits before the multiplication, which
// would overflow in 32.
DateTime ObjectId::CreationTime() const {
  return DateTime(
      DateTime::kUnixEpochTicks + static_cast<int64_t>(timestamp_) * DateTime::kTicksPerSecond,
      DateTimeKind::Utc);
}

// Machine and increment keep their low 24 bits here, so larger values do not survive a round trip:
// 0x1000001 is written as 00 00 01.
void ObjectId::ToByteArray(uint8_t* b) const {
  uint32_t t = static_cast<uint32_t>(timestamp_);
  b[0] = static_cast<uint8_t>(t >> 24);
  b[1] = static_cast<uint8_t>(t >> 16);
  b[2] = static_cast<uint8_t>(t >> 8);
  b[3] = static_cast<uint8_t>(t);
  b[4] = static_cast<uint8_t>(machine_ >> 16);
  b[5] = static_cast<uint8_t>(machine_ >> 8);
  b[6] = static_cast<uint8_t>(machine_);
  b[7] = static_cast<uint8_t>(static_cast<uint16_t>(pid_) >> 8);
  b[8] = static_cast<uint8_t>(pid_);
  b[9] = static_cast<uint8_t>(increment_ >> 16);
  b[10] = static_cast<uint8_t>(increment_ >> 8);
  b[11] = static_cast<uint8_t>(increment_);
}

void ObjectId::ToByteArray(uint8_t* array, size_t length, size_t start) const {
  if (start > length || length - start < 12)
    throw IndexOutOfRangeException();
  ToByteArray(array + start);
}

std::string ObjectId::ToString() const {
  static const char* kDigits = "0123456789abcdef";
  uint8_t bytes[12];
  ToByteArray(bytes);
  std::string out(24, '0');
  for (int i = 0; i < 12; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

// Compares signed fields, not bytes: pid -2 sorts before pid 1, although its bytes FF FE are the
// larger ones.
int ObjectId::CompareTo(const ObjectId& other) const {
  if (timestamp_ != other.timestamp_)
    return timestamp_ < other.timestamp_ ? -1 : 1;
  if (machine_ != other.machine_)
    return machine_ < other.machine_ ? -1 : 1;
  if (pid_ != other.pid_)
    return pid_ < other.pid_ ? -1 : 1;
  if (increment_ != other.increment_)
    return increment_ < other.increment_ ? -1 : 1;
  return 0;
}

// Unrolled form of h = 37 * h + field, starting from 17, over timestamp, machine, pid and
// increment; 31860737 is 17 * 37^4. Unsigned arithmetic lets it wrap.
int32_t ObjectId::GetHashCode() const {
  uint32_t h = 31860737u + 50653u * static_cast<uint32_t>(timestamp_) +
               1369u * static_cast<uint32_t>(machine_) +
               37u * static_cast<uint32_t>(static_cast<int32_t>(pid_)) +
               static_cast<uint32_t>(increment_);
  return static_cast<int32_t>(h);
}

}  // namespace docdb
