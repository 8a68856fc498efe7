#include "jobs/application_json_extra_types.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace jobs {
namespace {

struct ExtraJsonTypesState {
  std::mutex lock;
  ExtraJsonTypes hook;
  bool taken = false;
};

ExtraJsonTypesState& ExtraJsonTypesStore() {
  static ExtraJsonTypesState state;
  return state;
}

}  // namespace

void SetExtraJsonTypes(ExtraJsonTypes hook) {
  ExtraJsonTypesState& state = ExtraJsonTypesStore();
  std::lock_guard hold(state.lock);
  if (state.taken)
    throw std::logic_error(
        "The application JSON context is already built; extra JSON types must be set before its "
        "first use.");
  state.hook = std::move(hook);
}

void RegisterExtraJsonTypes(JsonTypeRegistry& registry) {
  ExtraJsonTypesState& state = ExtraJsonTypesStore();
  std::lock_guard hold(state.lock);
  state.taken = true;
  if (state.hook)
    state.hook(registry);
}

}  // namespace jobs
