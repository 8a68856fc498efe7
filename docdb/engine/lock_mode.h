/*
 * Byte-sized codes for lock modes and a transaction's states.
 */
#pragma once
#include <cstdint>

namespace docdb {

enum class LockMode : uint8_t { Read = 0, Write = 1 };

enum class TransactionState : uint8_t { Active = 0, Committed = 1, Aborted = 2, Disposed = 3 };

}  // namespace docdb
