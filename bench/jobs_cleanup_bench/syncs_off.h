#pragma once
// Turns the calling thread's file syncs (fsync, fdatasync, syncfs, sync, sync_file_range) into
// calls that succeed at once, for good, and so for every thread it starts afterwards. Only for
// a child process that writes a benchmark's fixture, which needs no durability: the timed work
// runs elsewhere with real syncs. Throws when the kernel refuses the filter.
namespace jobs_cleanup_bench {

void TurnSyncsOff();

}  // namespace jobs_cleanup_bench
