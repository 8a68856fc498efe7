/*
 * Turns the first fatal error into a lasting failed state: Handle sorts errors through IsFatal,
 * keeps the first fatal one and sets the flag that Validate checks.
 */
#include "docdb/engine/engine_state.h"

#include "docdb/document/platform_errors.h"
#include "docdb/document/zolt_exception.h"

namespace docdb {

EngineState::EngineState(std::function<void(std::exception_ptr)> on_fatal)
    : on_fatal_(std::move(on_fatal)) {}

void EngineState::Validate() const {
  if (!disposed_.load())
    return;
  std::exception_ptr fatal = FatalError();
  if (fatal)
    std::rethrow_exception(fatal);
  throw ZoltException(ZoltException::ENGINE_DISPOSED, "This engine instance already disposed.");
}

bool EngineState::IsFatal(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IOException&) {
    return true;
  } catch (const ZoltException& e) {
    return e.ErrorCode() == ZoltException::INVALID_DATAFILE_STATE;
  } catch (...) {
    return false;
  }
}

bool EngineState::Handle(std::exception_ptr error) {
  if (!error || !IsFatal(error))
    return true;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!fatal_) {
      fatal_ = error;
      first = true;
    }
  }
  // The error is stored before the flag is set, so a Validate that sees this flag finds the error
  // too. The hook below runs outside the lock, so it may call FatalError without deadlocking.
  disposed_.store(true);
  if (first && on_fatal_)
    on_fatal_(error);
  return false;
}

std::exception_ptr EngineState::FatalError() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

}  // namespace docdb
