#pragma once
// At start-up, before the repair of interrupted jobs fails their pending rows: each restore of
// the domain that a kill interrupted while items were on their way to Google is settled against
// its own container, so that every row marked Suceeded names an item that is there once and
// every item there has its row. The rows whose items are found become Suceeded; the rest stay
// pending for the repair. Rows that cannot be settled in time are failed with a text that says
// so. The task's temporary files and its journal go in every case. Never throws.
#include <chrono>
#include <stop_token>
#include <string>

namespace restore {

inline constexpr std::chrono::seconds kSettleLimit{120};

// The limit bounds the whole domain's settlement in real time.
void SettleInterruptedRestores(const std::string& domain, std::stop_token stop,
                               std::chrono::milliseconds limit = kSettleLimit);

}  // namespace restore
