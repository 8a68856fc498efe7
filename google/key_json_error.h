#pragma once
// A service-account key that is not JSON, reported without its text: the JSON reader's message
// quotes what it read, which may be the private key, and callers log and show such messages.
namespace google {

// Call inside a catch block: rethrows the exception being handled, except that the JSON reader's
// error becomes an InvalidDataException naming only the byte where reading failed.
[[noreturn]] void RethrowKeyJsonErrorWithoutText();

}  // namespace google
