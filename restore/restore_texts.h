#pragma once
// The texts every restorer writes into its rows and log lines.
namespace restore {

inline constexpr char kMissingParameters[] = "Missing parameters";
inline constexpr char kInvalidSnapshotId[] = "Invalid snapshot id";
inline constexpr char kNothingToRestore[] = "Nothing to restore";
inline constexpr char kUserCancelled[] = "User cancelled";
inline constexpr char kPersistResultFailed[] = "Failed to persist restore result: ";
inline constexpr char kPathTraversal[] = "Invalid remote path detected: path traversal attempt";
inline constexpr char kSuccess[] = "success";
// The ErrorMsg of a Pending row whose item was handed to Google: after a kill, the start-up
// settles such rows against the container before the repair fails what is left.
inline constexpr char kInFlightText[] = "Sent to Google, awaiting its answer";
// A row in flight whose item the start-up could not confirm in time.
inline constexpr char kUnsettledText[] =
    "Restore interrupted while this item was being sent; Google's copy could not be confirmed";

}  // namespace restore
